#include "OneCopy.h"

#include "platform/MessageBox.h"

#include <QFile>

namespace onecopy
{

QString LockPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/lockbox.lock");
}

bool TakeLock(QLockFile &lock)
{
    // Only a holder that is no longer running makes the lock stale, never the
    // lock's age: a copy may run for days.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        QFile::setPermissions(lock.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        return true;
    }
    if (lock.error() != QLockFile::LockFailedError)
        return true;
    ShowMessageBox(AlreadyRunningText, QStringLiteral("提示"), MessageIcon::None);
    return false;
}

} // namespace onecopy
