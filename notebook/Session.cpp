#include "Session.h"

#include "lockbox_config.h"

#include "notebook/FileStamp.h"
#include "notebook/PasswordChoice.h"
#include "platform/Cp936.h"
#include "platform/FileServices.h"
#include "platform/Memory.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <new>
#include <thread>

namespace notebook
{

// One typed password being checked: shared by the session and the thread
// that derives its key, which outlives the session when the program ends
// while it runs.
struct Session::Check {
    // Guards `session`: the thread tells the session only while it is there.
    std::mutex mutex;
    Session *session = nullptr;
    // Set by the thread before it tells.
    sealed::Opened opened;
    std::exception_ptr failure;
    // Read by the session's thread only.
    std::function<void(Opening)> answer;
};

namespace
{
std::function<sealed::KdfParams()> g_sealingCost;

// The busy state for as long as it lives, or until End().
class Busy
{
public:
    explicit Busy(const std::function<void(bool)> &busy) : busy_(busy)
    {
        if (busy_)
            busy_(true);
    }
    ~Busy() { End(); }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
    void End()
    {
        if (busy_ && !ended_)
            busy_(false);
        ended_ = true;
    }

private:
    const std::function<void(bool)> &busy_;
    bool ended_ = false;
};

bool turned(const sealedform::Outcome &outcome)
{
    return outcome.result == sealedform::Result::Done ||
           outcome.result == sealedform::Result::DoneOldFileLeft;
}
} // namespace

void Session::SetSealingCost(std::function<sealed::KdfParams()> cost)
{
    g_sealingCost = std::move(cost);
}

sealed::KdfParams Session::SealingCost()
{
    return g_sealingCost ? g_sealingCost() : sealed::Calibrate();
}

QString Session::LeftoverText(const QString &path)
{
    return QStringLiteral("数据文件夹里还有一个明文的密码箱文件，它和加密保存的记录不同，"
                          "程序没有删除它：\n%1\n请确认其中的记录后自行处理！！！")
        .arg(path);
}

QString Session::SealedUnreadableText(const QString &path, const EInOutError &failure)
{
    if (failure.ErrorCode() == io::FileNotFound)
        return QStringLiteral("找不到加密的密码箱文件：\n%1\n它可能被移走或删除了。"
                              "程序没有改动任何文件；请把它放回数据文件夹后再登录。")
            .arg(path);
    return QStringLiteral("无法读取加密的密码箱文件（%2）：\n%1\n程序没有改动任何文件。")
        .arg(path, failure.DisplayText());
}

Session::Session(const QString &dataDir, Files &files, QObject *parent)
    : QObject(parent), dataDir_(dataDir), files_(files),
      notebook_(std::make_unique<Notebook>(files.vault, sealedform::VaultPath(dataDir)))
{
}

Session::~Session()
{
    CancelLogin();
}

QString Session::ConfigPath() const
{
    return sealedform::ConfigPath(dataDir_);
}

QString Session::VaultPath() const
{
    return sealedform::VaultPath(dataDir_);
}

QString Session::SealedPath() const
{
    return sealedform::SealedPath(dataDir_);
}

// --- The settings.

QString Session::SettingsUnreadableText() const
{
    return files_.settingsNotCreated ? settings::NotCreatedText(ConfigPath())
                                     : settings::UnreadableText(ConfigPath());
}

bool Session::PasswordRight(const QByteArray &typed) const
{
    // Sealed, the key is derived from `typed` again; in the clear, config.ini
    // holds the password.
    if (IsSealed())
        return notebook_->SealedPasswordMatches(typed);
    return settings::PasswordMatches(files_.settings.MasterPassword.Text(), typed);
}

bool Session::HoldsInitialPassword() const
{
    // A sealed notebook keeps no password in config.ini, and was never
    // sealed under the initial one.
    return !IsSealed() && IsInitialPassword(files_.settings.MasterPassword.Text());
}

void Session::RefreshSettings()
{
    ConfigRecordFile &file = files_.config;
    if (!files_.settingsRead || !file.IsOpen())
        return;
    const QString path = ConfigPath();
    // Gone from the folder: what was read last stays the record.
    if (!fs::FileExists(path))
        return;
    try {
        if (!StillNamed(file.Descriptor(), path)) {
            closeQuietly(file);
            file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
        }
        TConfigRecord now;
        file.Seek(0);
        file.Read(now);
        files_.settings = now;
    } catch (const EInOutError &failure) {
        // Cut short by a sync tool in the middle of its write: the record
        // read last stays. Any other failure is the user's to know.
        if (failure.ErrorCode() != io::ReadBeyondEnd)
            throw;
    }
}

void Session::SaveSettings(const TConfigRecord &changed)
{
    ConfigRecordFile &file = files_.config;
    // Into the config.ini in the folder now, never one a sync tool has
    // renamed another over.
    if (file.IsOpen() && !StillNamed(file.Descriptor(), ConfigPath())) {
        closeQuietly(file);
        file.Open(ConfigPath(), UntypedRecordFile::Access::ReadWriteOrRead);
    }
    try {
        settings::Save(file, changed);
    } catch (const EInOutError &) {
        // The write may have got to the file before the failure (a failing
        // flush comes after it): the next start must not find a password
        // this run never accepted.
        try {
            settings::Save(file, files_.settings);
        } catch (const EInOutError &) {
        }
        throw;
    }
    files_.settings = changed;
}

void Session::StopShowingHelp()
{
    TConfigRecord changed = files_.settings;
    changed.ShowHelp = 0;
    SaveSettings(changed);
}

void Session::closeQuietly(UntypedRecordFile &file)
{
    if (!file.IsOpen())
        return;
    try {
        file.Close();
    } catch (const EInOutError &) {
    }
}

QList<Message> Session::CloseFiles()
{
    QList<Message> failures;
    for (UntypedRecordFile *file : {static_cast<UntypedRecordFile *>(&files_.config),
                                    static_cast<UntypedRecordFile *>(&files_.vault)}) {
        if (!file->IsOpen())
            continue;
        try {
            file->Close();
        } catch (const EInOutError &failure) {
            failures.append({Message::Tone::Failure, failure.DisplayText()});
        }
    }
    return failures;
}

void Session::reopenSettings()
{
    settings::OpenOrCreate(files_.config, ConfigPath(), files_.settings,
                           QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));
}

// --- Opening.

void Session::OpenSettings()
{
    const bool hadSettings = fs::FileExists(ConfigPath());
    newFiles_ = !hadSettings || !fs::FileExists(VaultPath());
    try {
        reopenSettings();
    } catch (const EInOutError &) {
        // A file that is there but cannot be read is not the same trouble as
        // a folder where it cannot be made; the login says which.
        files_.settingsNotCreated = !hadSettings;
        throw;
    }
    files_.settingsRead = true;
}

std::optional<EInOutError> Session::OpenEntries()
{
    // A sealed notebook is read after the login, not before.
    if (settings::IsMarkedSealed(files_.settings)) {
        notebook_->UseSealed(SealedPath());
        return std::nullopt;
    }
    try {
        vault::OpenOrCreate(files_.vault, VaultPath());
    } catch (const EInOutError &failure) {
        return failure;
    }
    return std::nullopt;
}

void Session::ReadSettings()
{
    ConfigRecordFile &file = files_.config;
    // Only read: settings the user may not write still let every command
    // run.
    file.Open(ConfigPath(), ConfigRecordFile::Access::ReadOnly);
    file.Read(files_.settings);
    file.Close();
    files_.settingsRead = true;
    if (sealedform::FormOf(files_.settings) == sealedform::Form::Sealed)
        notebook_->UseSealed(SealedPath());
}

void Session::ReadEntries()
{
    if (IsSealed())
        return;
    // A vault that does not exist yet holds no entries; it is not made here.
    if (!fs::FileExists(VaultPath()))
        return;
    // Reading only: ls, show and export work on a write-protected vault.
    files_.vault.Open(VaultPath(), LockboxRecordFile::Access::ReadOnly);
    notebook_->Load();
}

// --- The login.

Opening Session::checkInTheClear(const std::optional<QByteArray> &password)
{
    // A master password changed on another computer is the one that opens
    // the notebook now. A config.ini that cannot be read now leaves the one
    // read last to check against.
    try {
        RefreshSettings();
    } catch (const EInOutError &) {
    }
    Opening opening;
    if (!password || !PasswordRight(*password)) {
        opening.status = Opening::Status::WrongPassword;
        return opening;
    }
    {
        // What a seal or an unseal of this computer that was interrupted
        // left of the sealed form: removed; any other is kept and told;
        // never in the way of the login.
        const Busy slow(busy_);
        sealedform::CleanUpLegacy(dataDir_, &opening.otherFormKept, cleaning_);
    }
    opening.status = Opening::Status::Opened;
    opening.firstOpening = !everOpened_;
    everOpened_ = true;
    return opening;
}

Opening Session::openedSealed(sealed::Opened &opened, std::exception_ptr failure)
{
    Opening opening;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const EInOutError &e) {
            opening.status = Opening::Status::Unreadable;
            opening.failure = e;
        } catch (const std::bad_alloc &) {
            opening.status = Opening::Status::OutOfMemory;
        } catch (...) {
            opening.status = Opening::Status::Error;
            opening.error = std::current_exception();
        }
        return opening;
    }
    switch (opened.status) {
    case sealed::Status::Opened:
        break;
    case sealed::Status::WrongPassword:
        opening.status = Opening::Status::WrongPassword;
        return opening;
    case sealed::Status::UnknownVersion:
        opening.status = Opening::Status::UnknownVersion;
        return opening;
    case sealed::Status::Damaged:
        // Nothing is written: the file stays for the owner, or a backup, to
        // put right.
        opening.status = Opening::Status::Damaged;
        opening.damage = opened.damage;
        return opening;
    }
    // A crash while the sealed form was turned on, or a seal that could not
    // remove the plain copy, may have left the entries in the clear beside
    // it. Whatever stays is told, and the login goes on.
    try {
        opening.leftover =
            sealedform::CleanUpAfterOpen(dataDir_, opened.payload, &opening.leftoverWhy, cleaning_);
    } catch (const EInOutError &e) {
        opening.leftoverUnreadable = e;
    }
    notebook_->OpenSealed(opened);
    opening.status = Opening::Status::Opened;
    opening.firstOpening = !everOpened_;
    everOpened_ = true;
    return opening;
}

void Session::LogIn(const QString &typed, std::function<void(Opening)> answer)
{
    if (check_)
        return;
    // Settings that could not be read accept no password at all, and the
    // owner is told why rather than that the password is wrong.
    if (!files_.settingsRead) {
        Opening opening;
        opening.status = Opening::Status::SettingsUnreadable;
        answer(opening);
        return;
    }
    // A text that code page 936 cannot hold matches nothing.
    std::optional<QByteArray> bytes = cp936::Encode(typed);
    if (!IsSealed()) {
        const Opening opening = checkInTheClear(bytes);
        if (bytes)
            mem::Wipe(*bytes);
        answer(opening);
        return;
    }
    if (!bytes) {
        Opening opening;
        answer(opening);
        return;
    }
    // The key takes a second or so to derive: on a thread of its own, so
    // that the program stays responsive, and so that ending it meanwhile
    // ends it at once (the thread is not waited for).
    auto check = std::make_shared<Check>();
    check->session = this;
    check->answer = std::move(answer);
    check_ = check;
    std::thread([check, path = SealedPath(), password = *bytes]() mutable {
        try {
            check->opened = sealed::Open(path, password);
        } catch (...) {
            check->failure = std::current_exception();
        }
        mem::Wipe(password);
        const std::lock_guard<std::mutex> hold(check->mutex);
        if (check->session)
            QMetaObject::invokeMethod(
                check->session,
                [session = check->session, check] { session->sealedChecked(check); },
                Qt::QueuedConnection);
    }).detach();
    mem::Wipe(*bytes);
}

void Session::sealedChecked(const std::shared_ptr<Check> &check)
{
    if (check_ != check)
        return;
    check_.reset();
    const std::function<void(Opening)> answer = std::move(check->answer);
    Opening opening;
    try {
        opening = openedSealed(check->opened, check->failure);
    } catch (const std::bad_alloc &) {
        opening = Opening{};
        opening.status = Opening::Status::OutOfMemory;
    } catch (...) {
        opening.status = Opening::Status::Error;
        opening.error = std::current_exception();
    }
    answer(opening);
}

void Session::CancelLogin()
{
    if (!check_)
        return;
    const std::lock_guard<std::mutex> hold(check_->mutex);
    check_->session = nullptr;
    check_.reset();
}

Opening Session::LogInNow(const QByteArray &password)
{
    if (!IsSealed())
        return checkInTheClear(password);
    sealed::Opened opened;
    std::exception_ptr failure;
    try {
        opened = sealed::Open(SealedPath(), password);
    } catch (const EInOutError &) {
        failure = std::current_exception();
    } catch (const std::bad_alloc &) {
        // The derivation's memory: told as such.
        failure = std::current_exception();
    }
    return openedSealed(opened, failure);
}

QString Session::RefusalText(const Opening &opening) const
{
    switch (opening.status) {
    case Opening::Status::Opened:
    case Opening::Status::Error:
        return {};
    case Opening::Status::WrongPassword:
        return WrongPasswordText;
    case Opening::Status::SettingsUnreadable:
        return SettingsUnreadableText();
    case Opening::Status::Unreadable:
        return SealedUnreadableText(SealedPath(), *opening.failure);
    case Opening::Status::UnknownVersion:
    case Opening::Status::Damaged:
        return Notebook::SealedDamagedText(SealedPath());
    case Opening::Status::OutOfMemory:
        return KeyOutOfMemoryText;
    }
    return {};
}

QList<Message> Session::AfterOpening(const Opening &opening) const
{
    QList<Message> told;
    if (opening.Opened() && opening.otherFormKept)
        told.append({Message::Tone::Warning,
                     sealedform::BothFormsText(dataDir_, sealedform::Form::Legacy)});
    if (!opening.Opened() || !IsSealed())
        return told;
    // A folder that cannot be written, told once, at the first login, as a
    // write-protected vault is told at start-up.
    if (opening.firstOpening && notebook_->ReadOnly())
        told.append({Message::Tone::Warning, notebook_->ReadOnlyNotice()});
    if (opening.leftoverUnreadable)
        told.append({Message::Tone::Warning,
                     QStringLiteral("数据文件夹里未加密的密码箱文件无法读取或删除（%2）：\n%1\n"
                                    "请自行处理！！！")
                         .arg(VaultPath(), opening.leftoverUnreadable->DisplayText())});
    else if (opening.leftover == sealedform::Leftover::Differs)
        told.append({Message::Tone::Warning, LeftoverText(VaultPath())});
    else if (opening.leftover == sealedform::Leftover::Kept)
        told.append({Message::Tone::Warning,
                     sealedform::BothFormsText(dataDir_, sealedform::Form::Sealed)});
    else if (opening.leftover == sealedform::Leftover::PlainCopyLeft)
        told.append({Message::Tone::Warning,
                     sealedform::PlainCopyLeftText(
                         VaultPath(),
                         opening.leftoverWhy ? opening.leftoverWhy->DisplayText() : QString())});
    return told;
}

void Session::Lock()
{
    notebook_->Wipe();
}

// --- Sealing and unsealing.

Outcome Session::told(const Refusal &refusal) const
{
    Outcome outcome;
    outcome.result = Outcome::Result::Failed;
    if (refusal.HasFailure())
        outcome.messages.append({Message::Tone::Failure, refusal.Failure()});
    outcome.messages.append({Message::Tone::Warning, refusal.Notice()});
    return outcome;
}

Outcome Session::CheckSeal(const QByteArray &password) const
{
    if (IsSealed())
        return {};
    if (notebook_->ReadOnly())
        return Outcome::Refusal(notebook_->ReadOnlyNotice());
    if (HoldsInitialPassword())
        return Outcome::Refusal(InitialPasswordText, Message::Tone::Notice);
    if (!PasswordRight(password))
        return Outcome::Refusal(WrongPasswordText);
    // Sealed, the entries are only as safe as the password: an empty one is
    // refused, a weak one asked about.
    if (const QString refusal = SealingRefusal(password); !refusal.isEmpty())
        return Outcome::Refusal(refusal);
    Outcome outcome;
    outcome.question = WeakPasswordWarning(cp936::Decode(password));
    return outcome;
}

Outcome Session::Seal(const QByteArray &password)
{
    if (IsSealed())
        return {};
    Busy slow(busy_);
    const sealed::KdfParams params = SealingCost();
    closeQuietly(files_.config);
    closeQuietly(files_.vault);
    const sealedform::Outcome outcome = TurnOn(password, params);
    if (!turned(outcome)) {
        // The legacy pair is as it was: opened again as start-up opens it.
        reopenSettings();
        vault::OpenOrCreate(files_.vault, VaultPath());
        slow.End();
        return Outcome::Refusal(sealedform::OutcomeText(outcome, true));
    }
    // The notebook takes the sealed form before anything that may fail:
    // from here on no change may go to LockboxF.qxe, which config.ini no
    // longer names.
    notebook_->UseSealed(SealedPath());
    reopenSettings();
    sealed::Opened opened = sealed::Open(SealedPath(), password);
    Outcome done;
    if (opened.status != sealed::Status::Opened) {
        slow.End();
        done.messages.append({Message::Tone::Warning, Notebook::SealedDamagedText(SealedPath())});
        notebook_->UseSealed(SealedPath());
        notebook_->Wipe();
        return done;
    }
    notebook_->UseSealed(SealedPath());
    notebook_->OpenSealed(opened);
    slow.End();
    if (outcome.result == sealedform::Result::DoneOldFileLeft)
        done.messages.append({Message::Tone::Warning, sealedform::OutcomeText(outcome, true)});
    return done;
}

Outcome Session::Unseal(const QByteArray &password)
{
    if (!IsSealed())
        return {};
    // A notebook that may not be changed is not the whole truth: writing it
    // out as LockboxF.qxe could lose entries.
    if (notebook_->ReadOnly())
        return Outcome::Refusal(notebook_->ReadOnlyNotice());
    // What another computer sealed since is unsealed too, not lost.
    try {
        notebook_->CatchUp();
    } catch (const Refusal &refusal) {
        return told(refusal);
    }
    Busy slow(busy_);
    if (!PasswordRight(password)) {
        slow.End();
        return Outcome::Refusal(WrongPasswordText);
    }
    closeQuietly(files_.config);
    const sealedform::Outcome outcome = TurnOff(password);
    reopenSettings();
    if (!turned(outcome)) {
        slow.End();
        return Outcome::Refusal(sealedform::OutcomeText(outcome, false));
    }
    // config.ini names LockboxF.qxe now: the notebook turns to it, and
    // should the file not open, it may not be changed.
    notebook_->UseLegacy();
    try {
        vault::OpenOrCreate(files_.vault, VaultPath());
    } catch (const EInOutError &failure) {
        slow.End();
        notebook_->NotOpened();
        return told(Refusal(notebook_->ReadOnlyNotice(), failure.DisplayText(), true));
    }
    Outcome done;
    if (!notebook_->Opened())
        done.messages.append({Message::Tone::Warning, notebook_->ReadOnlyNotice()});
    slow.End();
    if (outcome.result == sealedform::Result::DoneOldFileLeft)
        done.messages.append({Message::Tone::Warning, sealedform::OutcomeText(outcome, false)});
    return done;
}

sealedform::Outcome Session::TurnOn(const QByteArray &password, const sealed::KdfParams &params)
{
    sealedform::Outcome outcome = sealedform::TurnOn(dataDir_, password, files_.settings, params);
    if (turned(outcome))
        notebook_->ForgetLineage();
    return outcome;
}

sealedform::Outcome Session::TurnOff(const QByteArray &password)
{
    const QByteArrayView bytes = notebook_->Bytes();
    sealed::SecretBuffer payload(std::size_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), payload.data());
    sealedform::Outcome outcome = sealedform::TurnOff(dataDir_, payload, password, files_.settings);
    payload.clear();
    return outcome;
}

// --- Changing the master password.

Outcome Session::CheckPasswordChange(const QString &old, const QString &typed, const QString &again,
                                     const QByteArray &stored)
{
    // Nothing is written from a notebook that may not be changed: its notice
    // says why.
    if (notebook_->ReadOnly()) {
        Outcome outcome = Outcome::Refusal(notebook_->ReadOnlyNotice());
        outcome.result = Outcome::Result::Failed;
        return outcome;
    }
    const std::optional<QByteArray> oldBytes = cp936::Encode(old);
    // A sealed notebook keeps no password in config.ini: the old one is
    // checked by deriving its key again, and the new one seals the entries
    // anew under a new salt.
    if (IsSealed()) {
        Busy slow(busy_);
        if (!oldBytes || !PasswordRight(*oldBytes))
            return Outcome::Refusal(OldPasswordWrongText, Message::Tone::Error);
        if (typed != again)
            return Outcome::Refusal(PasswordsDifferText, Message::Tone::Error);
        if (const QString refusal = SealingRefusal(stored); !refusal.isEmpty())
            return Outcome::Refusal(refusal, Message::Tone::Error);
        Outcome outcome;
        outcome.question = WeakPasswordWarning(typed);
        return outcome;
    }
    RefreshSettings();
    if (!oldBytes || !PasswordRight(*oldBytes))
        return Outcome::Refusal(OldPasswordWrongText, Message::Tone::Error);
    if (typed != again)
        return Outcome::Refusal(PasswordsDifferText, Message::Tone::Error);
    Outcome outcome;
    if (typed.isEmpty())
        outcome.question = EmptyPasswordQuestion;
    return outcome;
}

Outcome Session::ChangePassword(const QByteArray &stored)
{
    if (!IsSealed()) {
        TConfigRecord changed = files_.settings;
        changed.MasterPassword.Assign(stored);
        // A failed save leaves memory and file on the old password, so that
        // a retry is a first try.
        SaveSettings(changed);
        return {};
    }
    Busy slow(busy_);
    // The cost is chosen again, as at sealing: the key of the old password
    // set it for a machine of its day.
    try {
        notebook_->ResealUnder(stored, SealingCost());
    } catch (const Refusal &refusal) {
        slow.End();
        return told(refusal);
    }
    slow.End();
    Outcome done;
    if (const QString merged = notebook_->TakeMergedText(); !merged.isEmpty())
        done.messages.append({Message::Tone::Notice, merged});
    return done;
}

// --- Appending entries.

void Session::OpenForWriting()
{
    if (IsSealed() || (files_.vault.IsOpen() && files_.vault.IsWritable()))
        return;
    closeQuietly(files_.vault);
    vault::OpenOrCreate(files_.vault, VaultPath());
    if (!notebook_->Opened())
        throw Refusal(notebook_->ReadOnlyNotice());
}

void Session::AppendRows(std::span<const TLockboxRecord> records)
{
    OpenForWriting();
    notebook_->AppendRows(records);
}

// --- A copy of the notebook.

Session::Copy Session::ReadCopy(const QString &path, const QByteArray &password,
                                const std::function<std::optional<QByteArray>()> &other)
{
    Copy copy;
    const sealed::SealedFile file = sealed::Read(path);
    if (file.damage == sealed::Damage::NotSealed) {
        LockboxRecordFile vault;
        vault.Open(path, LockboxRecordFile::Access::ReadOnly);
        vault::ShowLockbox(vault, copy.records);
        vault.Close();
        return copy;
    }
    sealed::Opened opened;
    if (file.status == sealed::Status::Opened) {
        const sealed::Key key = sealed::DeriveKey(password, file.header.salt, file.header.params);
        static_cast<sealed::Unsealed &>(opened) = sealed::Unseal(file, key);
        if (opened.status == sealed::Status::WrongPassword) {
            std::optional<QByteArray> otherPassword = other ? other() : std::nullopt;
            if (!otherPassword) {
                copy.status = Copy::Status::WrongPassword;
                return copy;
            }
            const sealed::Key otherKey =
                sealed::DeriveKey(*otherPassword, file.header.salt, file.header.params);
            mem::Wipe(*otherPassword);
            static_cast<sealed::Unsealed &>(opened) = sealed::Unseal(file, otherKey);
        }
    } else {
        opened.status = file.status;
        opened.damage = file.damage;
    }
    if (opened.status == sealed::Status::WrongPassword) {
        copy.status = Copy::Status::WrongPassword;
        return copy;
    }
    if (opened.status != sealed::Status::Opened) {
        copy.status = Copy::Status::Damaged;
        copy.damage = opened.damage;
        return copy;
    }
    const std::size_t count = opened.payload.size() / sizeof(TLockboxRecord);
    const auto *first = reinterpret_cast<const TLockboxRecord *>(opened.payload.data());
    copy.records.assign(first, first + count);
    return copy;
}

} // namespace notebook
