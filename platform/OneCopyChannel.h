#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

// How a second start asks the running copy to bring its window to the
// front. The running copy listens on a local (AF_UNIX) socket in the user's
// runtime folder ($XDG_RUNTIME_DIR), one per data folder, that only its user
// can reach: the folder must be the user's own and closed to others (0700),
// the socket is made 0700, and the listener hangs up on a caller of another
// user (the kernel's SO_PEERCRED). The caller, for its part, talks only to a
// socket of its own user. Only a fixed request and a fixed answer cross it:
// nothing of the notebook.
//
// Only the holder of the data folder's lock listens, so a socket left behind
// by a copy that ended is taken over.
namespace onecopy
{

// The socket of the data folder `dataDir`; empty when the user has no
// runtime folder fit for it.
QString ChannelPath(const QString &dataDir);

class FrontRequests : public QObject
{
    Q_OBJECT
public:
    explicit FrontRequests(QObject *parent = nullptr);
    // Stops listening and removes the socket.
    ~FrontRequests() override;
    // Listens for the data folder `dataDir`; false when it cannot.
    bool Listen(const QString &dataDir);
    QString Path() const;

signals:
    // A second start of the same user asked for the window.
    void frontRequested();

private:
    void close();
    void acceptWaiting();
    void take(int socket);

    int listening_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QString path_;
    // The socket made at the path, so that only it is removed.
    quint64 boundInode_ = 0;
    quint64 boundDevice_ = 0;
};

// Asks the copy running on `dataDir` to bring its window to the front, and
// waits up to `waitMs` for it to say it has. True when it said so.
bool AskForFront(const QString &dataDir, int waitMs = 1000);

// What crosses the socket.
inline constexpr char FrontRequest[] = "front\n";
inline constexpr char FrontAnswer[] = "ok\n";

} // namespace onecopy
