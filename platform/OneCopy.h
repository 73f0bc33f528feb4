#pragma once
#include <QLockFile>
#include <QString>

// One running program per data folder, whichever of the two it is (the
// notebook or lockbox-cli). A second one would write entries by positions the
// first may already have moved (one deletes, the other then saves at a stale
// position) and overwrite them. The first holds a lock file in the data folder
// for its whole run; one that finds it held tells the user and ends before it
// opens either data file. One that crashed leaves no stuck lock: a lock whose
// holder is no longer running is taken over.
namespace onecopy
{

inline const QString AlreadyRunningText = QStringLiteral("Zandrel密码箱已经在运行！！！");

// <dataDir>/lockbox.lock
QString LockPath(const QString &dataDir);

enum class LockResult {
    Taken,
    // Another running program holds it: this one must end.
    HeldByRunningCopy,
    // No data folder, or no rights in it. This does not stop the program: it
    // goes on as it would without a lock, and its file work reports what is
    // wrong.
    Unavailable,
};

// Takes `lock` without waiting. Tells nobody: the caller does.
LockResult TryLock(QLockFile &lock);

} // namespace onecopy
