#include "Cli.h"

#include "Terminal.h"
#include "lockbox_config.h"
#include "notebook/ConflictCopies.h"
#include "notebook/FileStamp.h"
#include "notebook/FolderCheck.h"
#include "notebook/Merge.h"
#include "notebook/Notebook.h"
#include "notebook/PasswordChoice.h"
#include "platform/Cp936.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "platform/OneCopy.h"
#include "store/DataDir.h"
#include "store/PasswordGenerator.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Settings.h"
#include "store/Vault.h"
#include "transfer/Files.h"
#include "transfer/Formats.h"
#include "transfer/Import.h"
#include "transfer/Texts.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

namespace cli
{
using namespace transfer;

QString HelpText()
{
    return QStringLiteral(
        "用法：lockbox-cli <命令> [选项]\n"
        "Zandrel密码箱的命令行程序，与 lockbox 使用同一个数据文件夹和同一个主密码。\n"
        "\n"
        "命令：\n"
        "  export [-f 格式] [-o 文件] [--force]\n"
        "        按保存顺序导出所有条目为 UTF-8 CSV（不给 -o 时写到标准输出）。\n"
        "        "
        "格式：lockbox（网站,网址,用户名,密码,备注，默认）、keepassxc、bitwarden、chrome。\n"
        "        -o 文件以 0600 权限新建；文件已存在时，只有加 --force 才会替换它\n"
        "        （只替换普通文件）。chrome 格式中没有协议的网址加上 https://；\n"
        "        Chrome 无法导入的条目（没有网址或密码、不是 http/https 网址）不写入，\n"
        "        逐条列出，退出码为 4。\n"
        "  import 文件 [--dry-run] [--cut]\n"
        "        导入 Chrome/Edge、Firefox、KeePassXC、Bitwarden 或 export 写出的 CSV，\n"
        "        按标题行识别格式，条目添加到末尾。先检查每一行：任何文本超出字段长度\n"
        "        （网站 20、网址 50、用户名 20、密码 20、备注 50 字节，代码页 936）\n"
        "        或含有代码页 936 无法保存的字符时，列出这些行，什么也不写入。\n"
        "        --cut    截短过长的网站、网址和备注（网址先缩为协议和主机名），逐条列出；\n"
        "                 用户名和密码从不截短，这样的行被跳过并列出。\n"
        "        --dry-run  只列出将要添加、跳过和截短的内容，不写入。\n"
        "        五项（网站、网址、用户名、密码、备注）都与已有条目或文件中前面的行相同的行\n"
        "        作为重复项跳过。\n"
        "        文件必须是 UTF-8 编码的普通文件。\n"
        "  ls    列出条目的编号、网站、网址和用户名（不显示密码）。\n"
        "  show N  显示第 N 条（ls 中的编号）的全部内容，包括密码；控制字符显示为\n"
        "        \\n、\\x1b 这样的转义。\n"
        "  seal  加密保存：再输入一次主密码后，把条目加密保存在 LockboxF.sealed 中，\n"
        "        config.ini 中不再有主密码。主密码还是初始密码时拒绝（请先修改密码）。\n"
        "        加密后，没有主密码，任何人，包括本程序，都无法打开这些条目；\n"
        "        Windows 版的密码箱无法打开加密保存的密码箱。\n"
        "  unseal  取消加密保存：条目重新不加密地保存在 LockboxF.qxe 中，\n"
        "        主密码重新写入 config.ini。\n"
        "  merge 文件  把同步软件留下的冲突副本（LockboxF.sync-conflict-….qxe 或 .sealed 等）\n"
        "        合并进密码箱：副本里有而密码箱里没有的条目都加到密码箱中（相同的只留一份；\n"
        "        在一台电脑上删除过的条目可能因此回来，会报告回来了多少条）。加密的副本\n"
        "        用另一个主密码加密时，会再要求输入它的主密码。合并后的密码箱写入之后，\n"
        "        数据文件夹里的冲突副本才改名为 ….merged。\n"
        "  generate [长度]  生成一个密码并输出：大小写字母、数字和符号 !@#$%^&*-_=+?\n"
        "        各至少一个，长度 4 到 20（默认 16）。不需要主密码，不读写任何文件。\n"
        "\n"
        "选项：\n"
        "  --password-stdin  从标准输入读取主密码（一行；seal 读两行），而不是从终端读取。\n"
        "  -h, --help        显示本帮助。\n"
        "  --version         显示版本。\n"
        "\n"
        "除 generate 外，每个命令先要求输入主密码；加密保存的密码箱用主密码解密条目。\n"
        "lockbox 正在运行时 lockbox-cli 拒绝运行，反之亦然。\n"
        "退出码：0 完成；1 拒绝（密码错误、有放不下的行、另一个程序在运行、还没有设置文件、\n"
        "加密的密码箱文件已损坏）；\n"
        "2 用法错误；3 输入输出错误；4 导出了一部分（列出的条目该格式无法保存）；\n"
        "5 写入导入时被中断，导入已先全部完成；128+N 被信号 N 中断，没有导入任何条目。\n"
        "\n"
        "Usage: lockbox-cli <command> [options]\n"
        "The command line of Zandrel Lockbox: same data folder, same master password as lockbox.\n"
        "\n"
        "Commands:\n"
        "  export [-f FORMAT] [-o FILE] [--force]\n"
        "        Every entry, in vault order, as UTF-8 CSV (standard output without -o).\n"
        "        FORMAT: lockbox (网站,网址,用户名,密码,备注; the default), keepassxc,\n"
        "        bitwarden, chrome. FILE is created with mode 0600; an existing regular\n"
        "        file is replaced only with --force. chrome: an address without a scheme\n"
        "        gets https://; entries Chrome cannot import (no address or password, not\n"
        "        an http or https address) are left out and listed, with exit status 4.\n"
        "  import FILE [--dry-run] [--cut]\n"
        "        Appends the entries of a CSV file written by Chrome/Edge, Firefox, KeePassXC,\n"
        "        Bitwarden or export, recognised by its header row. Every row is checked\n"
        "        first: a text longer than its field (website 20, address 50, user name 20,\n"
        "        password 20, remark 50 bytes of code page 936) or holding a character code\n"
        "        page 936 cannot store is listed, and nothing is written.\n"
        "        --cut      cut website, address (first to scheme and host) and remark to\n"
        "                   fit, each cut listed; a user name or password is never cut:\n"
        "                   such rows are skipped and listed.\n"
        "        --dry-run  list what would be added, skipped and cut; write nothing.\n"
        "        A row whose five fields all equal an entry's, or an earlier row's, is\n"
        "        skipped as a duplicate. FILE must be a regular file of UTF-8 text.\n"
        "  ls    Number, website, address and user name of each entry; no passwords.\n"
        "  show N  Entry N (the number ls shows), with its password; control characters\n"
        "        are shown as escapes such as \\n and \\x1b.\n"
        "  seal  Asks for the master password once more, then keeps the entries\n"
        "        encrypted in LockboxF.sealed, and config.ini no longer holds the master\n"
        "        password. Refused while it is the initial one (change it first). Sealed,\n"
        "        the entries open only with the master password: nobody, this program\n"
        "        included, can open them without it. The Windows copies cannot open a\n"
        "        sealed notebook.\n"
        "  unseal  Keeps the entries in the clear in LockboxF.qxe again, and the master\n"
        "        password in config.ini.\n"
        "  merge FILE  Merges a sync tool's conflict copy (LockboxF.sync-conflict-….qxe or\n"
        "        .sealed and the like) into the notebook: every entry of the copy that the\n"
        "        notebook lacks is added (identical ones once; an entry deleted on one\n"
        "        computer may come back, and how many came back is reported). A sealed copy\n"
        "        under another master password asks for that password. Only once the merged\n"
        "        notebook is written is a conflict copy in the data folder renamed ….merged.\n"
        "  generate [LENGTH]  Prints a new password: upper- and lower-case letters, digits\n"
        "        and the symbols !@#$%^&*-_=+?, at least one of each; LENGTH 4 to 20\n"
        "        (16 when not given). Needs no master password and touches no file.\n"
        "\n"
        "Options:\n"
        "  --password-stdin  read the master password from standard input (one line; two\n"
        "                    for seal) instead of the terminal.\n"
        "  -h, --help        show this help.\n"
        "  --version         show the version.\n"
        "\n"
        "Every command but generate asks for the master password first; on a sealed notebook it "
        "decrypts\n"
        "the entries. lockbox-cli refuses to run while lockbox runs on the same data folder,\n"
        "and the other way round.\n"
        "Exit status: 0 done; 1 refused (wrong password, rows that do not fit, the other\n"
        "program running, no settings file yet, a damaged sealed file); 2 usage; 3 an I/O\n"
        "failure; 4 exported in part (the entries listed do not fit the format); 5\n"
        "interrupted while the import was written, which was finished first; 128+N\n"
        "interrupted by signal N, nothing imported.\n");
}

namespace
{
// A refusal or usage error that ends the program with its exit status.
struct Stop {
    int status;
    QString message;
};

[[noreturn]] void usage(const QString &message)
{
    throw Stop{Usage, message + QLatin1Char('\n') +
                          Tr("请看 lockbox-cli --help。", "See lockbox-cli --help.")};
}

// Signals that would end the program are held back while the vault is
// written, so that an import is never left half done.
class HoldSignals
{
public:
    HoldSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~HoldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;

private:
    sigset_t old_;
};

// The signal to stop that came while an import ran, or 0.
volatile sig_atomic_t interruptedBy = 0;

void noteInterruption(int sig)
{
    interruptedBy = sig;
}

// While an import runs, a signal to stop is noted instead of ending the
// program, which stops at the next point where it can say truthfully what was
// written.
class CatchInterruptions
{
public:
    CatchInterruptions()
    {
        interruptedBy = 0;
        struct sigaction note {
        };
        note.sa_handler = noteInterruption;
        for (std::size_t i = 0; i < std::size(signals_); ++i)
            ::sigaction(signals_[i], &note, &old_[i]);
    }
    ~CatchInterruptions()
    {
        for (std::size_t i = 0; i < std::size(signals_); ++i)
            ::sigaction(signals_[i], &old_[i], nullptr);
    }
    CatchInterruptions(const CatchInterruptions &) = delete;
    CatchInterruptions &operator=(const CatchInterruptions &) = delete;

private:
    static constexpr int signals_[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction old_[std::size(signals_)]{};
};

QString SignalName(int sig)
{
    switch (sig) {
    case SIGINT:
        return QStringLiteral("SIGINT (Ctrl+C)");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    default:
        return QStringLiteral("signal %1").arg(sig);
    }
}

// Stops the import when a signal came, before anything is written.
void stopIfInterrupted()
{
    if (const int sig = interruptedBy)
        throw Stop{InterruptedBase + sig,
                   Tr("被 %1 中断；没有导入任何条目。", "interrupted by %1; nothing imported.")
                       .arg(SignalName(sig))};
}

// A file refused for what it is, in the words of the command that met it.
[[noreturn]] void refuseFile(const FileRefused &refused, const QString &command)
{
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

// Columns a character takes on a terminal.
int Columns(const QString &text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = ::wcwidth(wchar_t(c));
        columns += w >= 0 ? w : (c >= 0x1100 ? 2 : 1);
    }
    return columns;
}

// A text for one line of a table: control characters show as spaces.
QString OneLine(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return text;
}

class Program
{
public:
    explicit Program(const Streams &io) : io_(io) {}
    int Run(const QStringList &arguments);
    void Error(const QString &message) const;

private:
    void out(const QString &text) const { WriteAll(io_.out, text.toUtf8()); }
    QByteArray askPassword(const QString &prompt) const;
    void unlock(onecopy::DataFolderLock &lock);
    void refuseWhereNotWritable(bool sealed) const;
    // ls, show and export remove nothing in the data folder.
    sealedform::Cleaning cleaning() const
    {
        return writes_.isEmpty() ? sealedform::Cleaning::NothingRemoved
                                 : sealedform::Cleaning::OwnLeftovers;
    }
    void openSealed();
    // The notebook, its entries read on first use: a sealed one opened
    // already, a legacy one read from its vault file.
    notebook::Notebook &notebook();
    // The notebook's entries, of either form.
    std::span<const TLockboxRecord> entries() { return notebook().Rows(); }
    int exportCommand(const QString &format, const QString &output, bool replace);
    int importCommand(const QByteArray &file, bool dryRun, bool cut);
    void importSealed(const QList<TLockboxRecord> &add);
    int lsCommand();
    int showCommand(qint64 n);
    int sealCommand();
    int finishTurn(const sealedform::Outcome &o, bool turningOn) const;
    int unsealCommand();
    int generateCommand(const QString &length) const;
    int mergeCommand(const QString &copyPath);
    vault::Records readCopy(const QString &copyPath);

    Streams io_;
    bool passwordStdin_ = false;
    QString dataDir_;
    // The command, when it writes the data files; empty for one that only
    // reads them.
    QString writes_;
    TConfigRecord settings_;
    // The master password as typed, in code page 936.
    QByteArray password_;
    // A sealed notebook, once opened: its entries and its key, until the
    // notebook takes them over.
    bool sealed_ = false;
    sealed::Opened opened_;
    // The vault file, read only, and the notebook, once its entries are read.
    LockboxRecordFile vaultFile_;
    std::unique_ptr<notebook::Notebook> notebook_;
};

std::function<sealed::KdfParams()> &kdfChoice()
{
    static std::function<sealed::KdfParams()> choice;
    return choice;
}

void Program::Error(const QString &message) const
{
    try {
        WriteAll(io_.err, (QStringLiteral("lockbox-cli: ") + message + QLatin1Char('\n')).toUtf8());
    } catch (const EInOutError &) {
        // Nowhere left to tell it; the exit status still does.
    }
}

[[noreturn]] void noSettingsYet(const QString &configPath)
{
    throw Stop{Refused, Tr("还没有设置文件 %1：请先启动一次 lockbox（Zandrel密码箱），"
                           "然后再使用 lockbox-cli。",
                           "There is no settings file %1 yet: start lockbox (Zandrel密码箱) once "
                           "first, then use lockbox-cli.")
                            .arg(configPath)};
}

// The lock, then the settings, then the password, in the order the window
// program meets them: nothing is opened while the other program runs.
QByteArray Program::askPassword(const QString &prompt) const
{
    if (passwordStdin_)
        return ReadPasswordLine(io_.in);
    const auto line = ReadHiddenLine(prompt);
    if (!line)
        usage(Tr("没有终端可以输入主密码；请用 --password-stdin。",
                 "There is no terminal to ask for the master password on; use "
                 "--password-stdin."));
    return *line;
}

void Program::unlock(onecopy::DataFolderLock &lock)
{
    const QString &dataDir = dataDir_;
    // The window program's first start makes the folder and writes the
    // settings, shows the help window with the initial password and asks to
    // change it. Making either here would skip all of that.
    if (!fs::DirectoryExists(dataDir))
        noSettingsYet(dataDir + QLatin1String(settings::FileName));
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
                   Chinese()
                       ? onecopy::UnavailableText(lock.Path(), lock.Error())
                       : QStringLiteral("cannot lock the data folder: %1: %2 (%3)\n"
                                        "Without the lock, lockbox could write the same "
                                        "files at the same time; nothing was opened.")
                             .arg(lock.Path(), EInOutError::FromErrno(lock.Error()).DisplayText(),
                                  QString::fromLocal8Bit(std::strerror(lock.Error())))};
    }

    // Before either file is read, as the window program does; a path left
    // open to others is told about, and the command goes on.
    if (const QStringList open = datadir::MakePrivate(dataDir); !open.isEmpty())
        Error(Chinese() ? datadir::NotPrivateText(open)
                        : QStringLiteral("other users can read these data files, and they cannot "
                                         "be made private to you:\n") +
                              open.join(QLatin1Char('\n')) +
                              QStringLiteral("\nChange their permissions from the owner's "
                                             "account."));

    const QString configPath = dataDir + QLatin1String(settings::FileName);
    if (!fs::FileExists(configPath))
        noSettingsYet(configPath);

    TConfigRecord &record = settings_;
    ConfigRecordFile config;
    try {
        // Only read: settings the user may not write still let every command
        // run.
        config.Open(configPath, ConfigRecordFile::Access::ReadOnly);
        config.Read(record);
        config.Close();
    } catch (const EInOutError &e) {
        QString text = e.DisplayText() + QLatin1Char('\n') + settings::UnreadableText(configPath);
        if (!Chinese())
            text += QStringLiteral("\nThe settings file could not be read, so no password can "
                                   "be checked. Delete it and start lockbox again: the master "
                                   "password goes back to the initial one.");
        throw Stop{Refused, text};
    }

    // Before the password is asked for: a folder that can only be read (a
    // backup on a read-only disk, another user's folder) still lists, shows
    // and exports.
    refuseWhereNotWritable(sealedform::FormOf(record) == sealedform::Form::Sealed);

    const QByteArray typed = askPassword(Tr("主密码：", "Master password: "));
    // As the login window checks it: a text code page 936 cannot hold
    // matches nothing.
    const std::optional<QByteArray> password = cp936::Encode(QString::fromUtf8(typed));
    if (!password)
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    password_ = *password;
    sealed_ = sealedform::FormOf(record) == sealedform::Form::Sealed;
    if (sealed_) {
        openSealed();
        return;
    }
    if (!settings::PasswordMatches(record.MasterPassword.Text(), password_))
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    // What a seal or an unseal of this computer that was interrupted left of
    // the sealed form beside the pair: removed, unless the command only
    // reads; any other is kept and told.
    bool sealedKept = false;
    sealedform::CleanUpLegacy(dataDir_, password_, &sealedKept, cleaning());
    if (sealedKept)
        Error(sealedform::BothFormsText(dataDir_, sealedform::Form::Legacy, !Chinese()));
}

// What the command about to run writes must be writable, or it is refused
// with nothing written: a failure halfway would be told in terms of a file
// operation, not of the folder the user chose.
void Program::refuseWhereNotWritable(bool sealed) const
{
    if (writes_.isEmpty())
        return;
    QStringList needed;
    const QString vaultPath = sealedform::VaultPath(dataDir_);
    if (writes_ == QLatin1String("import") && !sealed && fs::FileExists(vaultPath)) {
        // Appended to in place.
        needed << vaultPath;
    } else {
        // A new file, or one replaced whole by a rename, is made in the
        // folder.
        needed << dataDir_;
        if (writes_ == QLatin1String("seal") || writes_ == QLatin1String("unseal"))
            needed << dataDir_ + QLatin1String(settings::FileName);
    }
    for (const QString &path : needed) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0)
            continue;
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw Stop{Refused,
                   Tr("%1 不能写入（%2）：%3 要修改数据文件，所以没有执行；ls、show 和 export "
                      "仍然可以使用。什么也没有写入。",
                      "%1 cannot be written (%2): %3 changes the data files, so it was not run; "
                      "ls, show and export still work. Nothing was written.")
                       .arg(path, reason, writes_)};
    }
}

QString damageText(sealed::Damage damage)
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

// The master password derives the key: slow by design (about half a
// second). A wrong password and a damaged file are refused before anything
// is written.
void Program::openSealed()
{
    const QString path = sealedform::SealedPath(dataDir_);
    try {
        opened_ = sealed::Open(path, password_);
    } catch (const EInOutError &e) {
        throw Stop{IoFailure, path + Tr("：", ": ") + e.DisplayText() + QLatin1Char('\n') +
                                  Tr("无法读取加密的密码箱；什么也没有写入。",
                                     "The sealed notebook cannot be read; nothing was written.")};
    }
    switch (opened_.status) {
    case sealed::Status::Opened:
        break;
    case sealed::Status::WrongPassword:
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    case sealed::Status::UnknownVersion:
        throw Stop{Refused, Tr("%1 由更新版本的程序加密保存，这个版本无法打开它；什么也没有写入。",
                               "%1 was sealed by a newer version of the program, which this one "
                               "cannot open; nothing was written.")
                                .arg(path)};
    case sealed::Status::Damaged:
        throw Stop{Refused, Tr("加密的密码箱文件已损坏（%2），无法打开：%1\n什么也没有写入。",
                               "The sealed notebook is damaged (%2) and cannot be opened: %1\n"
                               "Nothing was written.")
                                .arg(path, damageText(opened_.damage))};
    }
    // What a crash while sealing or unsealing left in the clear beside it,
    // or the plain copy a seal could not remove: told, and the command goes
    // on.
    try {
        std::optional<EInOutError> why;
        switch (sealedform::CleanUpAfterOpen(dataDir_, opened_.payload, &why, cleaning())) {
        case sealedform::Leftover::Differs:
            Error(Tr("加密的密码箱旁边的 %1 保存着其他条目，而且没有加密；它不属于这个密码箱，"
                     "所以保留了它。",
                     "%1 beside the sealed notebook holds other entries, unencrypted; it is not "
                     "this notebook's, so it was kept.")
                      .arg(sealedform::VaultPath(dataDir_)));
            break;
        case sealedform::Leftover::PlainCopyLeft:
            Error(sealedform::PlainCopyLeftText(sealedform::VaultPath(dataDir_),
                                                why ? why->DisplayText() : QString(), !Chinese()));
            break;
        case sealedform::Leftover::Kept:
            Error(sealedform::BothFormsText(dataDir_, sealedform::Form::Sealed, !Chinese()));
            break;
        case sealedform::Leftover::None:
        case sealedform::Leftover::Removed:
            break;
        }
    } catch (const EInOutError &e) {
        Error(Tr("无法删除加密的密码箱旁边未加密的 %1：%2",
                 "%1, unencrypted beside the sealed notebook, could not be removed: %2")
                  .arg(sealedform::VaultPath(dataDir_), e.DisplayText()));
    }
}

QString tooLarge(qint64 bytes)
{
    return Tr("密码箱文件太大（%1 字节），内存放不下，无法打开。",
              "The vault is too large to open (%1 bytes): it does not fit in memory.")
        .arg(bytes);
}

notebook::Notebook &Program::notebook()
{
    if (notebook_)
        return *notebook_;
    const QString path = sealedform::VaultPath(dataDir_);
    notebook_ = std::make_unique<notebook::Notebook>(vaultFile_, path);
    if (sealed_) {
        notebook_->UseSealed(sealedform::SealedPath(dataDir_));
        notebook_->OpenSealed(std::move(opened_.key), opened_.payload);
        return *notebook_;
    }
    // A vault that does not exist yet holds no entries; it is not made here.
    if (!fs::FileExists(path))
        return *notebook_;
    // Reading only: ls, show and export work on a write-protected vault, and
    // import reads here before it opens the vault for writing.
    vaultFile_.Open(path, LockboxRecordFile::Access::ReadOnly);
    try {
        notebook_->Load();
    } catch (const notebook::Refusal &refusal) {
        // The file failed, or memory ran out.
        if (refusal.HasFailure())
            throw Stop{IoFailure, refusal.Failure()};
        throw Stop{IoFailure, tooLarge(vaultFile_.Bytes())};
    }
    return *notebook_;
}

int Program::exportCommand(const QString &format, const QString &output, bool replace)
{
    const std::span<const TLockboxRecord> records = entries();
    const Export exported = ExportCsv(format, records);
    if (output.isEmpty())
        WriteAll(io_.out, exported.csv);
    else
        try {
            WriteOutputFile(output, exported.csv,
                            replace ? Replace::RegularOrLink : Replace::Nothing);
        } catch (const FileRefused &refused) {
            refuseFile(refused, QStringLiteral("export"));
        }
    if (exported.leftOut.isEmpty())
        return Done;
    for (const QString &line : exported.leftOut)
        Error(Visible(line));
    const QString title = ExportFormatTitle(format);
    Error(Tr("导出了 %1 条中的 %2 条；%3 条 %4 无法导入，没有写出（见上）。",
             "exported %2 of %1 entries; %3 that %4 cannot import were left out (listed above).")
              .arg(qint64(records.size()))
              .arg(qint64(records.size()) - exported.leftOut.size())
              .arg(exported.leftOut.size())
              .arg(title));
    return PartlyExported;
}

int Program::importCommand(const QByteArray &bytes, bool dryRun, bool cut)
{
    // Either nothing is written or all of it: a signal before the writing
    // stops the import with nothing written; one during it waits until the
    // import is whole, and is told after the summary.
    const CatchInterruptions catcher;
    const QString notebookPath =
        sealed_ ? sealedform::SealedPath(dataDir_) : sealedform::VaultPath(dataDir_);
    const notebook::FileStamp before = notebook::StampOf(notebookPath, sealed_);
    const ImportPlan plan = PlanImport(bytes, entries(), {cut, dryRun});
    stopIfInterrupted();
    QString report;
    for (const QString &line : plan.report)
        report += Visible(line) + QLatin1Char('\n');
    out(report);
    if (!plan.refusal.isEmpty())
        throw Stop{Refused, plan.refusal + Tr("；没有导入任何条目。", "; nothing imported.")};
    if (plan.broken > 0)
        throw Stop{Refused, Tr("有 %1 行无法读取；没有导入任何条目。",
                               "%1 rows cannot be read; nothing imported.")
                                .arg(plan.broken)};
    if (plan.unfit > 0)
        throw Stop{Refused,
                   Tr("有 %1 行放不下；没有导入任何条目。--cut 可以截短网站、网址和备注。",
                      "%1 rows do not fit; nothing imported. --cut cuts website, address and "
                      "remark to fit.")
                       .arg(plan.unfit)};
    if (dryRun) {
        out(Tr("试运行，没有写入：", "Dry run, nothing written: ") + Summary(plan) +
            QLatin1Char('\n'));
        return Done;
    }
    stopIfInterrupted();
    // Only into the folder this run locked: another put at its path may be
    // another copy's.
    if (!plan.add.isEmpty() && notebook::FolderReplaced(dataDir_))
        throw Stop{Refused,
                   notebook::FolderReplacedText(sealedform::VaultPath(dataDir_), !Chinese())};
    // Never into a notebook that changed since it was read here (a sync
    // tool renaming another copy over it): the duplicates were judged
    // against what it held then.
    if (!plan.add.isEmpty() && notebook::StampOf(notebookPath, sealed_) != before)
        throw Stop{Refused,
                   Tr("导入期间密码箱文件被其他程序修改了；没有导入任何条目，请再运行一次。",
                      "The notebook changed on the disk during the import; nothing "
                      "imported. Run the import again.")};
    if (!plan.add.isEmpty()) {
        // The notebook, read for reading only, goes on with the vault open
        // for writing; one that may only be read refuses the import below.
        if (!sealed_) {
            vault::OpenOrCreate(vaultFile_, sealedform::VaultPath(dataDir_));
            notebook().Opened();
        }
        const HoldSignals hold;
        stopIfInterrupted();
        importSealed(plan.add);
    }
    out(Summary(plan) + QLatin1Char('\n'));
    // Held back while the vault was written, the signal arrives here.
    if (const int sig = interruptedBy) {
        Error(Tr("写入密码箱时收到 %1：导入已先完成，上面列出的条目全部写入了密码箱。",
                 "%1 came while the vault was being written: the import was finished "
                 "first, and all of it is in the vault.")
                  .arg(SignalName(sig)));
        return InterruptedAfterWriting;
    }
    return Done;
}

// Through the notebook's append, all or nothing: the sealed file, or the vault
// file, written whole once, old entries and new, beside the old one and
// renamed over it (the sealed file under the key it was opened with and a
// fresh nonce): a failure, or a kill, leaves the old file.
void Program::importSealed(const QList<TLockboxRecord> &add)
{
    notebook::Notebook &n = notebook();
    const std::span<const TLockboxRecord> old = n.Rows();
    sealed::SecretBuffer payload(old.size_bytes() +
                                 std::size_t(add.size()) * sizeof(TLockboxRecord));
    if (!old.empty())
        std::memcpy(payload.data(), old.data(), old.size_bytes());
    for (qsizetype i = 0; i < add.size(); ++i)
        std::memcpy(payload.data() + old.size_bytes() + std::size_t(i) * sizeof(TLockboxRecord),
                    &add[i], sizeof(TLockboxRecord));
    const auto failed = [this](const QString &failure, bool inPlace) {
        return Stop{IoFailure,
                    failure + QLatin1Char('\n') +
                        (!inPlace ? Tr("没有导入任何条目，密码箱保持原样。",
                                       "Nothing imported; the notebook is as it was.")
                         : sealed_
                             ? Tr("导入已写入加密的密码箱，但无法确认它已到达磁盘：断电可能使它"
                                  "丢失。",
                                  "The import is in the sealed notebook, but it is not known to "
                                  "have reached the disk: a power cut may lose it.")
                             : Tr("导入已写入密码箱，但无法确认它已到达磁盘：断电可能使它丢失。",
                                  "The import is in the vault, but it is not known to have "
                                  "reached the disk: a power cut may lose it."))};
    };
    try {
        n.AppendRows(std::span<const TLockboxRecord>(add.constData(), std::size_t(add.size())));
    } catch (const EInOutError &e) {
        // Only the last step, flushing the folder, fails with the new file
        // in place: the notebook read the file again, and what it holds now
        // tells which.
        const std::span<const TLockboxRecord> now = n.Rows();
        const bool inPlace = now.size_bytes() == payload.size() &&
                             std::memcmp(now.data(), payload.data(), payload.size()) == 0;
        throw failed(e.DisplayText(), inPlace);
    } catch (const notebook::Refusal &refusal) {
        // The file could not be read again after the failure, or memory ran
        // out.
        if (!refusal.HasFailure())
            throw std::bad_alloc();
        throw failed(refusal.Failure(), false);
    }
}

int Program::lsCommand()
{
    const std::span<const TLockboxRecord> records = entries();
    QList<std::array<QString, 4>> rows;
    rows.append({QStringLiteral("#"), FieldName(Website), FieldName(Address), FieldName(UserName)});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Texts t = Decode(records[i]);
        rows.append({QString::number(i + 1), OneLine(t[Website]), OneLine(t[Address]),
                     OneLine(t[UserName])});
    }
    std::array<int, 4> widths{};
    for (const auto &row : rows)
        for (int c = 0; c < 4; ++c)
            widths[c] = std::max(widths[c], Columns(row[c]));
    QString table;
    for (const auto &row : rows) {
        QString line;
        for (int c = 0; c < 4; ++c) {
            line += row[c];
            if (c < 3)
                line += QString(widths[c] - Columns(row[c]) + 2, QLatin1Char(' '));
        }
        table += line.trimmed() + QLatin1Char('\n');
    }
    out(table);
    return Done;
}

int Program::showCommand(qint64 n)
{
    const std::span<const TLockboxRecord> records = entries();
    if (n > qint64(records.size()))
        usage(Tr("没有第 %1 条：密码箱有 %2 条。", "There is no entry %1: the vault holds %2.")
                  .arg(n)
                  .arg(qint64(records.size())));
    const Texts t = Decode(records[std::size_t(n - 1)]);
    QString text;
    for (int f = 0; f < FieldCount; ++f)
        text += FieldName(f) + Tr("：", ": ") + Visible(t[f]) + QLatin1Char('\n');
    out(text);
    return Done;
}

// The exit status of turning the sealed form on or off, its message told.
int Program::finishTurn(const sealedform::Outcome &o, bool turningOn) const
{
    switch (o.result) {
    case sealedform::Result::Done:
        return Done;
    case sealedform::Result::DoneOldFileLeft:
    case sealedform::Result::Failed:
        Error(sealedform::OutcomeText(o, turningOn, !Chinese()));
        return IoFailure;
    default:
        Error(sealedform::OutcomeText(o, turningOn, !Chinese()));
        return Refused;
    }
}

int Program::sealCommand()
{
    if (sealed_)
        throw Stop{Refused, Tr("密码箱已经是加密保存的。", "The notebook is sealed already.")};
    sealedform::Outcome initial;
    initial.result = sealedform::Result::InitialPassword;
    // Refused before it is asked for again: anyone who has read the help
    // window knows the initial password.
    if (password_ == QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD))
        throw Stop{Refused, sealedform::OutcomeText(initial, true, !Chinese())};
    // Sealed, the entries are only as safe as the password.
    if (const QString refusal = notebook::SealingRefusal(password_, !Chinese()); !refusal.isEmpty())
        throw Stop{Refused, refusal};
    out(Tr("加密保存后，条目只能用主密码打开：忘记了主密码，任何人，包括本程序，"
           "都无法再打开这些条目！！！Windows 版的密码箱也无法打开加密保存的密码箱。\n",
           "Once sealed, the entries open only with the master password: forget it, and "
           "nobody, this program included, can open them again. The Windows copies of the "
           "program cannot open a sealed notebook.\n"));
    const QByteArray typed =
        askPassword(Tr("再次输入主密码以加密保存：", "Master password again, to seal: "));
    const std::optional<QByteArray> again = cp936::Encode(QString::fromUtf8(typed));
    if (!again || *again != password_)
        throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
    // Typed twice here already: the warning is told, and the seal goes on.
    if (const QString weak = notebook::WeakPasswordWarning(cp936::Decode(password_), !Chinese());
        !weak.isEmpty())
        Error(Chinese() ? weak.left(weak.lastIndexOf(QStringLiteral("仍要"))) +
                              QStringLiteral("建议先在 lockbox 的“修改密码”中换一个更强的主密码。")
                        : weak + QStringLiteral(" Consider a stronger one (修改密码 in lockbox)."));
    const sealed::KdfParams params = kdfChoice() ? kdfChoice()() : sealed::Calibrate();
    const int status = finishTurn(sealedform::TurnOn(dataDir_, password_, settings_, params), true);
    if (status == Done)
        out(Tr("密码箱已加密保存在 %1 中。\n", "The notebook is sealed in %1.\n")
                .arg(sealedform::SealedPath(dataDir_)));
    return status;
}

int Program::unsealCommand()
{
    if (!sealed_)
        throw Stop{Refused, Tr("密码箱没有加密保存。", "The notebook is not sealed.")};
    out(Tr("取消加密保存后，条目将再次不加密地保存在 LockboxF.qxe 中：任何能读取这个文件的人"
           "都能看到所有密码！！！\n",
           "Unsealed, the entries are stored in the clear again in LockboxF.qxe: anyone who "
           "can read that file sees every password.\n"));
    const int status =
        finishTurn(sealedform::TurnOff(dataDir_, opened_.payload, password_, settings_), false);
    if (status == Done)
        out(Tr("已取消加密保存：条目在 %1 中。\n", "The notebook is unsealed: the entries are in "
                                                   "%1.\n")
                .arg(sealedform::VaultPath(dataDir_)));
    return status;
}

int Program::generateCommand(const QString &lengthText) const
{
    int length = passwordgen::DefaultLength;
    if (!lengthText.isNull()) {
        bool ok = false;
        length = lengthText.toInt(&ok);
        if (!ok || length < passwordgen::MinLength || length > passwordgen::MaxLength)
            usage(Tr("密码长度 %1 无效：应为 %2 到 %3 个字符。",
                     "%1 is not a password length: it must be %2 to %3 characters.")
                      .arg(lengthText)
                      .arg(passwordgen::MinLength)
                      .arg(passwordgen::MaxLength));
    }
    QByteArray line = passwordgen::Generate(length) + '\n';
    const auto wipe = qScopeGuard([&] { line.fill('\0'); });
    WriteAll(io_.out, line);
    return Done;
}

// The entries of a conflict copy, legacy or sealed. A sealed copy opens
// with the notebook's master password, or else with its own, asked for.
vault::Records Program::readCopy(const QString &copyPath)
{
    const auto cannotRead = [&](const QString &why) {
        return Stop{IoFailure, copyPath + Tr("：", ": ") + why + QLatin1Char('\n') +
                                   Tr("无法读取冲突副本；什么也没有写入。",
                                      "The conflict copy cannot be read; nothing was written.")};
    };
    struct stat st {
    };
    if (::lstat(QFile::encodeName(copyPath).constData(), &st) != 0)
        throw cannotRead(EInOutError::FromErrno(errno).DisplayText());
    if (!S_ISREG(st.st_mode))
        throw Stop{Refused, Tr("%1 不是普通文件（%2）；什么也没有写入。",
                               "%1 is not a regular file (%2); nothing was written.")
                                .arg(copyPath, KindOf(st.st_mode))};
    vault::Records records;
    try {
        const sealed::SealedFile file = sealed::Read(copyPath);
        if (file.damage == sealed::Damage::NotSealed) {
            LockboxRecordFile copy;
            copy.Open(copyPath, LockboxRecordFile::Access::ReadOnly);
            vault::ShowLockbox(copy, records);
            copy.Close();
            return records;
        }
        sealed::Opened opened;
        if (file.status == sealed::Status::Opened) {
            const sealed::Key key =
                sealed::DeriveKey(password_, file.header.salt, file.header.params);
            static_cast<sealed::Unsealed &>(opened) = sealed::Unseal(file, key);
            if (opened.status == sealed::Status::WrongPassword) {
                const QByteArray typed =
                    askPassword(Tr("冲突副本的主密码：", "The conflict copy's master password: "));
                const std::optional<QByteArray> other = cp936::Encode(QString::fromUtf8(typed));
                if (!other)
                    throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
                const sealed::Key otherKey =
                    sealed::DeriveKey(*other, file.header.salt, file.header.params);
                static_cast<sealed::Unsealed &>(opened) = sealed::Unseal(file, otherKey);
            }
        } else {
            opened.status = file.status;
            opened.damage = file.damage;
        }
        if (opened.status == sealed::Status::WrongPassword)
            throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
        if (opened.status != sealed::Status::Opened)
            throw Stop{Refused, Tr("冲突副本已损坏（%2），无法打开：%1\n什么也没有写入。",
                                   "The conflict copy is damaged (%2) and cannot be opened: %1\n"
                                   "Nothing was written.")
                                    .arg(copyPath, damageText(opened.damage))};
        const std::size_t count = opened.payload.size() / sizeof(TLockboxRecord);
        const auto *first = reinterpret_cast<const TLockboxRecord *>(opened.payload.data());
        records.assign(first, first + count);
    } catch (const EInOutError &e) {
        throw cannotRead(e.DisplayText());
    } catch (const std::bad_alloc &) {
        throw Stop{IoFailure, tooLarge(qint64(st.st_size))};
    }
    return records;
}

int Program::mergeCommand(const QString &copyPath)
{
    const CatchInterruptions catcher;
    vault::Records theirs = readCopy(copyPath);
    const auto wipeTheirs = qScopeGuard(
        [&] { sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord)); });
    const QString notebookPath =
        sealed_ ? sealedform::SealedPath(dataDir_) : sealedform::VaultPath(dataDir_);
    // This program was not open while the two computers parted: it does not
    // know the state both came from, so nothing of the copy is dropped.
    const notebook::FileStamp before = notebook::StampOf(notebookPath, sealed_);
    notebook::merge::Result result =
        notebook::merge::TwoWay(entries(), std::span<const TLockboxRecord>(theirs));
    const auto wipeMerged = qScopeGuard([&] {
        sodium_memzero(result.merged.data(), result.merged.capacity() * sizeof(TLockboxRecord));
    });
    stopIfInterrupted();
    // Never over a notebook that changed since it was read here (a sync
    // tool writing it meanwhile): the merge would drop that change.
    if (notebook::StampOf(notebookPath, sealed_) != before)
        throw Stop{Refused, Tr("合并期间密码箱文件被其他程序修改了；什么也没有写入，请再运行一次。",
                               "The notebook changed on the disk during the merge; nothing was "
                               "written. Run the merge again.")};
    const qint64 total = qint64(result.merged.size());
    if (result.added > 0) {
        const HoldSignals hold;
        const auto failed = [&](const QString &failure) {
            return Stop{IoFailure, notebookPath + Tr("：", ": ") + failure + QLatin1Char('\n') +
                                       Tr("合并没有写完；冲突副本保留着，可以再合并一次。",
                                          "The merge was not written whole; the conflict copy is "
                                          "kept and can be merged again.")};
        };
        try {
            notebook().WriteWhole(result.merged, result.fromMine);
        } catch (const EInOutError &e) {
            throw failed(e.DisplayText());
        } catch (const notebook::Refusal &refusal) {
            // The file could not be read again after the failure, or memory
            // ran out.
            if (!refusal.HasFailure())
                throw std::bad_alloc();
            throw failed(refusal.Failure());
        }
    }
    out(Tr("合并了 %1：新增 %2 条（其中 %3 条是密码箱里没有的，可能是在一台电脑上删除过的条目），"
           "现在共 %4 条。\n",
           "merged %1: %2 entries added (%3 of them not in the notebook, perhaps entries deleted "
           "on one computer), %4 in all now.\n")
            .arg(copyPath)
            .arg(result.added)
            .arg(result.cameBack)
            .arg(total));
    // Only a sync tool's copy in the data folder is moved out of the way; a
    // file the user named elsewhere is theirs to keep.
    const QFileInfo copy(copyPath);
    bool sealedCopy = false;
    if (copy.absolutePath() == QFileInfo(dataDir_).absoluteFilePath() &&
        notebook::IsConflictCopyName(copy.fileName(), &sealedCopy)) {
        const QString aside = QFileInfo(notebook::MergedName(copyPath)).fileName();
        try {
            notebook::MoveAside(copyPath);
            out(Tr("冲突副本已改名为 %1。\n", "The conflict copy was renamed %1.\n").arg(aside));
        } catch (const EInOutError &e) {
            Error(Tr("冲突副本没能改名：%1（合并已写入；再合并一次不会重复添加条目）",
                     "The conflict copy could not be renamed: %1 (the merge is written; merging it "
                     "again adds nothing twice)")
                      .arg(e.DisplayText()));
        }
    }
    return Done;
}

int Program::Run(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption format({QStringLiteral("f"), QStringLiteral("format")}, QString(),
                                    QStringLiteral("FORMAT"), QStringLiteral("lockbox"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                    QStringLiteral("FILE"));
    const QCommandLineOption force(QStringLiteral("force"), QString());
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QString());
    const QCommandLineOption cut(QStringLiteral("cut"), QString());
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"), QString());
    const QList<QCommandLineOption> all = {help,  version, format, output,
                                           force, dryRun,  cut,    passwordStdin};
    parser.addOptions(all);
    if (!parser.parse(arguments))
        usage(parser.errorText());
    if (parser.isSet(help)) {
        out(HelpText());
        return Done;
    }
    if (parser.isSet(version)) {
        out(QStringLiteral("lockbox-cli 1.0\n"));
        return Done;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        usage(Tr("缺少命令：export、import、ls、show、seal、unseal、merge 或 generate。",
                 "A command is missing: export, import, ls, show, seal, unseal, merge or "
                 "generate."));
    const QString command = args.first();
    struct Command {
        const char *name;
        int operands;
        QList<const QCommandLineOption *> options;
        // The operand may be left out.
        bool optional = false;
    };
    const QList<Command> commands = {
        {"export", 0, {&format, &output, &force}},
        {"import", 1, {&dryRun, &cut}},
        {"ls", 0, {}},
        {"show", 1, {}},
        {"seal", 0, {}},
        {"unseal", 0, {}},
        {"generate", 1, {}, true},
        {"merge", 1, {}},
    };
    const Command *chosen = nullptr;
    for (const Command &c : commands)
        if (command == QLatin1String(c.name))
            chosen = &c;
    if (!chosen)
        usage(Tr("未知命令 %1。", "Unknown command %1.").arg(command));
    if (chosen->optional && args.size() - 1 > chosen->operands)
        usage(Tr("%1 最多需要 %2 个参数。", "%1 takes at most %2 operand(s).")
                  .arg(command)
                  .arg(chosen->operands));
    if (!chosen->optional && args.size() - 1 != chosen->operands)
        usage(Tr("%1 需要 %2 个参数。", "%1 takes %2 operand(s).")
                  .arg(command)
                  .arg(chosen->operands));
    for (const QCommandLineOption &o : all) {
        if (o.names() == passwordStdin.names() || !parser.isSet(o))
            continue;
        bool allowed = false;
        for (const QCommandLineOption *a : chosen->options)
            allowed = allowed || a->names() == o.names();
        if (!allowed)
            usage(Tr("选项 --%1 不适用于 %2。", "Option --%1 does not go with %2.")
                      .arg(o.names().last(), command));
    }
    const QString formatName = parser.value(format);
    if (!IsExportFormat(formatName))
        usage(Tr("未知格式 %1；可用：%2。", "Unknown format %1; there are: %2.")
                  .arg(formatName, ExportFormatNames().join(QStringLiteral(", "))));
    if (parser.isSet(force) && !parser.isSet(output))
        usage(Tr("--force 只与 -o 一起使用。", "--force goes with -o only."));
    qint64 n = 0;
    if (command == QLatin1String("show")) {
        bool ok = false;
        n = args[1].toLongLong(&ok);
        if (!ok || n < 1)
            usage(Tr("%1 不是条目编号。", "%1 is not an entry number.").arg(args[1]));
    }
    // A new password touches neither the data folder nor the lock, and asks
    // for no master password: it can be made while lockbox runs.
    if (command == QLatin1String("generate"))
        return generateCommand(args.value(1));
    passwordStdin_ = parser.isSet(passwordStdin);
    // Read before the lock is taken and the password asked for, so that a
    // file that cannot be imported is refused at once.
    QByteArray importFile;
    if (command == QLatin1String("import")) {
        try {
            importFile = ReadImportFile(args[1]);
        } catch (const FileRefused &refused) {
            refuseFile(refused, command);
        }
    }

    const datadir::Choice folder = datadir::Choose();
    if (folder.path.isEmpty())
        throw Stop{Refused, datadir::RefusedText(folder.refused, !Chinese())};
    dataDir_ = folder.path;
    writes_ = (command == QLatin1String("import") && !parser.isSet(dryRun)) ||
                      command == QLatin1String("seal") || command == QLatin1String("unseal") ||
                      command == QLatin1String("merge")
                  ? command
                  : QString();
    onecopy::DataFolderLock lock(dataDir_);
    unlock(lock);

    if (command == QLatin1String("export"))
        return exportCommand(formatName, parser.value(output), parser.isSet(force));
    if (command == QLatin1String("import"))
        return importCommand(importFile, parser.isSet(dryRun), parser.isSet(cut));
    if (command == QLatin1String("ls"))
        return lsCommand();
    if (command == QLatin1String("seal"))
        return sealCommand();
    if (command == QLatin1String("unseal"))
        return unsealCommand();
    if (command == QLatin1String("merge"))
        return mergeCommand(args[1]);
    return showCommand(n);
}
} // namespace

void SetKdfChoice(std::function<sealed::KdfParams()> choice)
{
    kdfChoice() = std::move(choice);
}

int Run(const QStringList &arguments, const Streams &io)
{
    Program program(io);
    try {
        return program.Run(arguments);
    } catch (const Stop &stop) {
        program.Error(stop.message);
        return stop.status;
    } catch (const EInOutError &e) {
        program.Error(e.DisplayText());
        return IoFailure;
    } catch (const LineTooLong &tooLong) {
        program.Error(Tr("密码行超过 %1 字节，没有读完；没有哪个主密码这么长。",
                         "The password line is longer than %1 bytes and was not read to its "
                         "end; no master password is that long.")
                          .arg(tooLong.limit));
        return Refused;
    } catch (const std::bad_alloc &) {
        program.Error(Tr("内存不足。", "Out of memory."));
        return IoFailure;
    } catch (const std::exception &e) {
        program.Error(QString::fromLocal8Bit(e.what()));
        return IoFailure;
    }
}

} // namespace cli
