#include "OneCopy.h"

#include "IoError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onecopy
{

QString LockPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/lockbox.lock");
}

DataFolderLock::DataFolderLock(QString path) : path_(std::move(path)) {}

DataFolderLock::~DataFolderLock()
{
    // Closing the last descriptor of the open file drops the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

namespace
{
int openLockFile(const QByteArray &name, bool create)
{
    // Never through a link: the file is made private below.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd;
    do {
        fd = ::open(name.constData(), O_RDWR | (create ? O_CREAT : 0) | flags, 0600);
    } while (fd < 0 && errno == EINTR);
    // A lock file already there in a folder, or on a disk, that cannot be
    // written still takes a lock: flock needs no write access.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int err = errno;
        do {
            fd = ::open(name.constData(), O_RDONLY | flags);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            errno = err;
    }
    return fd;
}
} // namespace

LockResult DataFolderLock::Take()
{
    return take(true);
}

LockResult DataFolderLock::take(bool create)
{
    if (fd_ >= 0)
        return LockResult::Taken;
    const int fd = openLockFile(QFile::encodeName(path_), create);
    if (fd < 0) {
        error_ = errno;
        return LockResult::Unavailable;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return LockResult::Unavailable;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return LockResult::HeldByRunningCopy;
        error_ = err;
        return LockResult::Unavailable;
    }
    // Its bytes mean nothing, but it stays the owner's alone as the data
    // files do.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    fd_ = fd;
    error_ = 0;
    return LockResult::Taken;
}

bool IsHeldElsewhere(const QString &path)
{
    // Never makes the file: the program to be seen may not yet have made it,
    // and must find it its own.
    DataFolderLock probe(path);
    return probe.take(false) == LockResult::HeldByRunningCopy;
}

QString UnavailableText(const QString &path, int err)
{
    return QStringLiteral("无法锁定数据文件夹，程序不能启动：\n%1\n%2（%3）\n"
                          "为免两个程序同时修改同一个密码箱，没有这个锁就不能打开数据文件！！！")
        .arg(path, EInOutError::FromErrno(err).DisplayText(),
             QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace onecopy
