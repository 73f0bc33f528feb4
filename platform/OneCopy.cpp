/*
 * Keeps one program at a time on a data folder by holding a kernel lock on the folder's own
 * descriptor. Take() opens and locks the folder, notes its device and inode, and enters the lock
 * in a process-wide list; the destructor undoes both. Before a write, FolderReplaced() finds the
 * lock for a path in that list and has it compare the folder now at the path with the noted one.
 */
#include "OneCopy.h"

#include "IoError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace onecopy
{

namespace
{
// The locks this process holds, for the checks before a write.
std::mutex g_heldMutex;
std::vector<const DataFolderLock *> g_held;
} // namespace

DataFolderLock::DataFolderLock(QString dataDir) : path_(std::move(dataDir)) {}

DataFolderLock::~DataFolderLock()
{
    // Closing the last descriptor of the open folder drops the lock.
    if (fd_ >= 0) {
        {
            // Unlisted before the members go, so FolderReplaced(), which walks the list under the
            // same mutex, cannot reach a destroyed lock.
            const std::lock_guard<std::mutex> hold(g_heldMutex);
            g_held.erase(std::remove(g_held.begin(), g_held.end(), this), g_held.end());
        }
        ::close(fd_);
    }
}

LockResult DataFolderLock::Take()
{
    // A second open of the folder would be refused by this object's own lock, so a repeated call
    // stops here.
    if (fd_ >= 0)
        return LockResult::Taken;
    // Reading is all a lock needs. A link is followed: the folder it names
    // is the one both programs open files in.
    const QByteArray name = QFile::encodeName(path_);
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise
        // hold the lock on after this one ends.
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
        // Saved first, since close() may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return LockResult::HeldByRunningCopy;
        error_ = err;
        return LockResult::Unavailable;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        ::close(fd);
        return LockResult::Unavailable;
    }
    // Set only once every step has succeeded: after a failure the object holds nothing and Take()
    // can be called again.
    fd_ = fd;
    error_ = 0;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    replaced_ = false;
    const std::lock_guard<std::mutex> hold(g_heldMutex);
    g_held.push_back(this);
    return LockResult::Taken;
}

bool DataFolderLock::StillInPlace() const
{
    if (fd_ < 0)
        return true;
    if (replaced_)
        return false;
    // Followed, as Take() follows a link: a link given another target is
    // another folder.
    struct stat st {
    };
    // A failed stat counts as replaced too. The open descriptor keeps the inode in use, so a new
    // folder cannot get the same number.
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != device_ || st.st_ino != inode_)
        replaced_ = true;
    return !replaced_;
}

bool FolderReplaced(const QString &path)
{
    const std::lock_guard<std::mutex> hold(g_heldMutex);
    for (const DataFolderLock *lock : g_held) {
        const QString &dir = lock->Path();
        // With dir "/data", "/data/a" is inside, but "/database" and "/data/sub/a" are not.
        const bool inside = path == dir || (path.size() > dir.size() && path.startsWith(dir) &&
                                            path.at(dir.size()) == QLatin1Char('/') &&
                                            path.indexOf(QLatin1Char('/'), dir.size() + 1) < 0);
        if (inside)
            return !lock->StillInPlace();
    }
    return false;
}

QString FolderReplacedText(const QString &dataDir, bool english)
{
    if (english)
        return QStringLiteral("The data folder was replaced or moved while the program ran:\n%1\n"
                              "The folder at that path is not the one this program locked, and "
                              "another copy of the program may be writing it. Nothing more is "
                              "written until the program starts again.")
            .arg(dataDir);
    return QStringLiteral("数据文件夹在程序运行时被替换或移走了：\n%1\n"
                          "这个路径上的文件夹不是程序锁定的那个，可能有另一个程序正在修改它。"
                          "在重新启动程序之前不会再写入任何内容！！！")
        .arg(dataDir);
}

bool IsHeldElsewhere(const QString &dataDir)
{
    DataFolderLock probe(dataDir);
    // The probe's lock ends with it on return. Unavailable gives false.
    return probe.Take() == LockResult::HeldByRunningCopy;
}

QString UnavailableText(const QString &dataDir, int err)
{
    // One arg() call fills all three places, so a "%2" within the path stays as it is.
    return QStringLiteral("无法锁定数据文件夹，程序不能启动：\n%1\n%2（%3）\n"
                          "为免两个程序同时修改同一个密码箱，没有这个锁就不能打开数据文件！！！")
        .arg(dataDir, EInOutError::FromErrno(err).DisplayText(),
             QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace onecopy
