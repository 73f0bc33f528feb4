/*
 * Takes stamps of data files, by path or by open descriptor, for comparison with earlier ones.
 * Both ways share fromStat, but only StampOf can add the nonce. Equality compares the nonce too,
 * so a descriptor's stamp differs from a sealed path stamp that has one, even for the same file.
 */
#include "FileStamp.h"

#include "store/Sealed.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notebook
{

namespace
{
FileStamp fromStat(const struct stat &st)
{
    FileStamp s;
    s.exists = S_ISREG(st.st_mode);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = qint64(st.st_size);
    // Whole seconds and the remainder in one number: 2 s and 5 ns give 2000000005.
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

QByteArray readNonce(const QByteArray &name)
{
    // Never waits on a FIFO put in the file's place.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray nonce(qsizetype(sealed::NonceBytes), '\0');
    const ssize_t n = ::pread(fd, nonce.data(), sealed::NonceBytes, off_t(sealed::NonceOffset));
    ::close(fd);
    // A file that ends inside the nonce gives an empty one, never a partly filled buffer.
    if (n != ssize_t(sealed::NonceBytes))
        return {};
    return nonce;
}
} // namespace

FileStamp StampOf(const QString &path, bool sealed)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(name.constData(), &st) != 0)
        return {};
    FileStamp s = fromStat(st);
    if (!s.exists)
        return {};
    if (sealed)
        s.nonce = readNonce(name);
    return s;
}

FileStamp StampOfDescriptor(int fd)
{
    struct stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return fromStat(st);
}

bool StillNamed(int fd, const QString &path)
{
    struct stat open {
    }, named{};
    if (fd < 0 || ::fstat(fd, &open) != 0)
        return false;
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // An inode number is unique only within its device, so both must match. Size and time are left
    // out: writing to the file in place does not make it another file.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino && open.st_nlink > 0;
}

} // namespace notebook
