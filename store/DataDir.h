#pragma once
#include <QString>
#include <QStringList>

namespace datadir
{

// The environment variable that chooses the data folder for one run, read
// by both programs.
inline constexpr char EnvironmentVariable[] = "LOCKBOX_DATA_DIR";

// The data folder of this run, first match:
//  1. LOCKBOX_DATA_DIR from the environment, when set and not empty. It must
//     be an absolute path: a relative one would name a different folder in
//     each working folder, so it is refused, not guessed at.
//  2. The build setting LOCKBOX_DATA_DIR, when one was given.
//  3. "$XDG_DATA_HOME/Lockbox" (when XDG_DATA_HOME is absolute) or
//     "$HOME/.local/share/Lockbox".
// No trailing separator.
struct Choice {
    // Empty when refused.
    QString path;
    // The XDG folder (3.): its missing base folder may be made too.
    bool isDefault = false;
    // The environment's value when it was refused; empty otherwise.
    QString refused;
};
Choice Choose(const QString &environment, const QString &configured, const QString &xdgDataHome,
              const QString &home);
// From this process's environment and the build setting.
Choice Choose();
// Choose().path: empty when the environment's choice is refused, which both
// programs tell (RefusedText) and end before they look for the folder.
QString Path();
// 2. and 3. alone.
QString PathFor(const QString &configured, const QString &xdgDataHome, const QString &home);
// Why the environment's value was refused, in Chinese or English.
QString RefusedText(const QString &value, bool english = false);

// Makes sure the data folder exists. Only its last level is created (mode
// 0700); for the default folder (neither the environment nor the build chose
// one) the XDG base folder is created first when it is missing. The result is not looked at: a
// folder that could not be made shows up as the failure of the file creation that follows.
void Ensure(const QString &path);
// The same with the choice made explicit: `createBase` asks for the missing
// parent folder to be made first, as the default folder does; a configured
// folder does not.
void Ensure(const QString &path, bool createBase);

// Keeps the data readable by its owner only. A notebook copied in from
// elsewhere (a backup, a copy made on Windows) often arrives open to every
// user of the machine, files 0644 in a folder 0755, passwords in the clear.
// Takes group and other access away from the data folder and both data files
// where the user owns them (0755 -> 0700, 0644 -> 0600; a file loses its
// execute bit too, and what the owner could not do before stays forbidden).
// A path that does not exist is passed over. A symbolic link is never
// followed: one whose target is open to others is left alone and listed with
// LinkMark after it. Returns the paths that remain open to others: owned by
// another user, the change failed, or a link. Both programs call it before
// they read either file.
QStringList MakePrivate(const QString &path);
inline const QString LinkMark = QStringLiteral("（符号链接，未改动）");

// The notice for those paths, one per line.
QString NotPrivateText(const QStringList &paths);

// Makes the names of the files created in the data folder reach the disk, and
// the folder's own name in its parent, as the folder may have been made at
// this start too. Throws EInOutError.
void Sync(const QString &path);

} // namespace datadir
