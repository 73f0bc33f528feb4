#include "FileServices.h"

#include "IoError.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs
{
namespace
{
FaultHook &hook()
{
    static FaultHook h;
    return h;
}

TransferCap &cap()
{
    static TransferCap c;
    return c;
}
} // namespace

void SetFaultHook(FaultHook h)
{
    hook() = std::move(h);
}

void SetTransferCap(TransferCap c)
{
    cap() = std::move(c);
}

// Returns the injected errno for this operation, or 0.
static int injected(FileOp op)
{
    return hook() ? hook()(op) : 0;
}

// How many of `count` bytes one system call asks for.
static size_t capped(FileOp op, qint64 count)
{
    return static_cast<size_t>(cap() ? std::min(std::max<qint64>(cap()(op), 1), count) : count);
}

bool DirectoryExists(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool FileExists(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

void KeepOwner(int fd, const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 &&
        ::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st) != 0)
        return;
    if (st.st_uid == ::geteuid() && st.st_gid == ::getegid())
        return;
    (void)::fchown(fd, st.st_uid, st.st_gid);
}

} // namespace fs

namespace
{
[[noreturn]] void fail(int err)
{
    throw EInOutError::FromErrno(err);
}

// Runs a system call again when a signal interrupted it.
template <typename Call> auto retried(Call call)
{
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

[[noreturn]] void failOpen(int err, const QString &path)
{
    // A missing file and a missing folder on its path both give ENOENT; the
    // program tells them apart.
    if (err == ENOENT && !fs::DirectoryExists(QFileInfo(path).path()))
        throw EInOutError(io::PathNotFound);
    fail(err);
}

// Whether an open for writing failed only because writing is not allowed.
bool writeRefused(int err)
{
    return err == EACCES || err == EROFS || err == EPERM;
}

// Opens the file; -1 with the errno in `err` when that fails.
int openRaw(const QString &path, int flags, fs::FileOp op, int &err)
{
    if ((err = fs::injected(op)) != 0)
        return -1;
    const int fd = retried(
        [&] { return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600); });
    err = fd < 0 ? errno : 0;
    return fd;
}

// A directory, FIFO, device or socket in a data file's place is not opened
// for reading or writing records: it is refused as a file that may not be
// used.
void refuseUnlessRegular(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(io::AccessDenied);
    }
    // Reads and writes of a regular file never wait anyway; cleared so that
    // nothing later takes the flag for a promise.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int openFile(const QString &path, int flags, fs::FileOp op)
{
    int err = 0;
    const int fd = openRaw(path, flags, op, err);
    if (fd < 0)
        failOpen(err, path);
    return fd;
}
} // namespace

BinaryFile::~BinaryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void BinaryFile::Open(const QString &path, Access access)
{
    int fd = -1;
    bool writable = access != Access::ReadOnly;
    // Never waits in open() on a FIFO put in a data file's place; what is
    // not a regular file is refused below.
    if (writable) {
        int err = 0;
        fd = openRaw(path, O_RDWR | O_NONBLOCK, fs::FileOp::Open, err);
        // A file the user may not write, or one on a disk mounted read-only,
        // can still be read.
        if (fd < 0 && (access != Access::ReadWriteOrRead || !writeRefused(err)))
            failOpen(err, path);
        writable = fd >= 0;
    }
    if (!writable)
        fd = openFile(path, O_RDONLY | O_NONBLOCK, fs::FileOp::Open);
    refuseUnlessRegular(fd);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    writable_ = writable;
}

void BinaryFile::Swap(BinaryFile &other) noexcept
{
    std::swap(fd_, other.fd_);
    std::swap(writable_, other.writable_);
}

void BinaryFile::Create(const QString &path)
{
    const int fd =
        openFile(path, O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, fs::FileOp::Create);
    refuseUnlessRegular(fd);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    writable_ = true;
}

void BinaryFile::CreateNew(const QString &path)
{
    // Only a file made here and now: never one, or a link, planted in the
    // folder between the caller's removal of the name and this open.
    const int fd =
        openFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, fs::FileOp::Create);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    writable_ = true;
}

namespace
{
// Moves `count` bytes in as many calls as it takes: FUSE and network file
// systems may move fewer bytes than asked in the middle of a file. A call
// that moves nothing ends it (the end of the file, or a disk that takes no
// more: the caller reports the shortfall); a failure throws.
template <typename Call> qint64 transferAll(fs::FileOp op, qint64 count, Call call)
{
    qint64 done = 0;
    do {
        if (const int err = fs::injected(op))
            fail(err);
        const ssize_t n = retried([&] { return call(done, fs::capped(op, count - done)); });
        if (n < 0)
            fail(errno);
        if (n == 0)
            break;
        done += n;
    } while (done < count);
    return done;
}
} // namespace

qint64 BinaryFile::ReadAt(qint64 offset, void *buffer, qint64 count)
{
    if (fd_ < 0)
        throw EInOutError(io::FileNotOpen);
    auto *bytes = static_cast<char *>(buffer);
    return transferAll(fs::FileOp::Read, count, [&](qint64 done, size_t ask) {
        return ::pread(fd_, bytes + done, ask, offset + done);
    });
}

qint64 BinaryFile::WriteAt(qint64 offset, const void *buffer, qint64 count)
{
    if (fd_ < 0 || !writable_)
        throw EInOutError(io::AccessDenied);
    // ENOSPC on the call after a short write is the full disk.
    const auto *bytes = static_cast<const char *>(buffer);
    return transferAll(fs::FileOp::Write, count, [&](qint64 done, size_t ask) {
        return ::pwrite(fd_, bytes + done, ask, offset + done);
    });
}

qint64 BinaryFile::Length()
{
    if (fd_ < 0)
        throw EInOutError(io::FileNotOpen);
    if (const int err = fs::injected(fs::FileOp::Size))
        fail(err);
    struct stat st {
    };
    if (::fstat(fd_, &st) != 0)
        fail(errno);
    return st.st_size;
}

void BinaryFile::Truncate(qint64 length)
{
    if (fd_ < 0)
        throw EInOutError(io::FileNotOpen);
    if (!writable_)
        throw EInOutError(io::AccessDenied);
    if (const int err = fs::injected(fs::FileOp::Truncate))
        fail(err);
    const int rc = retried([&] { return ::ftruncate(fd_, length); });
    if (rc != 0)
        fail(errno);
}

void BinaryFile::Flush()
{
    if (fd_ < 0)
        throw EInOutError(io::FileNotOpen);
    if (const int err = fs::injected(fs::FileOp::Flush))
        fail(err);
    if (retried([this] { return ::fdatasync(fd_); }) != 0)
        fail(errno);
}

void BinaryFile::Close()
{
    if (fd_ < 0)
        throw EInOutError(io::FileNotOpen);
    const int fd = fd_;
    // The handle is gone whatever close() reports.
    fd_ = -1;
    const int err = fs::injected(fs::FileOp::Close);
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
    if (err)
        fail(err);
}

namespace fs
{
void SyncDir(const QString &path)
{
    if (const int err = injected(FileOp::Flush))
        fail(err);
    const int fd = retried([&] {
        return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0)
        throw errno == ENOENT ? EInOutError(io::PathNotFound) : EInOutError::FromErrno(errno);
    const int rc = retried([fd] { return ::fsync(fd); });
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        fail(err);
}

void ReplaceFile(const QString &from, const QString &to)
{
    if (const int err = injected(FileOp::Rename))
        fail(err);
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    const int err = errno;
    if (err == ENOENT && !DirectoryExists(QFileInfo(to).path()))
        throw EInOutError(io::PathNotFound);
    fail(err);
}
} // namespace fs
