#pragma once
#include <QString>

namespace datadir
{

// The data folder: the build setting when one was given, otherwise
// "$XDG_DATA_HOME/Lockbox" (when XDG_DATA_HOME is absolute) or
// "$HOME/.local/share/Lockbox". No trailing separator.
QString Path();
QString PathFor(const QString &configured, const QString &xdgDataHome, const QString &home);

// Makes sure the data folder exists. Only its last level is created (mode
// 0700); for the default folder the XDG base folder is created first when it
// is missing. The result is not looked at: a folder that could not be made
// shows up as the failure of the file creation that follows.
void Ensure(const QString &path);
// The same with the choice made explicit: `createBase` asks for the missing
// parent folder to be made first, as the default folder does; a configured
// folder does not.
void Ensure(const QString &path, bool createBase);

// Makes the names of the files created in the data folder reach the disk, and
// the folder's own name in its parent, as the folder may have been made at
// this start too. Throws EInOutError.
void Sync(const QString &path);

} // namespace datadir
