#pragma once
#include "notebook/Notebook.h"
#include "platform/IoError.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Settings.h"
#include "store/Vault.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace notebook
{

// The data files a program holds open for its notebook: config.ini with its
// record, and LockboxF.qxe. The window program keeps one set for its run.
struct Files {
    ConfigRecordFile config;
    LockboxRecordFile vault;
    TConfigRecord settings;
    // The settings record has been read or created. Until then the notebook
    // stays locked: no password opens it.
    bool settingsRead = false;
    // There was no settings file and it could not be made: the data folder
    // cannot be written. Deleting the file would not help then.
    bool settingsNotCreated = false;
};

// One thing the session has to tell, for the program to show as it shows
// things: the window in a box, lockbox-cli on its error stream.
struct Message {
    enum class Tone {
        // "提示", no icon.
        Notice,
        // "警告".
        Warning,
        // "错误".
        Error,
        // The error box of a file failure.
        Failure,
    };
    Tone tone = Tone::Warning;
    QString text;
    friend bool operator==(const Message &, const Message &) = default;
};

// What a step of the session came to, with what to tell, in order.
struct Outcome {
    enum class Result {
        Done,
        // Nothing was done and nothing written; the messages say why.
        Refused,
        // A file failed part way; the messages say what, and the notebook is
        // in the state they describe. The command ends there.
        Failed,
    };
    Result result = Result::Done;
    QList<Message> messages;
    // A question to ask before the step goes on (a weak new password);
    // empty when there is none.
    QString question;

    bool Done() const { return result == Result::Done; }
    static Outcome Refusal(const QString &text, Message::Tone tone = Message::Tone::Warning)
    {
        return {Result::Refused, {{tone, text}}, {}};
    }
};

// What a login came to.
struct Opening {
    enum class Status {
        Opened,
        WrongPassword,
        // The settings could not be read: no password can be checked.
        SettingsUnreadable,
        // The sealed file could not be read (`failure` says why).
        Unreadable,
        // The sealed file was sealed by a newer version of the program.
        UnknownVersion,
        // The sealed file is damaged (`damage` says where).
        Damaged,
        // The memory the key derivation asks for could not be had.
        OutOfMemory,
        // Something else failed on the way (`error`).
        Error,
    };
    Status status = Status::WrongPassword;
    sealed::Damage damage = sealed::Damage::None;
    std::optional<EInOutError> failure;
    std::exception_ptr error;
    // What the opening of a sealed notebook found beside it in the clear.
    sealedform::Leftover leftover = sealedform::Leftover::None;
    // Why a plain copy could not be removed (PlainCopyLeft).
    std::optional<EInOutError> leftoverWhy;
    // Reading a LockboxF.qxe beside the sealed file to compare it failed.
    std::optional<EInOutError> leftoverUnreadable;
    // A notebook in the clear: a LockboxF.sealed beside it that this
    // computer did not leave was kept (it may be the other computer's).
    bool otherFormKept = false;
    // The first login of this session.
    bool firstOpening = false;

    bool Opened() const { return status == Status::Opened; }
};

// The life of one notebook in its data folder, below both programs: opening
// config.ini and the notebook it names (the legacy LockboxF.qxe, or the
// sealed LockboxF.sealed), the login (the key of a sealed notebook derived
// from the password), the lock and the next login, sealing, unsealing,
// changing the master password, reading a copy of the notebook, imports and
// reading the settings again. It owns the notebook::Notebook, shows nothing
// and asks nothing: each step returns what it came to, with the Chinese text
// to show, and the program shows it.
//
// Each rule lives here once: whether a typed password is the master
// password, and whether the master password is still the initial one.
class Session : public QObject
{
    Q_OBJECT
public:
    static inline const QString WrongPasswordText = QStringLiteral("啊哦！密码错误！！！");
    static inline const QString InitialPasswordText = QStringLiteral(
        "主密码还是初始密码，帮助窗口里谁都看得到！！！请先在“修改密码”中修改主密码，再加密保存。");
    static inline const QString OldPasswordWrongText = QStringLiteral("原密码错误！！！");
    static inline const QString PasswordsDifferText = QStringLiteral("两次输入不一致！！！");
    // Asked once before the master password of a notebook in the clear is
    // set to nothing.
    static inline const QString EmptyPasswordQuestion = QStringLiteral(
        "新的主密码是空的：谁打开程序都能看到所有记录，不用输入任何密码。确定要这样吗？");
    // A LockboxF.qxe left beside a sealed notebook that does not hold its
    // entries: it may be someone's notebook, so it is left alone.
    static QString LeftoverText(const QString &path);
    // The sealed file could not be read at the login (a missing one is
    // named as such).
    static QString SealedUnreadableText(const QString &path, const EInOutError &failure);
    // The key of a sealed notebook could not be derived for want of memory.
    static inline const QString KeyOutOfMemoryText =
        QStringLiteral("内存不足，无法由主密码算出打开加密密码箱的密钥，什么也没有打开。请关闭一些"
                       "程序后再试一次。");

    // The cost of the key derivation for a notebook sealed from now on:
    // calibrated on this machine unless set. Test seam.
    static void SetSealingCost(std::function<sealed::KdfParams()> cost);
    static sealed::KdfParams SealingCost();

    // The notebook in `dataDir`, its files kept in `files`.
    Session(const QString &dataDir, Files &files, QObject *parent = nullptr);
    // A derivation under way is not waited for: it finds nobody to tell.
    ~Session() override;

    const QString &DataDir() const { return dataDir_; }
    QString ConfigPath() const;
    QString VaultPath() const;
    QString SealedPath() const;
    // The file that holds the notebook in its form now.
    QString NotebookPath() const { return IsSealed() ? SealedPath() : VaultPath(); }

    Notebook &Entries() { return *notebook_; }
    const Notebook &Entries() const { return *notebook_; }
    bool IsSealed() const { return notebook_->IsSealed(); }

    // Called around the slow steps (a key derivation, a file written whole):
    // true before, false after. The window shows a busy cursor.
    void SetBusy(std::function<void(bool)> busy) { busy_ = std::move(busy); }

    // --- The settings.
    const TConfigRecord &Settings() const { return files_.settings; }
    bool SettingsRead() const { return files_.settingsRead; }
    // Why no password can be checked: the settings could not be read, or
    // not be made.
    QString SettingsUnreadableText() const;
    // Whether `typed` (code page 936 bytes) is the master password: the one
    // config.ini keeps, or for a sealed notebook open now the one its key is
    // derived from (slow).
    bool PasswordRight(const QByteArray &typed) const;
    // Whether the master password is still the initial one, which anyone
    // who has seen the help window knows.
    bool HoldsInitialPassword() const;
    // Reads the settings record again from the config.ini in the folder now:
    // a master password changed on another computer, or put back by a
    // restore, is the one the next login and the next change of password
    // check. Throws EInOutError when the file cannot be read (one cut short
    // keeps the record read last).
    void RefreshSettings();
    // Saves a changed settings record. Memory takes the change only once the
    // file holds it: should the save fail, the file is given the old record
    // back where it can be, memory keeps it, and the failure goes on.
    void SaveSettings(const TConfigRecord &changed);
    // The help window is not to open at start-up any more.
    void StopShowingHelp();

    // The program ends: the files are closed. A file never opened is passed
    // over; each close that fails is returned to tell, and the others are
    // closed all the same.
    QList<Message> CloseFiles();

    // --- Opening, as the window program starts: config.ini read, or made
    // with the initial password; throws EInOutError when it cannot be.
    void OpenSettings();
    // Whether the start found no settings, or no vault: little or nothing to
    // read, and new files' names to flush.
    bool NewFiles() const { return newFiles_; }
    // The notebook config.ini names: a sealed one is read after the login;
    // the vault is opened, or made. The vault's failure to open is returned
    // (the notebook read-only then); the caller tells it.
    std::optional<EInOutError> OpenEntries();
    // lockbox-cli's way in: config.ini read, not made, and only read.
    // Throws EInOutError.
    void ReadSettings();

    // --- The login.
    // Checks `typed` and opens the notebook when it is right. A notebook in
    // the clear is answered at once, before this returns; a sealed one on
    // this session's thread once its key is derived on a worker thread
    // meanwhile. `answer` is not called when the session goes first, or
    // CancelLogin() is called.
    void LogIn(const QString &typed, std::function<void(Opening)> answer);
    bool Checking() const { return check_ != nullptr; }
    void CancelLogin();
    // The same, at once: lockbox-cli. `password` is code page 936 bytes.
    Opening LogInNow(const QByteArray &password);
    // What a login may remove of an interrupted seal or unseal of this
    // computer: a command that only reads removes nothing.
    void SetCleaning(sealedform::Cleaning cleaning) { cleaning_ = cleaning; }
    // The Chinese text of a login that did not open, or of what the
    // opening found; empty when there is none.
    QString RefusalText(const Opening &opening) const;
    QList<Message> AfterOpening(const Opening &opening) const;
    // The notebook locks: a sealed notebook's entries and key are zeroed,
    // and read again at the next login.
    void Lock();

    // --- Reading the entries of a notebook in the clear, lockbox-cli: the
    // vault read only (a missing one holds no entries). Throws Refusal.
    void ReadEntries();

    // --- Sealing and unsealing, the window's "加密保存…" and
    // "取消加密保存…". `password` is code page 936 bytes.
    // Whether the seal may go on: Refused, or Done with a question to ask.
    Outcome CheckSeal(const QByteArray &password) const;
    // Seals: the notebook in the clear goes to LockboxF.sealed. Done once
    // sealed (with what else to tell).
    Outcome Seal(const QByteArray &password);
    Outcome Unseal(const QByteArray &password);
    // lockbox-cli's seal and unseal, once the master password is known
    // right: the outcome of turning the form.
    sealedform::Outcome TurnOn(const QByteArray &password, const sealed::KdfParams &params);
    sealedform::Outcome TurnOff(const QByteArray &password);

    // --- Changing the master password, "修改密码": `old` as typed, `typed`
    // and `again` the new one twice. CheckPasswordChange says whether it may
    // go on (Refused, or Done with a question to ask first);
    // ChangePassword makes the change.
    // `stored` is `typed` as config.ini or the key would keep it.
    // A notebook in the clear reads config.ini again first.
    Outcome CheckPasswordChange(const QString &old, const QString &typed, const QString &again,
                                const QByteArray &stored);
    Outcome ChangePassword(const QByteArray &stored);

    // --- Appending entries, all of them or none (an import). A vault in the
    // clear read for reading only is opened for writing first (or made):
    // OpenForWriting, which throws EInOutError, or Refusal when the vault
    // may only be read.
    void OpenForWriting();
    void AppendRows(std::span<const TLockboxRecord> records);

    // --- A copy of the notebook (a sync tool's conflict copy): its
    // entries, legacy or sealed. A sealed copy opens with `password`, or
    // with the password `other` gives when that is wrong (empty: none).
    struct Copy {
        enum class Status { Read, WrongPassword, Damaged };
        Status status = Status::Read;
        sealed::Damage damage = sealed::Damage::None;
        vault::Records records;
    };
    // Throws EInOutError when the file cannot be read, std::bad_alloc when
    // it does not fit in memory.
    static Copy ReadCopy(const QString &path, const QByteArray &password,
                         const std::function<std::optional<QByteArray>()> &other);

private:
    struct Check;
    Opening checkInTheClear(const std::optional<QByteArray> &password);
    Opening openedSealed(sealed::Opened &opened, std::exception_ptr failure);
    void sealedChecked(const std::shared_ptr<Check> &check);
    void reopenSettings();
    void closeQuietly(UntypedRecordFile &file);
    Outcome told(const notebook::Refusal &refusal) const;

    QString dataDir_;
    Files &files_;
    std::unique_ptr<Notebook> notebook_;
    bool newFiles_ = false;
    bool everOpened_ = false;
    sealedform::Cleaning cleaning_ = sealedform::Cleaning::OwnLeftovers;
    std::function<void(bool)> busy_;
    // The password being checked; null when none is.
    std::shared_ptr<Check> check_;
};

} // namespace notebook
