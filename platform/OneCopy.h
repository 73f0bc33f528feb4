#pragma once
#include <QString>

#include <sys/types.h>

// One running program per data folder, whichever of the two it is (the
// notebook or lockbox-cli). A second one would write entries by positions the
// first may already have moved (one deletes, the other then saves at a stale
// position) and overwrite them. The first holds a lock on the data folder
// itself for its whole run; one that finds it held tells the user and ends
// before it opens either data file.
//
// The lock is the kernel's (flock) on an open descriptor of the folder, not
// on a file in it: no file that a sync tool, a restore or a user can delete,
// rename or replace under the holder. It is dropped when its holder ends in
// any way, so a start with no running copy proceeds. It needs only the right
// to read the folder, not to write it: a folder that cannot be written still
// opens, read-only. A data folder that is a symbolic link is locked where the
// link leads, so that every name for it shares one lock.
//
// Earlier versions kept the lock on a file lockbox.lock in the folder. It is
// no longer made; one left behind is neither looked at nor removed.
namespace onecopy
{

inline const QString AlreadyRunningText = QStringLiteral("Zandrel密码箱已经在运行！！！");

enum class LockResult {
    Taken,
    // Another running program holds it: this one must end.
    HeldByRunningCopy,
    // The folder could not be opened, or the lock not taken (no data folder,
    // no right to read it, not a folder). This one must end too: without the
    // lock two programs would write the same files side by side.
    Unavailable,
};

// The lock of one data folder; held from Take() until it is destroyed.
class DataFolderLock
{
public:
    // `dataDir` is the data folder.
    explicit DataFolderLock(QString dataDir);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    // Takes the lock without waiting. Tells nobody: the caller does.
    LockResult Take();
    bool IsHeld() const { return fd_ >= 0; }
    // The errno of the last Take() that gave Unavailable.
    int Error() const { return error_; }
    // The data folder.
    const QString &Path() const { return path_; }
    // Whether Path() still names the folder this lock holds: false once the
    // folder was renamed away, removed, or another put at its path (a
    // restore, a sync tool, a user), where a second program may now hold
    // that folder's own lock. Once false it stays false for this run: the
    // files at the path are no longer this program's to write, even should
    // the folder come back. One stat. True while the lock is not held.
    bool StillInPlace() const;

private:
    QString path_;
    int fd_ = -1;
    int error_ = 0;
    // The locked folder: the descriptor's device and inode.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    mutable bool replaced_ = false;
};

// Whether the data folder that holds `path` (the folder itself or a file in
// it) is one this process locked and that is no longer at that path
// (DataFolderLock::StillInPlace). False for a folder no lock of this process
// holds. Both programs check it before every write of the notebook.
bool FolderReplaced(const QString &path);

// The notebook turns read-only when FolderReplaced: the data folder was
// replaced or moved, and nothing more is written until the program starts
// again.
QString FolderReplacedText(const QString &dataDir, bool english = false);

// Whether a running program holds the lock of the data folder `dataDir` now.
// For tests and diagnostics: it takes the lock for a moment when it is free.
bool IsHeldElsewhere(const QString &dataDir);

// Why the lock could not be had, in the program's words: the folder and the
// reason.
QString UnavailableText(const QString &dataDir, int err);

} // namespace onecopy
