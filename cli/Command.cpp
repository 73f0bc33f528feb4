#include "Command.h"

#include "Terminal.h"
#include "platform/Cp936.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "platform/Memory.h"
#include "platform/OneCopy.h"
#include "store/DataDir.h"
#include "transfer/Files.h"
#include "transfer/Texts.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli
{
using transfer::Tr;

void UsageError(const QString &message)
{
    throw Stop{Usage, message + QLatin1Char('\n') +
                          Tr("请看 lockbox-cli --help。", "See lockbox-cli --help.")};
}

std::function<sealed::KdfParams()> &KdfChoice()
{
    static std::function<sealed::KdfParams()> choice;
    return choice;
}

void Invocation::Out(const QString &text) const
{
    WriteAll(io.out, text.toUtf8());
}

void Invocation::Error(const QString &message) const
{
    try {
        WriteAll(io.err, (QStringLiteral("lockbox-cli: ") + message + QLatin1Char('\n')).toUtf8());
    } catch (const EInOutError &) {
        // Nowhere left to tell it; the exit status still does.
    }
}

QByteArray Invocation::AskPassword(const QString &prompt) const
{
    if (parser.isSet(options.passwordStdin))
        return ReadPasswordLine(io.in);
    const auto line = ReadHiddenLine(prompt);
    if (!line)
        UsageError(Tr("没有终端可以输入主密码；请用 --password-stdin。",
                      "There is no terminal to ask for the master password on; use "
                      "--password-stdin."));
    return *line;
}

QString DamageText(sealed::Damage damage)
{
    switch (damage) {
    case sealed::Damage::None:
    case sealed::Damage::NotSealed:
        return Tr("不是加密的密码箱文件", "it is not a sealed notebook");
    case sealed::Damage::Header:
        return Tr("文件头已损坏", "its header is damaged");
    case sealed::Damage::Parameters:
        return Tr("文件头中的密钥参数超出范围", "its header's key parameters are out of range");
    case sealed::Damage::NotRecords:
        return Tr("文件头中的长度不是整条记录", "its header's length is not whole records");
    case sealed::Damage::Length:
        return Tr("文件的长度与文件头不符，被截短或加长了",
                  "its length does not match its header: cut short or lengthened");
    case sealed::Damage::Contents:
        return Tr("条目已损坏，无法通过校验", "its entries are damaged: they fail the check");
    }
    return QString();
}

QString TooLargeText(qint64 bytes)
{
    return Tr("密码箱文件太大（%1 字节），内存放不下，无法打开。",
              "The vault is too large to open (%1 bytes): it does not fit in memory.")
        .arg(bytes);
}

void RefuseFile(const transfer::FileRefused &refused, const QString &command)
{
    using transfer::FileRefused;
    using transfer::KindOf;
    if (refused.reason == FileRefused::Exists)
        throw Stop{Refused, Tr("%1 已经存在；要替换它，请加 --force。",
                               "%1 exists already; add --force to replace it.")
                                .arg(refused.path)};
    if (command == QLatin1String("import"))
        throw Stop{Refused, Tr("%1 是%2，不是普通文件；import 只读取普通文件。",
                               "%1 is %2, not a regular file; import reads regular files only.")
                                .arg(refused.path, KindOf(refused.mode))};
    throw Stop{Refused, Tr("%1 是%2，不是普通文件；--force 只替换普通文件。",
                           "%1 is %2, not a regular file; --force replaces regular files "
                           "only.")
                            .arg(refused.path, KindOf(refused.mode))};
}

// The exit status of turning the sealed form on or off, its message told.
int FinishTurn(const Invocation &invocation, const sealedform::Outcome &o, bool turningOn)
{
    switch (o.result) {
    case sealedform::Result::Done:
        return Done;
    case sealedform::Result::DoneOldFileLeft:
    case sealedform::Result::Failed:
        invocation.Error(sealedform::OutcomeText(o, turningOn, !transfer::Chinese()));
        return IoFailure;
    default:
        invocation.Error(sealedform::OutcomeText(o, turningOn, !transfer::Chinese()));
        return Refused;
    }
}

namespace
{
[[noreturn]] void noSettingsYet(const QString &configPath)
{
    throw Stop{Refused, Tr("还没有设置文件 %1：请先启动一次 lockbox（Zandrel密码箱），"
                           "然后再使用 lockbox-cli。",
                           "There is no settings file %1 yet: start lockbox (Zandrel密码箱) once "
                           "first, then use lockbox-cli.")
                            .arg(configPath)};
}
} // namespace

DatabaseCommand::~DatabaseCommand()
{
    mem::Wipe(password_);
}

int DatabaseCommand::Execute(const Invocation &invocation)
{
    Prepare(invocation);
    const datadir::Choice folder = datadir::Choose();
    if (folder.path.isEmpty())
        throw Stop{Refused, datadir::RefusedText(folder.refused, !transfer::Chinese())};
    dataDir_ = folder.path;
    session_ = std::make_unique<notebook::Session>(dataDir_, files_);
    onecopy::DataFolderLock lock(dataDir_);
    // The window program's first start makes the folder and writes the
    // settings, shows the help window with the initial password and asks to
    // change it. Making either here would skip all of that.
    if (!fs::DirectoryExists(dataDir_))
        noSettingsYet(session_->ConfigPath());
    switch (lock.Take()) {
    case onecopy::LockResult::Taken:
        break;
    case onecopy::LockResult::HeldByRunningCopy:
        throw Stop{Refused, onecopy::AlreadyRunningText +
                                Tr("请先关闭 lockbox 或另一个 lockbox-cli。",
                                   " Close lockbox, or the other lockbox-cli, first.")};
    case onecopy::LockResult::Unavailable:
        // Without the lock, the window program could be writing the same
        // files at the same time.
        throw Stop{IoFailure,
                   transfer::Chinese()
                       ? onecopy::UnavailableText(lock.Path(), lock.Error())
                       : QStringLiteral("cannot lock the data folder: %1: %2 (%3)\n"
                                        "Without the lock, lockbox could write the same "
                                        "files at the same time; nothing was opened.")
                             .arg(lock.Path(), EInOutError::FromErrno(lock.Error()).DisplayText(),
                                  QString::fromLocal8Bit(std::strerror(lock.Error())))};
    }
    unlock(invocation);
    return ExecuteWithDatabase(invocation);
}

// The settings, then the password, in the order the window program meets
// them, once the lock is held.
void DatabaseCommand::unlock(const Invocation &invocation)
{
    // Before either file is read, as the window program does; a path left
    // open to others is told about, and the command goes on.
    if (const QStringList open = datadir::MakePrivate(dataDir_); !open.isEmpty())
        invocation.Error(transfer::Chinese()
                             ? datadir::NotPrivateText(open)
                             : QStringLiteral("other users can read these data files, and they "
                                              "cannot be made private to you:\n") +
                                   open.join(QLatin1Char('\n')) +
                                   QStringLiteral("\nChange their permissions from the owner's "
                                                  "account."));

    const QString configPath = session_->ConfigPath();
    // Something else at its name (a folder, a FIFO) is no settings file yet
    // that a first start of lockbox would make: it is named for what it is.
    if (struct stat st{};
        ::stat(QFile::encodeName(configPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Stop{Refused,
                   Tr("%1 是%2，不是普通文件：无法读取设置，所以无法核对任何密码；什么也没有写入。",
                      "%1 is %2, not a regular file: the settings cannot be read, so no password "
                      "can be checked. Nothing was written.")
                       .arg(configPath, transfer::KindOf(st.st_mode))};
    if (!fs::FileExists(configPath))
        noSettingsYet(configPath);
    try {
        session_->ReadSettings();
    } catch (const EInOutError &e) {
        QString text = e.DisplayText() + QLatin1Char('\n') + settings::UnreadableText(configPath);
        if (!transfer::Chinese())
            text += QStringLiteral("\nThe settings file could not be read, so no password can "
                                   "be checked. Delete it and start lockbox again: the master "
                                   "password goes back to the initial one.");
        throw Stop{Refused, text};
    }

    // Before the password is asked for: a folder that can only be read (a
    // backup on a read-only disk, another user's folder) still lists, shows
    // and exports.
    refuseWhereNotWritable(invocation);

    QByteArray typed = invocation.AskPassword(Tr("主密码：", "Master password: "));
    // As the login window checks it: a text code page 936 cannot hold
    // matches nothing.
    const std::optional<QByteArray> password = cp936::Encode(QString::fromUtf8(typed));
    mem::Wipe(typed);
    if (!password)
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    password_ = *password;
    // The master password derives a sealed notebook's key: slow by design
    // (about half a second). A wrong password and a damaged file are refused
    // before anything is written. A notebook in the clear has what a seal or
    // an unseal that was interrupted left of the sealed form removed beside
    // it when it is this notebook's.
    // ls, show and export remove nothing in the data folder.
    session_->SetCleaning(Writes(invocation) ? sealedform::Cleaning::OwnLeftovers
                                             : sealedform::Cleaning::NothingRemoved);
    tellOpening(invocation, session_->LogInNow(password_));
}

void DatabaseCommand::tellOpening(const Invocation &invocation,
                                  const notebook::Opening &opening) const
{
    using Status = notebook::Opening::Status;
    const QString path = session_->SealedPath();
    const QString vaultPath = session_->VaultPath();
    switch (opening.status) {
    case Status::Opened:
        if (opening.otherFormKept)
            invocation.Error(sealedform::BothFormsText(
                session_->DataDir(), sealedform::Form::Legacy, !transfer::Chinese()));
        break;
    case Status::WrongPassword:
    case Status::SettingsUnreadable:
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    case Status::Unreadable:
        throw Stop{IoFailure, path + Tr("：", ": ") + opening.failure->DisplayText() +
                                  QLatin1Char('\n') +
                                  Tr("无法读取加密的密码箱；什么也没有写入。",
                                     "The sealed notebook cannot be read; nothing was written.")};
    case Status::UnknownVersion:
        throw Stop{Refused, Tr("%1 由更新版本的程序加密保存，这个版本无法打开它；什么也没有写入。",
                               "%1 was sealed by a newer version of the program, which this one "
                               "cannot open; nothing was written.")
                                .arg(path)};
    case Status::Damaged:
        throw Stop{Refused, Tr("加密的密码箱文件已损坏（%2），无法打开：%1\n什么也没有写入。",
                               "The sealed notebook is damaged (%2) and cannot be opened: %1\n"
                               "Nothing was written.")
                                .arg(path, DamageText(opening.damage))};
    case Status::OutOfMemory:
        throw Stop{IoFailure, Tr("内存不足，无法由主密码算出打开加密密码箱的密钥；什么也没有写入。",
                                 "Out of memory: the key of the sealed notebook cannot be derived "
                                 "from the master password; nothing was written.")};
    case Status::Error:
        std::rethrow_exception(opening.error);
    }
    // What a crash while sealing or unsealing left in the clear beside it,
    // or the plain copy a seal could not remove: told, and the command goes
    // on.
    if (opening.leftoverUnreadable) {
        invocation.Error(Tr("无法删除加密的密码箱旁边未加密的 %1：%2",
                            "%1, unencrypted beside the sealed notebook, could not be removed: %2")
                             .arg(vaultPath, opening.leftoverUnreadable->DisplayText()));
        return;
    }
    switch (opening.leftover) {
    case sealedform::Leftover::Differs:
        invocation.Error(
            Tr("加密的密码箱旁边的 %1 保存着其他条目，而且没有加密；它不属于这个密码箱，"
               "所以保留了它。",
               "%1 beside the sealed notebook holds other entries, unencrypted; it is not "
               "this notebook's, so it was kept.")
                .arg(vaultPath));
        break;
    case sealedform::Leftover::PlainCopyLeft:
        invocation.Error(sealedform::PlainCopyLeftText(
            vaultPath, opening.leftoverWhy ? opening.leftoverWhy->DisplayText() : QString(),
            !transfer::Chinese()));
        break;
    case sealedform::Leftover::Kept:
        invocation.Error(sealedform::BothFormsText(session_->DataDir(), sealedform::Form::Sealed,
                                                   !transfer::Chinese()));
        break;
    case sealedform::Leftover::None:
    case sealedform::Leftover::Removed:
        break;
    }
}

// What the command about to run writes must be writable, or it is refused
// with nothing written: a failure halfway would be told in terms of a file
// operation, not of the folder the user chose.
void DatabaseCommand::refuseWhereNotWritable(const Invocation &invocation) const
{
    if (!Writes(invocation))
        return;
    const QString command = Name();
    QStringList needed;
    const QString vaultPath = session_->VaultPath();
    if (command == QLatin1String("import") && !session_->IsSealed() && fs::FileExists(vaultPath)) {
        // One entry is appended in place; more are written as a new vault
        // beside it, which the import checks once it knows how many come.
        needed << vaultPath;
    } else {
        // A new file, or one replaced whole by a rename, is made in the
        // folder.
        needed << dataDir_;
        if (command == QLatin1String("seal") || command == QLatin1String("unseal"))
            needed << session_->ConfigPath();
    }
    for (const QString &path : needed)
        RefuseUnlessWritable(path);
}

void DatabaseCommand::RefuseUnlessWritable(const QString &path) const
{
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0)
        return;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    throw Stop{Refused,
               Tr("%1 不能写入（%2）：%3 要修改数据文件，所以没有执行；ls、show 和 export "
                  "仍然可以使用。什么也没有写入。",
                  "%1 cannot be written (%2): %3 changes the data files, so it was not run; "
                  "ls, show and export still work. Nothing was written.")
                   .arg(path, reason, Name())};
}

notebook::Notebook &DatabaseCommand::Notebook()
{
    if (entriesRead_)
        return session_->Entries();
    entriesRead_ = true;
    try {
        session_->ReadEntries();
    } catch (const notebook::Refusal &refusal) {
        // The file failed, or memory ran out.
        if (refusal.HasFailure())
            throw Stop{IoFailure, refusal.Failure()};
        throw Stop{IoFailure, TooLargeText(files_.vault.Bytes())};
    }
    return session_->Entries();
}

std::span<const TLockboxRecord> DatabaseCommand::Entries()
{
    return Notebook().Rows();
}

} // namespace cli
