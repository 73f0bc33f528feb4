#pragma once
#include <QLockFile>
#include <QString>

// One running copy per data folder. A second copy would write entries by
// positions the first may already have moved (one deletes, the other then
// saves at a stale position) and overwrite them. The first copy holds a lock
// file in the data folder for its whole run; a copy that finds it held tells
// the user and ends before it opens either data file. A copy that crashed
// leaves no stuck lock: a lock whose holder is no longer running is taken
// over.
namespace onecopy
{

inline const QString AlreadyRunningText = QStringLiteral("Zandrel密码箱已经在运行！！！");

// <dataDir>/lockbox.lock
QString LockPath(const QString &dataDir);

// Takes `lock` without waiting. False when another running copy holds it:
// the notice box has then been shown and answered, and the program should
// end. A lock that cannot be taken for any other reason (no data folder, no
// rights in it) does not stop the program: it goes on as it would without
// one, and its file work reports what is wrong.
bool TakeLock(QLockFile &lock);

} // namespace onecopy
