/*
 * Prints the fields of one entry, one to a line. The operand is parsed twice by the same helper:
 * Check calls it only for its refusal, and ExecuteWithDatabase calls it for the value, then tests
 * the upper bound, which needs the entries.
 */
#include "Command.h"

#include "transfer/Formats.h"
#include "transfer/Texts.h"

// show N: entry N (the number ls shows), with its password; control
// characters shown as escapes.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp =
    QStringLiteral("  show N  显示第 N 条（ls 中的编号）的全部内容，包括密码；控制字符显示为\n"
                   "        \\n、\\x1b 这样的转义。\n");
const QString EnglishHelp = QStringLiteral(
    "  show N  Entry N (the number ls shows), with its password; control characters\n"
    "        are shown as escapes such as \\n and \\x1b.\n");

class Show : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("show"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }
    int Operands() const override { return 1; }

    void Check(const Invocation &invocation) const override { number(invocation); }

protected:
    int ExecuteWithDatabase(const Invocation &invocation) override
    {
        const qint64 n = number(invocation);
        const std::span<const TLockboxRecord> records = Entries();
        // With 3 entries, 3 reads records[2] and 4 is refused; an empty vault refuses every
        // number. The subscript below relies on UsageError not returning.
        if (n > qint64(records.size()))
            UsageError(
                Tr("没有第 %1 条：密码箱有 %2 条。", "There is no entry %1: the vault holds %2.")
                    .arg(n)
                    .arg(qint64(records.size())));
        const Texts t = Decode(records[std::size_t(n - 1)]);
        QString text;
        for (int f = 0; f < FieldCount; ++f)
            text += FieldName(f) + Tr("：", ": ") + Visible(t[f]) + QLatin1Char('\n');
        invocation.Out(text);
        return Done;
    }

private:
    static qint64 number(const Invocation &invocation)
    {
        // Present because Operands asks for one.
        const QString &operand = invocation.operands[0];
        bool ok = false;
        const qint64 n = operand.toLongLong(&ok);
        // ok is false for text such as abc and for a number too large for 64 bits; 0 and -2 do
        // parse, and the second test catches them.
        if (!ok || n < 1)
            UsageError(Tr("%1 不是条目编号。", "%1 is not an entry number.").arg(operand));
        return n;
    }
};
} // namespace

std::unique_ptr<Command> MakeShow()
{
    return std::make_unique<Show>();
}

} // namespace cli
