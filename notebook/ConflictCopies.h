#pragma once
#include <QList>
#include <QString>

// Conflict copies that sync tools leave beside the notebook's data files when
// the data folder changed on two computers at once:
//   Syncthing  LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe
//   Nextcloud  LockboxF (conflicted copy 2026-12-14 101010).qxe
//   Dropbox    LockboxF (某某's conflicted copy 2026-12-14).qxe
// each also for LockboxF.sealed. Copies of config.ini are not entries and are
// not recognised.
namespace notebook
{

struct ConflictCopy {
    QString path;
    bool sealed = false;
    QString tool; // "Syncthing", "Nextcloud" or "Dropbox"
};

// Whether the file name (no folder) is a conflict copy of LockboxF.qxe or
// LockboxF.sealed; `sealed` tells which, `tool` (when given) the tool's name.
bool IsConflictCopyName(const QString &fileName, bool *sealed = nullptr, QString *tool = nullptr);

// The conflict copies in the data folder, sorted by name: regular files only,
// never through a link (lstat). A folder that cannot be read gives none.
QList<ConflictCopy> FindConflictCopies(const QString &dataDir);

// The name a copy is moved to once it is merged: the path with ".merged"
// appended, or ".merged-2", ".merged-3" … when that name is taken (by
// anything, a dangling link too).
QString MergedName(const QString &path);

// Moves a merged copy aside to MergedName(path), never over an existing file,
// and makes the rename reach the disk (fsync of the folder). Throws
// EInOutError on failure.
void MoveAside(const QString &path);

} // namespace notebook
