/*
 * Prints the entries as an aligned table in two passes. The first decodes every entry and collects
 * the cells, the header among them, so that it counts towards the column widths; the second pads
 * each cell to its column's width.
 */
#include "Command.h"

#include "transfer/Formats.h"
#include "transfer/Texts.h"

#include <wchar.h>

// ls: the number, website, address and user name of each entry; no
// passwords.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp =
    QStringLiteral("  ls    列出条目的编号、网站、网址和用户名（不显示密码）。\n");
const QString EnglishHelp =
    QStringLiteral("  ls    Number, website, address and user name of each entry; no passwords.\n");

// Columns a character takes on a terminal.
int columns(const QString &text)
{
    // Counted by code point: toUcs4 joins a surrogate pair, which would otherwise count twice.
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = ::wcwidth(wchar_t(c));
        // wcwidth gives -1 for what the locale does not call printable; from U+1100 on, where wide
        // Hangul and CJK begin, two columns are assumed.
        columns += w >= 0 ? w : (c >= 0x1100 ? 2 : 1);
    }
    return columns;
}

// A text for one line of a table: control characters show as spaces.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return text;
}

class Ls : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("ls"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }

protected:
    int ExecuteWithDatabase(const Invocation &invocation) override
    {
        const std::span<const TLockboxRecord> records = Entries();
        QList<std::array<QString, 4>> rows;
        rows.append(
            {QStringLiteral("#"), FieldName(Website), FieldName(Address), FieldName(UserName)});
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Texts t = Decode(records[i]);
            // Numbered from 1, as show expects.
            rows.append({QString::number(i + 1), oneLine(t[Website]), oneLine(t[Address]),
                         oneLine(t[UserName])});
        }
        std::array<int, 4> widths{};
        for (const auto &row : rows)
            for (int c = 0; c < 4; ++c)
                widths[c] = std::max(widths[c], columns(row[c]));
        QString table;
        for (const auto &row : rows) {
            QString line;
            for (int c = 0; c < 4; ++c) {
                line += row[c];
                // Two spaces part the columns: in a column 10 wide, a cell of 4 gets 8.
                if (c < 3)
                    line += QString(widths[c] - columns(row[c]) + 2, QLatin1Char(' '));
            }
            // Each line starts with # or a number, so trimming takes only the padding left before
            // an empty last cell.
            table += line.trimmed() + QLatin1Char('\n');
        }
        invocation.Out(table);
        return Done;
    }
};
} // namespace

std::unique_ptr<Command> MakeLs()
{
    return std::make_unique<Ls>();
}

} // namespace cli
