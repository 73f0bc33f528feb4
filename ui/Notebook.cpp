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

#include <QScopeGuard>
#include <QTimer>

#include <sodium.h>

#include <exception>
#include <mutex>
#include <thread>

QPointer<TNotebook> Notebook;

// One typed password being checked: shared by the notebook and the thread
// that derives its key, which outlives the notebook when the program ends
// while it runs.
struct TNotebook::Check {
    // Guards `notebook`: the thread tells the notebook only while it is
    // there.
    std::mutex mutex;
    TNotebook *notebook = nullptr;
    // Set by the thread before it tells.
    sealed::Opened opened;
    std::exception_ptr failure;
    // The login window it was typed into, and the text, read by the main
    // thread only.
    QPointer<TLoginForm> login;
    QString typed;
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

// Zeroes a text once this is its last copy: a typed password, when the
// login window no longer holds it.
void wipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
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
    // A derivation under way is not waited for: the program ends now, its
    // data folder free for the next copy, and the thread goes with the
    // process. It finds nobody to tell.
    if (check_) {
        const std::lock_guard<std::mutex> hold(check_->mutex);
        check_->notebook = nullptr;
    }
}

TNotebook *TNotebook::Start()
{
    auto *notebook = new TNotebook();
    auto *form = new TMainForm(nullptr, TMainForm::EntriesRead::BehindLogin);
    form->SetNotebookLock(notebook->lock_);
    // The entries are wiped after the windows have let go of what they show
    // of them (the password check, an edit under way, the selection), as
    // at the lock of the legacy form: a check left after the wipe would
    // filter zeroed rows and drop them.
    disconnect(notebook->lock_, &TNotebookLock::locking, notebook, &TNotebook::locking);
    connect(notebook->lock_, &TNotebookLock::locking, notebook, &TNotebook::locking);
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
        afterFirstPaint(HelpForm);
        return;
    }
    openLogin();
    afterFirstPaint(LoginForm);
    if (!ConfigRecordSound && LoginForm)
        LoginForm->TellSettingsUnreadable();
}

namespace
{
// Runs `then` from the event loop once `window` has been painted the first
// time; never when the window goes first.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, std::function<void()> then)
        : QObject(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(then_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> then_;
};
} // namespace

void TNotebook::afterFirstPaint(QWidget *window)
{
    // The entries are needed only after the login: read on a worker thread
    // once the first window is on the screen, so that reading them does not
    // hold it up. So is the windows' icon, which the first window gets then.
    if (window)
        new AfterFirstPaint(window, [] {
            ShowProgramIcon();
            if (MainForm)
                MainForm->Entries()->StartReading();
        });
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
    if (check_)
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
        bool sealedKept = false;
        if (right && entries) {
            // What a seal or an unseal of this computer that was interrupted
            // left of the sealed form: removed; any other is kept and told;
            // never in the way of the login.
            TWaitCursor busy;
            sealedform::CleanUpLegacy(DataDirPath(), *bytes, &sealedKept);
        }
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
        if (sealedKept)
            ShowMessageBox(sealedform::BothFormsText(DataDirPath(), sealedform::Form::Legacy),
                           QStringLiteral("警告"), MessageIcon::Warning);
        return;
    }
    if (!bytes) {
        refuse(from, typed, WrongPasswordText);
        return;
    }
    // The key takes a second or so to derive: on a thread of its own, so
    // that the windows stay responsive, and so that closing the login window
    // meanwhile ends the program at once (the thread is not waited for).
    login->SetChecking(true);
    auto check = std::make_shared<Check>();
    check->notebook = this;
    check->login = from;
    check->typed = typed;
    check_ = check;
    std::thread([check, path = SealedFilePath(), password = *bytes]() mutable {
        try {
            check->opened = sealed::Open(path, password);
        } catch (...) {
            check->failure = std::current_exception();
        }
        wipe(password);
        const std::lock_guard<std::mutex> hold(check->mutex);
        if (check->notebook)
            QMetaObject::invokeMethod(
                check->notebook,
                [notebook = check->notebook, check] {
                    Guarded([&] { notebook->sealedChecked(check); });
                },
                Qt::QueuedConnection);
    }).detach();
    wipe(*bytes);
}

QString TNotebook::SealedUnreadableText(const QString &path, const EInOutError &failure)
{
    if (failure.ErrorCode() == io::FileNotFound)
        return QStringLiteral("找不到加密的密码箱文件：\n%1\n它可能被移走或删除了。"
                              "程序没有改动任何文件；请把它放回数据文件夹后再登录。")
            .arg(path);
    return QStringLiteral("无法读取加密的密码箱文件（%2）：\n%1\n程序没有改动任何文件。")
        .arg(path, failure.DisplayText());
}

void TNotebook::sealedChecked(const std::shared_ptr<Check> &check)
{
    if (check_ != check)
        return;
    check_.reset();
    const QPointer<TLoginForm> login = check->login;
    // The login window's own copy goes with its field, cleared or closed
    // below; this one is wiped once it is the last.
    const auto forget = qScopeGuard([&] { wipe(check->typed); });
    const QString &typed = check->typed;
    if (login)
        login->SetChecking(false);
    if (check->failure) {
        try {
            std::rethrow_exception(check->failure);
        } catch (const EInOutError &failure) {
            refuse(login, typed, SealedUnreadableText(SealedFilePath(), failure));
            return;
        } catch (...) {
            if (login)
                login->PasswordRefused(typed);
            throw;
        }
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
    // A crash while the sealed form was turned on, or a seal that could not
    // remove the plain copy, may have left the entries in the clear beside
    // it. Whatever stays is told, and the login goes on.
    QString leftoverText;
    try {
        std::optional<EInOutError> why;
        switch (sealedform::CleanUpAfterOpen(DataDirPath(), opened.payload, &why)) {
        case sealedform::Leftover::Differs:
            leftoverText = LeftoverText(LockboxFilePath());
            break;
        case sealedform::Leftover::PlainCopyLeft:
            leftoverText = sealedform::PlainCopyLeftText(LockboxFilePath(),
                                                         why ? why->DisplayText() : QString());
            break;
        case sealedform::Leftover::Kept:
            leftoverText = sealedform::BothFormsText(DataDirPath(), sealedform::Form::Sealed);
            break;
        case sealedform::Leftover::None:
        case sealedform::Leftover::Removed:
            break;
        }
    } catch (const EInOutError &failure) {
        leftoverText = QStringLiteral("数据文件夹里未加密的密码箱文件无法读取或删除（%2）：\n%1\n"
                                      "请自行处理！！！")
                           .arg(LockboxFilePath(), failure.DisplayText());
    }
    MainForm->Entries()->OpenSealed(opened);
    const bool firstOpening = !everOpened_;
    passwordRight();
    if (login)
        login->close();
    // A folder that cannot be written, told once, at the first login, as a
    // write-protected vault is told at start-up.
    if (firstOpening && MainForm && MainForm->Entries()->ReadOnly())
        ShowMessageBox(MainForm->Entries()->ReadOnlyNotice(), QStringLiteral("警告"),
                       MessageIcon::Warning);
    if (!leftoverText.isEmpty())
        ShowMessageBox(leftoverText, QStringLiteral("警告"), MessageIcon::Warning);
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
    entries->OpenSealed(opened);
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
