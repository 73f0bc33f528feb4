#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace sealed
{
struct KdfParams;
}

class EInOutError;
class QString;
class TLoginForm;
class TNotebookLock;

// The life of the notebook, below the windows: the start-up gate, the login,
// opening the entries, the lock and the unlock, and the end. The windows call
// it and listen to it; no window opens the login window or calls into the
// main window for any of these.
//
// A sealed notebook (LockboxF.sealed) is opened only by the right password:
// the key is derived from it on a worker thread, and the entries are read
// after the login. A lock wipes them and the key; the next login reads them
// again.
class TNotebook : public QObject
{
    Q_OBJECT
public:
    // Makes the notebook and its main window (hidden; its start-up opens the
    // files), and runs the gate once the event loop runs: the help window on
    // a first start, otherwise the login. The notebook ends with its main
    // window.
    static TNotebook *Start();
    ~TNotebook() override;

    TNotebookLock *Lock() const { return lock_; }

    // The gate: the help window or the login window.
    void Gate();
    // The help window is done: on to the login.
    void HelpDone();
    // The help window was closed by its frame: on to the login too, unless
    // the program is ending (its main window showing or gone).
    void HelpClosed();
    // The login window was closed before a successful login: the program
    // ends, whatever the lock hid.
    void LoginClosed();
    // The password typed into `login`. Right: the notebook opens, or the
    // windows the lock hid come back. Wrong: the login says so. For a sealed
    // notebook the check takes a moment on a worker thread; the login window
    // shows that it is busy meanwhile.
    void PasswordTyped(TLoginForm *login, const QString &typed);
    bool IsChecking() const { return check_ != nullptr; }

    // Turns the sealed form on ("加密保存…"): `password` (code page 936
    // bytes) must be the master password, and not the initial one. True
    // once the notebook is sealed; otherwise the user has been told why, and
    // the legacy pair is as it was.
    bool Seal(const QByteArray &password);
    // Turns it off ("取消加密保存…"): the entries go back to LockboxF.qxe and
    // the master password to config.ini. True once done.
    bool Unseal(const QByteArray &password);

    static inline const QString InitialPasswordText = QStringLiteral(
        "主密码还是初始密码，帮助窗口里谁都看得到！！！请先在“修改密码”中修改主密码，再加密保存。");
    // A LockboxF.qxe left beside a sealed notebook that does not hold its
    // entries: it may be someone's notebook, so it is left alone.
    static QString LeftoverText(const QString &path);

    static inline const QString WrongPasswordText = QStringLiteral("啊哦！密码错误！！！");
    // The sealed file could not be read at the login (a missing one is
    // named as such).
    static QString SealedUnreadableText(const QString &path, const EInOutError &failure);

    // The cost of the key derivation for a notebook sealed from now on:
    // calibrated on this machine unless set. Test seam.
    static void SetSealingCost(std::function<sealed::KdfParams()> cost);
    static sealed::KdfParams SealingCost();

signals:
    // The right password was typed and the entries are there.
    void opened();

private:
    explicit TNotebook(QObject *parent = nullptr);
    void openLogin();
    void afterFirstPaint(QWidget *window);
    void passwordRight();
    // Tells why the password `typed` opened nothing, then readies the login
    // window for the next try.
    void refuse(const QPointer<TLoginForm> &login, const QString &typed, const QString &why);
    void locking();
    struct Check;
    void sealedChecked(const std::shared_ptr<Check> &check);

    TNotebookLock *lock_;
    bool everOpened_ = false;
    // The password being checked; null when none is.
    std::shared_ptr<Check> check_;
};

// The notebook of this run; null before Start() and after the end.
extern QPointer<TNotebook> Notebook;
