#include "Cli.h"

#include "Command.h"
#include "Terminal.h"
#include "transfer/Texts.h"

#include <QCommandLineParser>

#include <new>
#include <stdexcept>
#include <vector>

// The program: the command line parsed, its command found and checked, and
// run. Each command is a file of its own (Export.cpp, Import.cpp, Ls.cpp,
// Show.cpp, Seal.cpp, Unseal.cpp, Merge.cpp, Generate.cpp) over the bases in
// Command.h.
namespace cli
{
using transfer::Tr;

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
std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeExport());
    commands.push_back(MakeImport());
    commands.push_back(MakeLs());
    commands.push_back(MakeShow());
    commands.push_back(MakeSeal());
    commands.push_back(MakeUnseal());
    commands.push_back(MakeGenerate());
    commands.push_back(MakeMerge());
    return commands;
}

int run(const QStringList &arguments, const Streams &io, const Options &options,
        QCommandLineParser &parser)
{
    const QList<QCommandLineOption> all = options.All();
    parser.addOptions(all);
    if (!parser.parse(arguments))
        UsageError(parser.errorText());
    if (parser.isSet(options.help)) {
        WriteAll(io.out, HelpText().toUtf8());
        return Done;
    }
    if (parser.isSet(options.version)) {
        WriteAll(io.out, QByteArrayLiteral("lockbox-cli 1.0\n"));
        return Done;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        UsageError(Tr("缺少命令：export、import、ls、show、seal、unseal、merge 或 generate。",
                      "A command is missing: export, import, ls, show, seal, unseal, merge or "
                      "generate."));
    const QString name = args.first();
    std::vector<std::unique_ptr<Command>> commands = allCommands();
    Command *command = nullptr;
    for (const std::unique_ptr<Command> &c : commands)
        if (c->Name() == name)
            command = c.get();
    if (!command)
        UsageError(Tr("未知命令 %1。", "Unknown command %1.").arg(name));
    const qsizetype operands = args.size() - 1;
    if (command->OperandOptional() && operands > command->Operands())
        UsageError(Tr("%1 最多需要 %2 个参数。", "%1 takes at most %2 operand(s).")
                       .arg(name)
                       .arg(command->Operands()));
    if (!command->OperandOptional() && operands != command->Operands())
        UsageError(Tr("%1 需要 %2 个参数。", "%1 takes %2 operand(s).")
                       .arg(name)
                       .arg(command->Operands()));
    const QList<QCommandLineOption> takes = command->TakesOptions(options);
    for (const QCommandLineOption &o : all) {
        if (o.names() == options.passwordStdin.names() || !parser.isSet(o))
            continue;
        bool allowed = false;
        for (const QCommandLineOption &a : takes)
            allowed = allowed || a.names() == o.names();
        if (!allowed)
            UsageError(Tr("选项 --%1 不适用于 %2。", "Option --%1 does not go with %2.")
                           .arg(o.names().last(), name));
    }
    const Invocation invocation(io, options, parser, args.mid(1));
    command->Check(invocation);
    return command->Execute(invocation);
}

void tell(const Streams &io, const QString &message)
{
    try {
        WriteAll(io.err, (QStringLiteral("lockbox-cli: ") + message + QLatin1Char('\n')).toUtf8());
    } catch (const EInOutError &) {
        // Nowhere left to tell it; the exit status still does.
    }
}
} // namespace

void SetKdfChoice(std::function<sealed::KdfParams()> choice)
{
    KdfChoice() = std::move(choice);
}

int Run(const QStringList &arguments, const Streams &io)
{
    const Options options;
    QCommandLineParser parser;
    try {
        return run(arguments, io, options, parser);
    } catch (const Stop &stop) {
        tell(io, stop.message);
        return stop.status;
    } catch (const EInOutError &e) {
        tell(io, e.DisplayText());
        return IoFailure;
    } catch (const LineTooLong &tooLong) {
        tell(io, Tr("密码行超过 %1 字节，没有读完；没有哪个主密码这么长。",
                    "The password line is longer than %1 bytes and was not read to its "
                    "end; no master password is that long.")
                     .arg(tooLong.limit));
        return Refused;
    } catch (const std::bad_alloc &) {
        tell(io, Tr("内存不足。", "Out of memory."));
        return IoFailure;
    } catch (const std::exception &e) {
        tell(io, QString::fromLocal8Bit(e.what()));
        return IoFailure;
    }
}

} // namespace cli
