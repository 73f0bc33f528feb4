#include "Files.h"

#include "Texts.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer
{
namespace
{
// The failure of opening `path`: a missing folder on the path is told apart
// from a missing file, as the store's file services do.
[[noreturn]] void failOpen(int err, const QString &path)
{
    if (err == ENOENT && !fs::DirectoryExists(QFileInfo(path).path()))
        throw EInOutError(io::PathNotFound);
    throw EInOutError::FromErrno(err);
}

void closeChecked(int fd)
{
    if (::close(fd) != 0 && errno != EINTR)
        throw EInOutError::FromErrno(errno);
}
} // namespace

QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Tr("文件夹", "a folder");
    if (S_ISFIFO(mode))
        return Tr("命名管道（FIFO）", "a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return Tr("字符设备", "a character device");
    if (S_ISBLK(mode))
        return Tr("块设备", "a block device");
    if (S_ISSOCK(mode))
        return Tr("套接字", "a socket");
    if (S_ISLNK(mode))
        return Tr("符号链接", "a symbolic link");
    return Tr("特殊文件", "a special file");
}

QByteArray ReadImportFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {
    };
    if (fd < 0) {
        // A socket cannot be opened at all; it is still named for what it is.
        const int err = errno;
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            errno = 0;
        else
            failOpen(err, path);
    } else if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw EInOutError::FromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        throw FileRefused{FileRefused::NotRegular, path, st.st_mode};
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw EInOutError::FromErrno(err);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void WriteOutputFile(const QString &path, const QByteArray &bytes, Replace replace)
{
    const QByteArray name = QFile::encodeName(path);
    if (replace == Replace::Nothing) {
        // O_EXCL: a name that is anything at all, a dangling link included,
        // is not written.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            throw FileRefused{FileRefused::Exists, path, 0};
        if (fd < 0)
            failOpen(errno, path);
        try {
            ::fchmod(fd, 0600);
            WriteAll(fd, bytes);
            closeChecked(fd);
        } catch (const EInOutError &) {
            ::unlink(name.constData());
            throw;
        }
        return;
    }
    // Only a regular file is replaced: a FIFO or a device named by mistake
    // would otherwise be swapped for a file holding every password. A
    // symbolic link, where it may be replaced, is replaced itself, never
    // followed.
    struct stat st {
    };
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !(S_ISLNK(st.st_mode) && replace == Replace::RegularOrLink))
        throw FileRefused{FileRefused::NotRegular, path, st.st_mode};
    QByteArray temp = name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        failOpen(errno, path);
    try {
        ::fchmod(fd, 0600);
        WriteAll(fd, bytes);
        closeChecked(fd);
        if (::rename(temp.constData(), name.constData()) != 0)
            throw EInOutError::FromErrno(errno);
    } catch (const EInOutError &) {
        ::unlink(temp.constData());
        throw;
    }
}

void WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError::FromErrno(errno);
        done += n;
    }
}

} // namespace transfer
