#pragma once
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QWidget;

// Locks the notebook when the user is away: when the desktop session locks,
// when the machine goes to sleep, and after a time without keyboard or mouse
// input to any of the program's windows, time asleep included. Locking hides
// every window of the program, message boxes that are up among them, and asks
// for the master password again; the right password shows the same windows
// as before. Locking writes nothing and waits for nothing: what is being
// typed anywhere stays as typed, unsaved, until the windows come back.
//
// Nothing is watched before the first login: there is nothing to lock yet,
// and start-up stays as quick as it was.
class TNotebookLock : public QObject
{
    Q_OBJECT
public:
    explicit TNotebookLock(QObject *parent = nullptr);
    ~TNotebookLock() override;

    // The user has typed the right master password: shows the windows the
    // lock hid, and from the first login on, watches for idle time and for
    // the desktop's lock.
    void Unlock();
    // Hides every window of the program; whoever listens to windowsHidden()
    // asks for the password. Does nothing before the first login and while
    // locked. Returns without waiting for anything: whoever listens to
    // locking() must neither write nor show a box.
    void Lock();
    // The window shown first again after a lock, so that the others come up
    // over it as they were: the main window.
    void SetFirstWindow(QWidget *window) { first_ = window; }
    bool IsLocked() const { return locked_; }
    // The windows hidden by the lock, to be shown again after it.
    QList<QWidget *> HiddenWindows() const;

    // How long without input locks the notebook; zero never. Read when the
    // user logs in. Test seam; DefaultIdleLimit() as it was at start-up
    // unless set.
    static void SetIdleLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds IdleLimit();
    // The environment's LOCKBOX_LOCK_MINUTES when it holds a number of
    // minutes LockMinutes() takes, else the build setting of that name. An
    // unusable value is said on standard error.
    static std::chrono::milliseconds DefaultIdleLimit();
    // The minutes a LOCKBOX_LOCK_MINUTES value asks for: a whole number from 0
    // (never) to MaxLockMinutes in ASCII digits, nothing else; nothing when it
    // is anything else.
    static std::optional<std::chrono::minutes> LockMinutes(QByteArrayView value);
    // The build setting's bound too: some 24 days.
    static constexpr int MaxLockMinutes = 35000;

    // The clock idle time is counted on: the time since the machine started,
    // which goes on while it sleeps (CLOCK_BOOTTIME). Test seam; nullptr
    // restores the boot clock.
    using Clock = std::function<std::chrono::milliseconds()>;
    static void SetClock(Clock clock);
    static std::chrono::milliseconds Now();
    // The idle time is looked at again at least this often: the program's
    // timers stand still while the machine sleeps, so a sleep logind does not
    // announce is seen at the next look after it.
    static constexpr std::chrono::milliseconds RecheckInterval{5000};

signals:
    // Before the windows are hidden.
    void locking();
    // Every window is hidden: the password is to be asked for.
    void windowsHidden();
    // Once they are, and the login window is up: what may take a moment
    // waits until then.
    void locked();
    // After the windows the lock hid are shown again.
    void unlocked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // Qt D-Bus delivers signals of the bus to slots named by their
    // signature only, so these two are slots.
    void ScreenSaverActiveChanged(bool active);
    void SessionLockRequested();
    void PrepareForSleep(bool sleeping);

private:
    void arm();
    void listenToDesktop();
    void listenToLogind(bool byEnvironment);
    void listenToLogindSession(const QString &path);
    void IdleTimerTimeout();
    void startIdleTimer(std::chrono::milliseconds wait);

    QTimer *IdleTimer;
    // On the clock of Now().
    std::chrono::milliseconds lastInput_{0};
    std::chrono::milliseconds limit_{0};
    bool armed_ = false;
    bool locked_ = false;
    QList<QPointer<QWidget>> hidden_;
    QPointer<QWidget> active_;
    QPointer<QWidget> first_;
};
