#include "OneCopyChannel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace onecopy
{
namespace
{
using Clock = std::chrono::steady_clock;

// Whether `path` is the user's own and nobody else's: owned by the user,
// no rights for group or others; of the kind `type` (S_IFDIR, S_IFSOCK).
// Links are not followed.
bool ownOnly(const QString &path, mode_t type)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Whether the process at the other end of `socket` runs as this user.
bool sameUser(int socket)
{
    struct ucred peer {
    };
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

// The socket address of `path`; false when the path is too long for one.
bool addressOf(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

// Waits until `socket` is ready for `events` or the deadline passes.
bool waitFor(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return false;
        pollfd fd{socket, events, 0};
        const int n = ::poll(&fd, 1, int(left));
        if (n > 0)
            return (fd.revents & events) != 0 || (fd.revents & (POLLHUP | POLLERR)) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// One caller on the socket: answered once it has said the request, hung up
// on as soon as it says anything else, and when it says nothing for two
// seconds.
class Caller : public QObject
{
public:
    Caller(int socket, QObject *parent, std::function<void()> asked)
        : QObject(parent), socket_(socket), asked_(std::move(asked)),
          notifier_(socket, QSocketNotifier::Read, this)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(2000, this, [this] { hangUp(); });
    }

    ~Caller() override
    {
        notifier_.setEnabled(false);
        if (socket_ >= 0)
            ::close(socket_);
    }

private:
    void read()
    {
        const qsizetype want = qsizetype(sizeof FrontRequest - 1);
        char part[sizeof FrontRequest];
        const ssize_t n = ::recv(socket_, part, std::size_t(want - said_.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            hangUp();
            return;
        }
        said_.append(part, qsizetype(n));
        if (!QByteArrayView(FrontRequest).startsWith(said_)) {
            hangUp();
            return;
        }
        if (said_.size() < want)
            return;
        asked_();
        // Three bytes into a fresh socket's empty buffer: they go at once.
        (void)::send(socket_, FrontAnswer, sizeof FrontAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        hangUp();
    }

    void hangUp()
    {
        notifier_.setEnabled(false);
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        deleteLater();
    }

    int socket_;
    std::function<void()> asked_;
    QSocketNotifier notifier_;
    QByteArray said_;
};
} // namespace

QString ChannelPath(const QString &dataDir)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !ownOnly(runtime, S_IFDIR))
        return {};
    // Every name of the folder (a link to it) meets at one socket.
    QString folder = QFileInfo(dataDir).canonicalFilePath();
    if (folder.isEmpty())
        folder = QFileInfo(dataDir).absoluteFilePath();
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return runtime + QStringLiteral("/lockbox-") + QString::fromLatin1(name);
}

FrontRequests::FrontRequests(QObject *parent) : QObject(parent) {}

FrontRequests::~FrontRequests()
{
    close();
}

QString FrontRequests::Path() const
{
    return listening_ >= 0 ? path_ : QString();
}

void FrontRequests::close()
{
    if (listening_ < 0)
        return;
    delete notifier_;
    notifier_ = nullptr;
    // The socket goes with the listener, unless another copy has made its
    // own at the path since (the lock may be gone by now).
    struct stat there;
    const QByteArray name = QFile::encodeName(path_);
    if (::lstat(name.constData(), &there) == 0 && S_ISSOCK(there.st_mode) &&
        there.st_ino == boundInode_ && there.st_dev == boundDevice_)
        ::unlink(name.constData());
    ::close(listening_);
    listening_ = -1;
}

bool FrontRequests::Listen(const QString &dataDir)
{
    close();
    const QString path = ChannelPath(dataDir);
    sockaddr_un address;
    if (path.isEmpty() || !addressOf(path, address))
        return false;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return false;
    const char *name = address.sun_path;
    const auto bind = [&] {
        return ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    };
    bool bound = bind();
    if (!bound && errno == EADDRINUSE) {
        // Left by a copy that ended: the lock is ours, so it is no one's.
        struct stat st;
        if (::lstat(name, &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(name) == 0)
            bound = bind();
    }
    struct stat st;
    // Only this user, even if the runtime folder were opened up later.
    if (!bound || ::chmod(name, S_IRWXU) != 0 || ::listen(socket, 16) != 0 ||
        ::lstat(name, &st) != 0) {
        ::close(socket);
        return false;
    }
    listening_ = socket;
    boundInode_ = st.st_ino;
    boundDevice_ = st.st_dev;
    path_ = path;
    notifier_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FrontRequests::acceptWaiting);
    return true;
}

void FrontRequests::acceptWaiting()
{
    for (;;) {
        const int caller = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (caller < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors (or memory): the caller stays queued, and
            // the notifier would fire again at once. Listen again in a
            // second instead of spinning.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                notifier_->setEnabled(false);
                QTimer::singleShot(1000, notifier_, [n = notifier_] { n->setEnabled(true); });
            }
            return;
        }
        take(caller);
    }
}

void FrontRequests::take(int socket)
{
    if (!sameUser(socket)) {
        ::close(socket);
        return;
    }
    new Caller(socket, this, [this] { emit frontRequested(); });
}

bool AskForFront(const QString &dataDir, int waitMs)
{
    const QString path = ChannelPath(dataDir);
    sockaddr_un address;
    // Only a socket of this user's, in this user's closed folder.
    if (path.isEmpty() || !ownOnly(path, S_IFSOCK) || !addressOf(path, address))
        return false;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return false;
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // A listener whose queue is full refuses at once (EAGAIN): tried again
    // until the deadline.
    while (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t size = sizeof error;
            if (!waitFor(socket, POLLOUT, deadline) ||
                ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return false;
            break;
        }
        if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t request = sizeof FrontRequest - 1;
    if (!waitFor(socket, POLLOUT, deadline) ||
        ::send(socket, FrontRequest, request, MSG_NOSIGNAL) != ssize_t(request))
        return false;
    QByteArray answer;
    const qsizetype want = qsizetype(sizeof FrontAnswer - 1);
    while (answer.size() < want && waitFor(socket, POLLIN, deadline)) {
        char part[sizeof FrontAnswer];
        const ssize_t n = ::recv(socket, part, std::size_t(want - answer.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        answer.append(part, qsizetype(n));
    }
    return answer == QByteArray(FrontAnswer);
}

} // namespace onecopy
