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
class Export : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("export"); }
    QList<QCommandLineOption> TakesOptions(const Options &o) const override
    {
        return {o.format, o.output, o.force};
    }

    void Check(const Invocation &invocation) const override
    {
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
        const std::span<const TLockboxRecord> records = Entries();
        const transfer::Export exported = ExportCsv(format, records);
        if (output.isEmpty())
            WriteAll(invocation.io.out, exported.csv);
        else
            try {
                WriteOutputFile(output, exported.csv,
                                replace ? Replace::RegularOrLink : Replace::Nothing);
            } catch (const FileRefused &refused) {
                RefuseFile(refused, QStringLiteral("export"));
            }
        if (exported.leftOut.isEmpty())
            return Done;
        for (const QString &line : exported.leftOut)
            invocation.Error(Visible(line));
        const QString title = ExportFormatTitle(format);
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
