/*
 * Hides the program's windows when the user is away and brings the same ones back after the
 * password. The first Unlock() arms the watch: an application-wide event filter stamps the last
 * input, a timer compares that stamp with the limit, and D-Bus signals report the screen saver,
 * sleep and the session lock. These triggers all end in Lock(), which does nothing while unarmed
 * or already locked, so they may overlap freely. The list of hidden windows is filled by Lock()
 * and emptied by the next Unlock().
 */
#include "NotebookLock.h"

#include "lockbox_config.h"
#include "platform/Guard.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <ctime>

namespace
{
// Set during static initialisation, so the environment is read before main() runs; arm() takes its
// copy later.
std::chrono::milliseconds g_idleLimit = TNotebookLock::DefaultIdleLimit();
// Empty means the boot clock is used.
TNotebookLock::Clock g_clock;

std::chrono::milliseconds bootTime()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

const QString Logind = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString LogindSession = QStringLiteral("org.freedesktop.login1.Session");

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}
} // namespace

TNotebookLock::TNotebookLock(QObject *parent) : QObject(parent)
{
    IdleTimer = new QTimer(this);
    IdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    IdleTimer->setSingleShot(true);
    connect(IdleTimer, &QTimer::timeout, this, GuardedSlot(this, &TNotebookLock::IdleTimerTimeout));
}

TNotebookLock::~TNotebookLock()
{
    // The filter is installed only by arm(), so a lock that was never armed has none to remove.
    if (armed_)
        qApp->removeEventFilter(this);
}

std::chrono::milliseconds TNotebookLock::DefaultIdleLimit()
{
    // A build setting out of range stops the compilation, so the fallback below needs no check at
    // run time.
    static_assert(LOCKBOX_LOCK_MINUTES >= 0 && LOCKBOX_LOCK_MINUTES <= MaxLockMinutes);
    const std::chrono::minutes built(LOCKBOX_LOCK_MINUTES);
    const QByteArray value = qgetenv("LOCKBOX_LOCK_MINUTES");
    // Set but empty counts as not set, as the shells' "VAR= program" reads.
    if (value.isEmpty())
        return built;
    // Tests whether there is a value, not whether it is nonzero: "0" is accepted and turns the
    // idle lock off.
    if (const auto minutes = LockMinutes(value))
        return *minutes;
    qWarning("LOCKBOX_LOCK_MINUTES=\"%s\" is not a whole number of minutes from 0 to %d: "
             "ignored, the notebook locks after %d minutes without input",
             value.constData(), MaxLockMinutes, LOCKBOX_LOCK_MINUTES);
    return built;
}

std::optional<std::chrono::minutes> TNotebookLock::LockMinutes(QByteArrayView value)
{
    if (value.isEmpty())
        return std::nullopt;
    int minutes = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        minutes = minutes * 10 + (c - '0');
        // Checked after each digit, so the int cannot overflow however long the text is: at most
        // 35000 * 10 + 9 is ever computed. "35001" reaches 3500, then 35001, and is refused; "007"
        // gives 7.
        if (minutes > MaxLockMinutes)
            return std::nullopt;
    }
    return std::chrono::minutes(minutes);
}

void TNotebookLock::SetIdleLimit(std::chrono::milliseconds limit)
{
    g_idleLimit = limit;
}

std::chrono::milliseconds TNotebookLock::IdleLimit()
{
    return g_idleLimit;
}

void TNotebookLock::SetClock(Clock clock)
{
    g_clock = std::move(clock);
}

std::chrono::milliseconds TNotebookLock::Now()
{
    return g_clock ? g_clock() : bootTime();
}

QList<QWidget *> TNotebookLock::HiddenWindows() const
{
    QList<QWidget *> windows;
    // A window destroyed while hidden has turned its QPointer null and is left out.
    for (const QPointer<QWidget> &w : hidden_)
        if (w)
            windows.append(w);
    return windows;
}

void TNotebookLock::Unlock()
{
    if (locked_) {
        locked_ = false;
        // The main window first, so that the others come up over it as they
        // were.
        const QList<QWidget *> windows = HiddenWindows();
        hidden_.clear();
        for (QWidget *w : windows)
            w->show();
        // Null when no window of the program was active at the lock, or when that window has since
        // been destroyed.
        if (active_) {
            active_->raise();
            active_->activateWindow();
        }
    }
    // Also emitted at the first login, when no window was hidden.
    emit unlocked();
    // Must come before the timer is started, because the first call sets limit_. The input stamp
    // is then renewed, so time spent locked does not count as idle.
    arm();
    lastInput_ = Now();
    startIdleTimer(limit_);
}

void TNotebookLock::startIdleTimer(std::chrono::milliseconds wait)
{
    // With a limit of 600 s and 598 s already idle, the wait is 2 s; with 100 s idle it is cut to
    // 5 s.
    if (limit_.count() > 0)
        IdleTimer->start(std::min(wait, RecheckInterval));
}

void TNotebookLock::Lock()
{
    if (!armed_ || locked_)
        return;
    // Set before any signal goes out, so a second trigger arriving from a listener returns at the
    // check above.
    locked_ = true;
    IdleTimer->stop();
    emit locking();
    // Noted before the hiding starts, since hiding the windows changes which one is active.
    active_ = QApplication::activeWindow();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        // A menu or a tip that was up goes as on any click elsewhere.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) {
            // Not added to the list, so Unlock() does not bring it back.
            w->hide();
            continue;
        }
        hidden_.append(w);
    }
    // Only the first window moves; the others keep their order: A, main, B becomes main, A, B.
    std::stable_partition(hidden_.begin(), hidden_.end(),
                          [this](const QPointer<QWidget> &w) { return w == first_; });
    for (const QPointer<QWidget> &w : hidden_)
        w->hide();
    // The password is asked for now, over no other window of the program.
    emit windowsHidden();
    emit locked();
}

void TNotebookLock::arm()
{
    if (armed_)
        return;
    // Never reset, so the filter and the D-Bus connections are made once, and limit_ keeps the
    // value it got at the first login.
    armed_ = true;
    limit_ = g_idleLimit;
    qApp->installEventFilter(this);
    listenToDesktop();
}

bool TNotebookLock::eventFilter(QObject *watched, QEvent *event)
{
    // Only the time is stored; the timer is not restarted for each key or mouse move, but works
    // out the remaining wait when it fires.
    if (isInput(event->type()))
        lastInput_ = Now();
    // The base class returns false, so the event goes on to its receiver.
    return QObject::eventFilter(watched, event);
}

void TNotebookLock::IdleTimerTimeout()
{
    // Needed because PrepareForSleep() also calls this on waking, when the notebook may be locked
    // already or have no idle limit.
    if (locked_ || limit_.count() <= 0)
        return;
    const std::chrono::milliseconds idle = Now() - lastInput_;
    if (idle >= limit_)
        Lock();
    else
        startIdleTimer(limit_ - idle);
}

void TNotebookLock::ScreenSaverActiveChanged(bool active)
{
    Guarded([&] {
        // The end of the screen saver is ignored: only the password brings the windows back.
        if (active)
            Lock();
    });
}

void TNotebookLock::SessionLockRequested()
{
    Guarded([&] { Lock(); });
}

void TNotebookLock::PrepareForSleep(bool sleeping)
{
    // Locked before the machine sleeps, or, should the signal come only as
    // it wakes, before anyone sees the windows. Waking, the idle time is
    // looked at at once: it may have passed the limit while asleep.
    Guarded([&] {
        if (sleeping)
            Lock();
        else
            IdleTimerTimeout();
    });
}

void TNotebookLock::listenToDesktop()
{
    // A desktop without these services, or without a session bus at all,
    // leaves only the idle lock; nothing is said about it.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // From whichever program speaks for the screen saver: no sender is
        // named.
        for (const QString &screenSaver : {QStringLiteral("org.freedesktop.ScreenSaver"),
                                           QStringLiteral("org.gnome.ScreenSaver")})
            session.connect(QString(), QString(), screenSaver, QStringLiteral("ActiveChanged"),
                            this, SLOT(ScreenSaverActiveChanged(bool)));
    }
    listenToLogind(false);
}

void TNotebookLock::listenToLogind(bool byEnvironment)
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    // Connected on the first pass only, so that the retry by environment does not subscribe a
    // second time.
    if (!byEnvironment)
        system.connect(Logind, LogindPath, LogindManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(PrepareForSleep(bool)));
    // The session this process runs in; failing that, the one the
    // environment names.
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (byEnvironment && sessionId.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        Logind, LogindPath, LogindManager,
        byEnvironment ? QStringLiteral("GetSession") : QStringLiteral("GetSessionByPID"));
    // The D-Bus argument types must match the method: a string for the session id, an unsigned
    // 32-bit number for the process id, which Qt returns as 64-bit.
    if (byEnvironment)
        call << sessionId;
    else
        call << quint32(QCoreApplication::applicationPid());
    // Asked without waiting, so that the windows stay responsive whatever
    // the bus does.
    auto *watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
    // The watcher is a child of this object, so no reply is handled after the lock is gone. A
    // failed lookup by process id is retried once by environment; a failure there ends the search,
    // leaving the other triggers working.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, byEnvironment](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (!reply.isError())
                    listenToLogindSession(reply.value().path());
                else if (!byEnvironment)
                    listenToLogind(true);
            });
}

void TNotebookLock::listenToLogindSession(const QString &path)
{
    // Bound to this one session's path, so the locking of another user's session is not heard.
    QDBusConnection::systemBus().connect(Logind, path, LogindSession, QStringLiteral("Lock"), this,
                                         SLOT(SessionLockRequested()));
}
