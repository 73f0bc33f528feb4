#include "Notebook.h"

#include "Globals.h"
#include "NotebookLock.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "platform/Cp936.h"
#include "platform/Guard.h"
#include "store/Sealed.h"
#include "store/Settings.h"

#include <QThread>
#include <QTimer>

#include <sodium.h>

#include <exception>

QPointer<TNotebook> Notebook;

// What the worker thread found for one typed password.
struct TNotebook::Check {
    sealed::Opened opened;
    std::exception_ptr failure;
};

namespace
{
// Zeroes a byte string this program holds the only copy of.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}
} // namespace

TNotebook::TNotebook(QObject *parent) : QObject(parent)
{
    Notebook = this;
    lock_ = new TNotebookLock(this);
    connect(lock_, &TNotebookLock::locking, this, &TNotebook::locking);
    connect(lock_, &TNotebookLock::windowsHidden, this, &TNotebook::openLogin);
}

TNotebook::~TNotebook()
{
    // A derivation under way finishes before its result's home goes.
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

TNotebook *TNotebook::Start()
{
    auto *notebook = new TNotebook();
    auto *form = new TMainForm();
    form->SetNotebookLock(notebook->lock_);
    // The notebook ends with its main window: the program's end.
    connect(form, &QObject::destroyed, notebook, &QObject::deleteLater);
    form->StartGate();
    return notebook;
}

void TNotebook::Gate()
{
    // Settings that could not be read leave the notebook locked: the login
    // then accepts no password.
    if (ConfigRecordSound && ConfigRecord.ShowHelp == 1) {
        HelpForm = new THelpForm();
        HelpForm->show();
        return;
    }
    openLogin();
    if (!ConfigRecordSound && LoginForm)
        LoginForm->TellSettingsUnreadable();
}

void TNotebook::HelpDone()
{
    openLogin();
}

void TNotebook::openLogin()
{
    LoginForm = new TLoginForm();
    LoginForm->show();
}

void TNotebook::LoginClosed()
{
    // Closed before a successful login: the program ends, and with it every
    // window, those the lock hid too.
    if (MainForm && !MainForm->isVisible())
        MainForm->close();
}

void TNotebook::PasswordTyped(TLoginForm *login, const QString &typed)
{
    if (worker_)
        return;
    // Settings that could not be read accept no password at all, and the
    // owner is told why rather than that the password is wrong. A text that
    // code page 936 cannot hold matches nothing.
    std::optional<QByteArray> bytes = cp936::Encode(typed);
    if (!ConfigRecordSound) {
        login->TellSettingsUnreadable();
        login->PasswordRefused(typed);
        return;
    }
    TLockboxList *entries = MainForm ? MainForm->Entries() : nullptr;
    if (!entries || !entries->IsSealed()) {
        const bool right =
            bytes && settings::PasswordMatches(ConfigRecord.MasterPassword.Text(), *bytes);
        if (bytes)
            wipe(*bytes);
        if (!right) {
            const QPointer<TLoginForm> self(login);
            ShowMessageBox(WrongPasswordText, QStringLiteral("警告"), MessageIcon::Warning);
            if (self)
                self->PasswordRefused(typed);
            return;
        }
        // The main window first: a login window closed over no window of
        // the program ends it.
        passwordRight();
        login->close();
        return;
    }
    if (!bytes) {
        const QPointer<TLoginForm> self(login);
        ShowMessageBox(WrongPasswordText, QStringLiteral("警告"), MessageIcon::Warning);
        if (self)
            self->PasswordRefused(typed);
        return;
    }
    // The key takes about half a second to derive: on a worker thread, so
    // that the windows stay responsive.
    login->SetChecking(true);
    check_ = std::make_unique<Check>();
    Check *check = check_.get();
    worker_ = QThread::create([check, path = SealedFilePath(), password = *bytes]() mutable {
        try {
            check->opened = sealed::Open(path, password);
        } catch (...) {
            check->failure = std::current_exception();
        }
        wipe(password);
    });
    wipe(*bytes);
    const QPointer<TLoginForm> from(login);
    connect(worker_, &QThread::finished, this,
            [this, from, typed] { Guarded([&] { sealedChecked(from, typed); }); });
    worker_->start();
}

void TNotebook::sealedChecked(QPointer<TLoginForm> login, const QString &typed)
{
    worker_->deleteLater();
    worker_ = nullptr;
    const std::unique_ptr<Check> check = std::move(check_);
    if (login)
        login->SetChecking(false);
    if (check->failure) {
        if (login)
            login->PasswordRefused(typed);
        std::rethrow_exception(check->failure);
    }
    sealed::Opened &opened = check->opened;
    if (opened.status == sealed::Status::WrongPassword) {
        ShowMessageBox(WrongPasswordText, QStringLiteral("警告"), MessageIcon::Warning);
        if (login)
            login->PasswordRefused(typed);
        return;
    }
    if (opened.status != sealed::Status::Opened) {
        // Nothing is written: the file stays for the owner, or a backup, to
        // put right.
        ShowMessageBox(TLockboxList::SealedDamagedText(SealedFilePath()), QStringLiteral("警告"),
                       MessageIcon::Warning);
        if (login)
            login->PasswordRefused(typed);
        return;
    }
    if (!MainForm)
        return;
    MainForm->Entries()->OpenSealed(std::move(opened.key), opened.payload);
    passwordRight();
    if (login)
        login->close();
}

void TNotebook::passwordRight()
{
    lock_->Unlock();
    if (MainForm && !MainForm->isVisible())
        MainForm->show();
    everOpened_ = true;
    emit opened();
}

void TNotebook::locking()
{
    // Locked means gone from memory: a sealed notebook's entries and key are
    // zeroed now, and read again at the next login.
    if (MainForm)
        MainForm->Entries()->Wipe();
}
