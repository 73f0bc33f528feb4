/*
 * Turns a list of arguments into one command's work and an exit status. Run owns the options and
 * the parser and passes them to run, which answers help and version itself or picks a command,
 * tests its operands and options, and then lets it check and execute. Failures travel up as
 * exceptions, and Run turns those it catches into one message on io.err and a status. The help
 * text and the lookup both draw on allCommands, so a command added there is listed and found
 * alike.
 */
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

namespace
{
// --help around the commands' own paragraphs (Command::Help).
const QString HelpHead =
    QStringLiteral("用法：lockbox-cli <命令> [选项]\n"
                   "Zandrel密码箱的命令行程序，与 lockbox 使用同一个数据文件夹和同一个主密码。\n"
                   "\n"
                   "命令：\n");
// Closes the Chinese half and opens the English one. The options and exit codes stand here in
// Chinese and in HelpTail in English, so a change to either has to be made in both.
const QString HelpMiddle = QStringLiteral(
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
    "Commands:\n");
const QString HelpTail = QStringLiteral(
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

// The commands, in the order --help lists them.
std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeExport());
    commands.push_back(MakeImport());
    commands.push_back(MakeLs());
    commands.push_back(MakeShow());
    commands.push_back(MakeSeal());
    commands.push_back(MakeUnseal());
    commands.push_back(MakeMerge());
    commands.push_back(MakeGenerate());
    return commands;
}
} // namespace

QString HelpText()
{
    // Chinese, then English.
    QString chinese;
    QString english;
    // One pass fills both languages, which keeps their commands in the same order.
    for (const std::unique_ptr<Command> &command : allCommands()) {
        chinese += command->Help(false);
        english += command->Help(true);
    }
    return HelpHead + chinese + HelpMiddle + english + HelpTail;
}

namespace
{

int run(const QStringList &arguments, const Streams &io, const Options &options,
        QCommandLineParser &parser)
{
    const QList<QCommandLineOption> all = options.All();
    parser.addOptions(all);
    // parse takes the first argument for the program's name and skips it. On a bad option it
    // returns false instead of ending the process, so the error can go through io.
    if (!parser.parse(arguments))
        UsageError(parser.errorText());
    // Answered before a command is looked for, so --help works with no command or an unknown one.
    // An option the parser doesn't know has already failed above.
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
    // Relies on UsageError not returning: first() must not be called on an empty list.
    const QString name = args.first();
    // Owns the commands until run returns; the plain pointer picked below borrows from it.
    std::vector<std::unique_ptr<Command>> commands = allCommands();
    Command *command = nullptr;
    for (const std::unique_ptr<Command> &c : commands)
        if (c->Name() == name)
            command = c.get();
    if (!command)
        UsageError(Tr("未知命令 %1。", "Unknown command %1.").arg(name));
    // The command's name is not an operand: "show a b" gives 3 - 1 = 2. With Operands() at 1, an
    // optional operand allows 0 or 1, a required one exactly 1.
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
    // The parser knows the options of all commands together, so one that is valid but belongs to
    // another command is turned down only here. --password-stdin is let through for every command.
    for (const QCommandLineOption &o : all) {
        if (o.names() == options.passwordStdin.names() || !parser.isSet(o))
            continue;
        bool allowed = false;
        for (const QCommandLineOption &a : takes)
            allowed = allowed || a.names() == o.names();
        // The message puts "--" before the last name, so an option with a short and a long name
        // has to list the long one last.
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
    // Run calls this from its catch handlers, where a new exception would not meet the handlers
    // beside them and would leave Run.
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
        // This handler has to stand before the one for std::exception, the base class, which would
        // otherwise take bad_alloc too.
        tell(io, Tr("内存不足。", "Out of memory."));
        return IoFailure;
    } catch (const std::exception &e) {
        tell(io, QString::fromLocal8Bit(e.what()));
        return IoFailure;
    }
}

} // namespace cli
