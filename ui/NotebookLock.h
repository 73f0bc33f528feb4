#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>

class QTimer;
class QWidget;

// Locks the notebook when the user is away: when the desktop session locks,
// and after a time without keyboard or mouse input to any of the program's
// windows. Locking hides every window of the program and asks for the master
// password again; the right password shows the same windows as before.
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
    // Hides every window of the program and opens a new login window. Does
    // nothing before the first login and while locked.
    void Lock();
    bool IsLocked() const { return locked_; }
    // The windows hidden by the lock, to be shown again after it.
    QList<QWidget *> HiddenWindows() const;

    // How long without input locks the notebook; zero never. Read when the
    // user logs in. Test seam; the build setting LOCKBOX_LOCK_MINUTES unless
    // set.
    static void SetIdleLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds IdleLimit();
    static std::chrono::milliseconds DefaultIdleLimit();

signals:
    // Before the windows are hidden.
    void locking();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // Qt D-Bus delivers signals of the bus to slots named by their
    // signature only, so these two are slots.
    void ScreenSaverActiveChanged(bool active);
    void SessionLockRequested();

private:
    void arm();
    void listenToDesktop();
    void listenToLogind(bool byEnvironment);
    void listenToLogindSession(const QString &path);
    void IdleTimerTimeout();

    QTimer *IdleTimer;
    QElapsedTimer sinceInput_;
    std::chrono::milliseconds limit_{0};
    bool armed_ = false;
    bool locked_ = false;
    QList<QPointer<QWidget>> hidden_;
    QPointer<QWidget> active_;
};
