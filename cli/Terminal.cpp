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
// What the signal handlers need to put the terminal back, and to take echo
// away again.
int ttyFd = -1;
struct termios savedMode;
struct termios hiddenMode;

void restoreAndReraise(int sig)
{
    ::tcsetattr(ttyFd, TCSAFLUSH, &savedMode);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void hideAgain(int)
{
    const int saved = errno;
    ::tcsetattr(ttyFd, TCSANOW, &hiddenMode);
    errno = saved;
}

// Ctrl+Z: the shell gets its terminal back with echo on; the process stops
// here, and once it goes on (fg) echo is off again.
void stopWithEchoOn(int sig)
{
    const int saved = errno;
    ::tcsetattr(ttyFd, TCSANOW, &savedMode);
    struct sigaction stop {
    }, mine{};
    stop.sa_handler = SIG_DFL;
    ::sigaction(sig, &stop, &mine);
    ::raise(sig);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The signal is held while its handler runs: let it through, and stop.
    ::sigprocmask(SIG_UNBLOCK, &set, &old);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(sig, &mine, nullptr);
    ::tcsetattr(ttyFd, TCSANOW, &hiddenMode);
    errno = saved;
}

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Reads one line from the terminal `fd` with echo off, after writing
// `prompt` to it.
QByteArray readWithoutEcho(int fd, const struct termios &mode, const QByteArray &prompt)
{
    ttyFd = fd;
    savedMode = mode;
    hiddenMode = mode;
    hiddenMode.c_lflag &= ~tcflag_t(ECHO);
    hiddenMode.c_lflag |= ECHONL;

    struct Handler {
        int sig;
        void (*handler)(int);
        struct sigaction old;
    } handlers[] = {{SIGINT, restoreAndReraise, {}}, {SIGTERM, restoreAndReraise, {}},
                    {SIGHUP, restoreAndReraise, {}}, {SIGQUIT, restoreAndReraise, {}},
                    {SIGTSTP, stopWithEchoOn, {}},   {SIGTTIN, stopWithEchoOn, {}},
                    {SIGCONT, hideAgain, {}}};
    for (Handler &h : handlers) {
        struct sigaction action {
        };
        action.sa_handler = h.handler;
        action.sa_flags = SA_RESTART;
        ::sigaction(h.sig, &action, &h.old);
    }
    ::tcsetattr(fd, TCSAFLUSH, &hiddenMode);

    const auto restore = [&] {
        // Whatever was typed after a refused line is dropped with the flush,
        // so that it never reaches the shell.
        ::tcsetattr(fd, TCSAFLUSH, &savedMode);
        for (Handler &h : handlers)
            ::sigaction(h.sig, &h.old, nullptr);
        ttyFd = -1;
    };
    try {
        if (!prompt.isEmpty())
            WriteAll(fd, prompt);
        QByteArray line = ReadLine(fd);
        restore();
        return line;
    } catch (...) {
        restore();
        throw;
    }
}
} // namespace

QByteArray ReadLine(int fd, qsizetype limit)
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
        // Room for a CR before the line end.
        if (line.size() > limit + 1 || (line.size() == limit + 1 && c != '\r'))
            throw LineTooLong{limit};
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
    std::optional<QByteArray> line;
    try {
        line = readWithoutEcho(fd, mode, prompt.toUtf8());
    } catch (const EInOutError &) {
        line.reset();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return line;
}

QByteArray ReadPasswordLine(int fd)
{
    struct termios mode;
    if (::isatty(fd) && ::tcgetattr(fd, &mode) == 0)
        return readWithoutEcho(fd, mode, QByteArray());
    return ReadLine(fd);
}

} // namespace cli
