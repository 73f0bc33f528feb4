#include "OneCopy.h"

#include "IoError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace onecopy
{

DataFolderLock::DataFolderLock(QString dataDir) : path_(std::move(dataDir)) {}

DataFolderLock::~DataFolderLock()
{
    // Closing the last descriptor of the open folder drops the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

LockResult DataFolderLock::Take()
{
    if (fd_ >= 0)
        return LockResult::Taken;
    // Reading is all a lock needs. A link is followed: the folder it names
    // is the one both programs open files in.
    const QByteArray name = QFile::encodeName(path_);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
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
    fd_ = fd;
    error_ = 0;
    return LockResult::Taken;
}

bool IsHeldElsewhere(const QString &dataDir)
{
    DataFolderLock probe(dataDir);
    return probe.Take() == LockResult::HeldByRunningCopy;
}

QString UnavailableText(const QString &dataDir, int err)
{
    return QStringLiteral("无法锁定数据文件夹，程序不能启动：\n%1\n%2（%3）\n"
                          "为免两个程序同时修改同一个密码箱，没有这个锁就不能打开数据文件！！！")
        .arg(dataDir, EInOutError::FromErrno(err).DisplayText(),
             QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace onecopy
