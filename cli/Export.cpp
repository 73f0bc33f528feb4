/*
 * Turns the notebook's rows into one CSV text in the chosen format and sends it to standard output
 * or to a file. Check settles the format name and the option pairing; the base class's Execute
 * then takes the folder lock, reads the settings and checks the master password before it calls
 * ExecuteWithDatabase. The text is built completely in memory before any output begins. Rows the
 * format cannot hold come back beside the CSV as a list, and that list decides the exit status.
 */
#include "Command.h"

#include "Terminal.h"
#include "transfer/Files.h"
#include "transfer/Formats.h"
#include "transfer/Texts.h"

// export [-f FORMAT] [-o FILE] [--force]: every entry, in vault order, as
// UTF-8 CSV.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp = QStringLiteral(
    "  export [-f 格式] [-o 文件] [--force]\n"
    "        按保存顺序导出所有条目为 UTF-8 CSV（不给 -o 时写到标准输出）。\n"
    "        "
    "格式：lockbox（网站,网址,用户名,密码,备注，默认）、keepassxc、bitwarden、chrome。\n"
    "        -o 文件以 0600 权限新建；文件已存在时，只有加 --force 才会替换它\n"
    "        （只替换普通文件）。chrome 格式中没有协议的网址加上 https://；\n"
    "        Chrome 无法导入的条目（没有网址或密码、不是 http/https 网址）不写入，\n"
    "        逐条列出，退出码为 4。\n");
const QString EnglishHelp = QStringLiteral(
    "  export [-f FORMAT] [-o FILE] [--force]\n"
    "        Every entry, in vault order, as UTF-8 CSV (standard output without -o).\n"
    "        FORMAT: lockbox (网站,网址,用户名,密码,备注; the default), keepassxc,\n"
    "        bitwarden, chrome. FILE is created with mode 0600; an existing regular\n"
    "        file is replaced only with --force. chrome: an address without a scheme\n"
    "        gets https://; entries Chrome cannot import (no address or password, not\n"
    "        an http or https address) are left out and listed, with exit status 4.\n");

// Leaves Writes() at the base's false, so the check for writable data files is skipped and the
// session is told to remove nothing: an export also works on a folder that can only be read.
class Export : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("export"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }
    QList<QCommandLineOption> TakesOptions(const Options &o) const override
    {
        return {o.format, o.output, o.force};
    }

    void Check(const Invocation &invocation) const override
    {
        // Without -f the parser returns the option's default, "lockbox", so the name is looked up
        // the same way whether it was typed or not.
        const QString formatName = invocation.parser.value(invocation.options.format);
        if (!IsExportFormat(formatName))
            UsageError(Tr("未知格式 %1；可用：%2。", "Unknown format %1; there are: %2.")
                           .arg(formatName, ExportFormatNames().join(QStringLiteral(", "))));
        if (invocation.IsSet(invocation.options.force) &&
            !invocation.IsSet(invocation.options.output))
            UsageError(Tr("--force 只与 -o 一起使用。", "--force goes with -o only."));
    }

protected:
    int ExecuteWithDatabase(const Invocation &invocation) override
    {
        const QString format = invocation.parser.value(invocation.options.format);
        const QString output = invocation.parser.value(invocation.options.output);
        const bool replace = invocation.IsSet(invocation.options.force);
        // First use reads the entries. A failure throws Stop here, before the output file is
        // touched, so a file that --force would replace keeps its content.
        const std::span<const TLockboxRecord> records = Entries();
        // The qualifier is needed: inside this class a plain Export means the command itself.
        const transfer::Export exported = ExportCsv(format, records);
        if (output.isEmpty())
            WriteAll(invocation.io.out, exported.csv);
        else
            try {
                // Without --force an existing file is refused. RefuseFile turns that into a Stop
                // with status 1 and never returns, so the code below runs only after the CSV is
                // written.
                WriteOutputFile(output, exported.csv,
                                replace ? Replace::RegularOrLink : Replace::Nothing);
            } catch (const FileRefused &refused) {
                RefuseFile(refused, QStringLiteral("export"));
            }
        if (exported.leftOut.isEmpty())
            return Done;
        // The list goes to the error stream, which keeps a CSV on standard output free of
        // messages.
        for (const QString &line : exported.leftOut)
            invocation.Error(Visible(line));
        const QString title = ExportFormatTitle(format);
        // With 10 entries and 3 left out, this reports 7 of 10 exported and 3 that could not be.
        invocation.Error(
            Tr("导出了 %1 条中的 %2 条；%3 条 %4 无法导入，没有写出（见上）。",
               "exported %2 of %1 entries; %3 that %4 cannot import were left out (listed above).")
                .arg(qint64(records.size()))
                .arg(qint64(records.size()) - exported.leftOut.size())
                .arg(exported.leftOut.size())
                .arg(title));
        return PartlyExported;
    }
};
} // namespace

std::unique_ptr<Command> MakeExport()
{
    return std::make_unique<Export>();
}

} // namespace cli
