#include "Notebook.h"

#include "Globals.h"
#include "NotebookLock.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WaitCursor.h"
#include "lockbox_config.h"
#include "notebook/PasswordChoice.h"
#include "platform/Cp936.h"
#include "platform/Guard.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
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
    auto *form = new TMainForm(nullptr, TMainForm::EntriesRead::BehindLogin);
    form->SetNotebookLock(notebook->lock_);
    // The notebook ends with its main window: the program's end.
    connect(form, &QObject::destroyed, notebook, &QObject::deleteLater);
    // Sealed again under another password on another computer: the lock
    // asks for it, and the login reads the file anew.
    connect(form->Entries(), &TLockboxList::passwordChangedOnDisk, notebook->lock_,
            &TNotebookLock::Lock, Qt::QueuedConnection);
    // Conflict copies a sync tool left while the notebook was closed are
    // offered once it is open.
    connect(notebook, &TNotebook::opened, form, [form = QPointer<TMainForm>(form)] {
        form->RememberCopiesAtOpen();
        QTimer::singleShot(0, form, [form] {
            if (form)
                Guarded([&] { form->OfferConflictCopies(); });
        });
    });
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

void TNotebook::HelpClosed()
{
    // Without a login the hidden main window would leave the program running
    // with no window at all.
    if (MainForm && !MainForm->isVisible())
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

void TNotebook::refuse(const QPointer<TLoginForm> &login, const QString &typed, const QString &why)
{
    // The box is owned by no window: the login window may be closed, or
    // given another try, while it is up.
    ShowMessageBox(why, QStringLiteral("警告"), MessageIcon::Warning);
    if (login)
        login->PasswordRefused(typed);
}

void TNotebook::PasswordTyped(TLoginForm *login, const QString &typed)
{
    if (worker_)
        return;
    // Settings that could not be read accept no password at all, and the
    // owner is told why rather than that the password is wrong. A text that
    // code page 936 cannot hold matches nothing.
    std::optional<QByteArray> bytes = cp936::Encode(typed);
    const QPointer<TLoginForm> from(login);
    if (!ConfigRecordSound) {
        login->TellSettingsUnreadable();
        if (from)
            from->PasswordRefused(typed);
        return;
    }
    TLockboxList *entries = MainForm ? MainForm->Entries() : nullptr;
    if (!entries || !entries->IsSealed()) {
        // A master password changed on another computer is the one that
        // opens the notebook now. A config.ini that cannot be read now
        // leaves the one read last to check against.
        try {
            RefreshConfigRecord();
        } catch (const EInOutError &) {
        }
        const bool right =
            bytes && settings::PasswordMatches(ConfigRecord.MasterPassword.Text(), *bytes);
        if (bytes)
            wipe(*bytes);
        if (!right) {
            refuse(from, typed, WrongPasswordText);
            return;
        }
        // The main window first: a login window closed over no window of
        // the program ends it.
        passwordRight();
        login->close();
        return;
    }
    if (!bytes) {
        refuse(from, typed, WrongPasswordText);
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
        refuse(login, typed, WrongPasswordText);
        return;
    }
    if (opened.status != sealed::Status::Opened) {
        // Nothing is written: the file stays for the owner, or a backup, to
        // put right.
        refuse(login, typed, TLockboxList::SealedDamagedText(SealedFilePath()));
        return;
    }
    if (!MainForm)
        return;
    // A crash while the sealed form was turned on may have left the entries
    // in the clear beside it.
    const sealedform::Leftover leftover =
        sealedform::CleanUpAfterOpen(DataDirPath(), opened.payload);
    MainForm->Entries()->OpenSealed(std::move(opened.key), opened.payload);
    const bool firstOpening = !everOpened_;
    passwordRight();
    if (login)
        login->close();
    // A folder that cannot be written, told once, at the first login, as a
    // write-protected vault is told at start-up.
    if (firstOpening && MainForm && MainForm->Entries()->ReadOnly())
        ShowMessageBox(MainForm->Entries()->ReadOnlyNotice(), QStringLiteral("警告"),
                       MessageIcon::Warning);
    if (leftover == sealedform::Leftover::Differs)
        ShowMessageBox(LeftoverText(LockboxFilePath()), QStringLiteral("警告"),
                       MessageIcon::Warning);
}

QString TNotebook::LeftoverText(const QString &path)
{
    return QStringLiteral("数据文件夹里还有一个明文的密码箱文件，它和加密保存的记录不同，"
                          "程序没有删除它：\n%1\n请确认其中的记录后自行处理！！！")
        .arg(path);
}

namespace
{
// The data files are opened again as the notebook's form now says.
void reopenSettings()
{
    settings::OpenOrCreate(ConfigFile, ConfigFilePath(), ConfigRecord,
                           QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));
}

void closeQuietly(UntypedRecordFile &file)
{
    if (!file.IsOpen())
        return;
    try {
        file.Close();
    } catch (const EInOutError &) {
    }
}

void tellOutcome(const sealedform::Outcome &outcome, bool turningOn)
{
    ShowMessageBox(sealedform::OutcomeText(outcome, turningOn), QStringLiteral("警告"),
                   MessageIcon::Warning);
}
} // namespace

bool TNotebook::Seal(const QByteArray &password)
{
    if (!MainForm)
        return false;
    TLockboxList *entries = MainForm->Entries();
    if (entries->IsSealed())
        return true;
    if (entries->ReadOnly()) {
        ShowMessageBox(entries->ReadOnlyNotice(), QStringLiteral("警告"), MessageIcon::Warning);
        return false;
    }
    if (settings::PasswordMatches(ConfigRecord.MasterPassword.Text(),
                                  QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD))) {
        ShowMessageBox(InitialPasswordText, QStringLiteral("提示"), MessageIcon::None);
        return false;
    }
    if (!settings::PasswordMatches(ConfigRecord.MasterPassword.Text(), password)) {
        ShowMessageBox(WrongPasswordText, QStringLiteral("警告"), MessageIcon::Warning);
        return false;
    }
    // Sealed, the entries are only as safe as the password: an empty one is
    // refused, a weak one asked about.
    if (const QString refusal = notebook::SealingRefusal(password); !refusal.isEmpty()) {
        ShowMessageBox(refusal, QStringLiteral("警告"), MessageIcon::Warning);
        return false;
    }
    if (const QString weak = notebook::WeakPasswordWarning(cp936::Decode(password));
        !weak.isEmpty() && !AskQuestion(weak, QStringLiteral("警告")))
        return false;
    TWaitCursor busy;
    const sealed::KdfParams params = SealingCost();
    closeQuietly(ConfigFile);
    closeQuietly(LockboxFile);
    const sealedform::Outcome outcome =
        sealedform::TurnOn(DataDirPath(), password, ConfigRecord, params);
    const bool sealed = outcome.result == sealedform::Result::Done ||
                        outcome.result == sealedform::Result::DoneOldFileLeft;
    if (!sealed) {
        // The legacy pair is as it was: opened again as start-up opens it.
        reopenSettings();
        vault::OpenOrCreate(LockboxFile, LockboxFilePath());
        busy.Restore();
        tellOutcome(outcome, true);
        return false;
    }
    // The list takes the sealed form before anything that may fail: from
    // here on no change may go to LockboxF.qxe, which config.ini no longer
    // names.
    entries->UseSealed(SealedFilePath());
    reopenSettings();
    sealed::Opened opened = sealed::Open(SealedFilePath(), password);
    if (opened.status != sealed::Status::Opened) {
        busy.Restore();
        ShowMessageBox(TLockboxList::SealedDamagedText(SealedFilePath()), QStringLiteral("警告"),
                       MessageIcon::Warning);
        entries->UseSealed(SealedFilePath());
        entries->Wipe();
        return true;
    }
    entries->UseSealed(SealedFilePath());
    entries->OpenSealed(std::move(opened.key), opened.payload);
    busy.Restore();
    if (outcome.result == sealedform::Result::DoneOldFileLeft)
        tellOutcome(outcome, true);
    return true;
}

bool TNotebook::Unseal(const QByteArray &password)
{
    if (!MainForm)
        return false;
    TLockboxList *entries = MainForm->Entries();
    if (!entries->IsSealed())
        return true;
    // A list that may not be changed is not the notebook's whole truth:
    // writing it out as LockboxF.qxe could lose entries.
    if (entries->ReadOnly()) {
        ShowMessageBox(entries->ReadOnlyNotice(), QStringLiteral("警告"), MessageIcon::Warning);
        return false;
    }
    // What another computer sealed since is unsealed too, not lost.
    entries->CatchUp();
    TWaitCursor busy;
    if (!entries->SealedPasswordMatches(password)) {
        busy.Restore();
        ShowMessageBox(WrongPasswordText, QStringLiteral("警告"), MessageIcon::Warning);
        return false;
    }
    const QByteArrayView bytes = entries->Bytes();
    sealed::SecretBuffer payload(std::size_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), payload.data());
    closeQuietly(ConfigFile);
    const sealedform::Outcome outcome =
        sealedform::TurnOff(DataDirPath(), payload, password, ConfigRecord);
    payload.clear();
    reopenSettings();
    const bool unsealed = outcome.result == sealedform::Result::Done ||
                          outcome.result == sealedform::Result::DoneOldFileLeft;
    if (!unsealed) {
        busy.Restore();
        tellOutcome(outcome, false);
        return false;
    }
    // config.ini names LockboxF.qxe now: the list turns to it, and should
    // the file not open, the list may not be changed.
    entries->UseLegacy();
    try {
        vault::OpenOrCreate(LockboxFile, LockboxFilePath());
    } catch (const EInOutError &failure) {
        busy.Restore();
        entries->TellNotOpened(failure);
    }
    entries->Opened();
    busy.Restore();
    if (outcome.result == sealedform::Result::DoneOldFileLeft)
        tellOutcome(outcome, false);
    return true;
}

namespace
{
std::function<sealed::KdfParams()> g_sealingCost;
}

void TNotebook::SetSealingCost(std::function<sealed::KdfParams()> cost)
{
    g_sealingCost = std::move(cost);
}

sealed::KdfParams TNotebook::SealingCost()
{
    return g_sealingCost ? g_sealingCost() : sealed::Calibrate();
}

void TNotebook::passwordRight()
{
    lock_->Unlock();
    if (MainForm)
        MainForm->Entries()->FinishReading();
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
