#pragma once
#include <QObject>
#include <QPointer>

#include <memory>

namespace notebook
{
class Session;
struct Opening;
struct Outcome;
} // namespace notebook

class QString;
class QWidget;
class TLoginForm;
class TMainForm;
class TNotebookLock;

// The gate that routes the program's windows through the notebook's life:
// the help window or the login window at start-up, the login window again
// after the lock, and the end of the program when the login is closed. The
// notebook's life itself (opening it, the login, the lock, sealing and
// unsealing) is its session's (notebook/Session.h); the gate hands it what
// the windows signal, and shows what it answers. The windows only signal and
// listen: no window opens the login window or calls into the main window for
// any of these.
class TWindowGate : public QObject
{
    Q_OBJECT
public:
    // Makes the gate and its main window (hidden; its start-up opens the
    // files), and runs the gate once the event loop runs: the help window on
    // a first start, otherwise the login. The gate ends with its main window.
    static TWindowGate *Start();
    ~TWindowGate() override;

    TNotebookLock *Lock() const { return lock_; }
    // A sealed notebook's password is being checked.
    bool IsChecking() const;

    // Turns the sealed form on ("加密保存…"): `password` (code page 936
    // bytes) must be the master password, and not the initial one. True
    // once the notebook is sealed; otherwise the user has been told why, and
    // the legacy pair is as it was.
    bool Seal(const QByteArray &password);
    // Turns it off ("取消加密保存…"): the entries go back to LockboxF.qxe and
    // the master password to config.ini. True once done.
    bool Unseal(const QByteArray &password);

    // Shows what a step of the session told, in order; a step that failed
    // part way ends the command (CommandEnded) once told. True when done.
    static bool Tell(const notebook::Outcome &outcome);

signals:
    // The right password was typed and the entries are there.
    void opened();

private:
    explicit TWindowGate(QObject *parent = nullptr);
    notebook::Session *session() const;
    // The gate: the help window or the login window.
    void gate();
    void helpDone();
    // The help window was closed by its frame: on to the login too, unless
    // the program is ending (its main window showing or gone).
    void helpClosed();
    // The login window was closed before a successful login: the program
    // ends, whatever the lock hid.
    void loginClosed();
    void openLogin();
    void afterFirstPaint(QWidget *window);
    // The password `typed` into `login`. Right: the notebook opens, or the
    // windows the lock hid come back. Wrong: the login says so. For a sealed
    // notebook the check takes a moment on a worker thread; the login window
    // shows that it is busy meanwhile.
    void passwordTyped(TLoginForm *login, const QString &typed);
    // `typed` is wiped once told.
    void answered(const QPointer<TLoginForm> &login, QString &typed,
                  const notebook::Opening &opening);
    void passwordRight();
    // Tells why the password `typed` opened nothing, then readies the login
    // window for the next try.
    void refuse(const QPointer<TLoginForm> &login, const QString &typed, const QString &why);
    void locking();

    TNotebookLock *lock_;
    QPointer<TMainForm> form_;
};

// The gate of this run; null before Start() and after the end.
extern QPointer<TWindowGate> WindowGate;
