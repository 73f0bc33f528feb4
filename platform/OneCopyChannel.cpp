#include "OneCopyChannel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onecopy
{
namespace
{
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
bool sameUser(const QLocalSocket *socket)
{
    struct ucred peer {
    };
    socklen_t size = sizeof peer;
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}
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

FrontRequests::~FrontRequests() = default;

QString FrontRequests::Path() const
{
    return server_ ? server_->fullServerName() : QString();
}

bool FrontRequests::Listen(const QString &dataDir)
{
    const QString path = ChannelPath(dataDir);
    if (path.isEmpty())
        return false;
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // Left by a copy that ended: the lock is ours, so it is no one's.
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) {
            delete server_;
            server_ = nullptr;
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection())
            take(socket);
    });
    return true;
}

void FrontRequests::take(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A caller that says nothing is hung up on.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        const qsizetype want = qsizetype(sizeof FrontRequest - 1);
        if (socket->bytesAvailable() < want)
            return;
        const QByteArray said = socket->read(want);
        if (said != QByteArray(FrontRequest)) {
            socket->abort();
            return;
        }
        emit frontRequested();
        socket->write(FrontAnswer);
        socket->flush();
        socket->disconnectFromServer();
    });
}

bool AskForFront(const QString &dataDir, int waitMs)
{
    const QString path = ChannelPath(dataDir);
    // Only a socket of this user's, in this user's closed folder.
    if (path.isEmpty() || !ownOnly(path, S_IFSOCK))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(FrontRequest);
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    QByteArray answer;
    const qsizetype want = qsizetype(sizeof FrontAnswer - 1);
    while (answer.size() < want && socket.waitForReadyRead(waitMs))
        answer += socket.read(want - answer.size());
    return answer == QByteArray(FrontAnswer);
}

} // namespace onecopy
