#include "Terminal.h"

#include "platform/IoError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace cli
{
namespace
{
// What a signal handler needs to put the terminal back.
int ttyFd = -1;
struct termios savedMode;

void restoreAndReraise(int sig)
{
    ::tcsetattr(ttyFd, TCSAFLUSH, &savedMode);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

QByteArray ReadLine(int fd)
{
    QByteArray line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError::FromErrno(errno);
        if (n == 0)
            break;
        line += c;
        if (c == '\n')
            break;
    }
    return withoutLineEnd(line);
}

std::optional<QByteArray> ReadHiddenLine(const QString &prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct termios mode;
    if (::tcgetattr(fd, &mode) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ttyFd = fd;
    savedMode = mode;
    struct sigaction restore {
    }, oldInt{}, oldTerm{}, oldHup{}, oldQuit{};
    restore.sa_handler = restoreAndReraise;
    ::sigaction(SIGINT, &restore, &oldInt);
    ::sigaction(SIGTERM, &restore, &oldTerm);
    ::sigaction(SIGHUP, &restore, &oldHup);
    ::sigaction(SIGQUIT, &restore, &oldQuit);

    mode.c_lflag &= ~tcflag_t(ECHO);
    mode.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &mode);
    std::optional<QByteArray> line;
    try {
        WriteAll(fd, prompt.toUtf8());
        line = ReadLine(fd);
    } catch (const EInOutError &) {
        line.reset();
    }
    ::tcsetattr(fd, TCSAFLUSH, &savedMode);

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ttyFd = -1;
    ::close(fd);
    return line;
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

} // namespace cli
