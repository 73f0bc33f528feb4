#include "OneCopy.h"

#include <QFile>

namespace onecopy
{

QString LockPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/lockbox.lock");
}

LockResult TryLock(QLockFile &lock)
{
    // Only a holder that is no longer running makes the lock stale, never the
    // lock's age: a copy may run for days.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        QFile::setPermissions(lock.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        return LockResult::Taken;
    }
    return lock.error() == QLockFile::LockFailedError ? LockResult::HeldByRunningCopy
                                                      : LockResult::Unavailable;
}

} // namespace onecopy
