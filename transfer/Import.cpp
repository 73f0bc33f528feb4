/*
 * Turns the bytes of a CSV file into a plan of what an import would add, and leaves the vault
 * itself untouched. PlanImport refuses the whole file for a wrong encoding, broken quoting, no
 * rows or an unknown header; otherwise it hands the rows after the header, in file order, to one
 * Planner. The Planner is filled with the vault's entries first and keeps a running count of
 * unmatched copies, so the outcome of a row can depend on the rows before it. Problems in a single
 * row go into the report and the counters, and the other rows still go ahead.
 */
#include "Import.h"

#include "Csv.h"
#include "Formats.h"
#include "Texts.h"
#include "platform/Cp936.h"
#include "store/FixedText.h"

#include <QHash>
#include <QStringDecoder>

namespace transfer
{
namespace
{
// Sizes in code page 936 bytes, in the order of FieldIndex. A Chinese character takes two bytes,
// so 20 bytes hold ten of them.
constexpr std::array<qsizetype, FieldCount> kCapacity = {20, 50, 20, 20, 50};

// A row is a duplicate only of an entry identical in all five fields: two
// logins of one site with one user name and password may still differ in
// address or remark, and a restore must bring both back.
QByteArray Key(const std::array<QByteArray, FieldCount> &texts)
{
    // The length before each text keeps the borders apart: "ab","c" gives 2ab1c and "a","bc" gives
    // 1a2bc, where plain joining would give abc for both. One byte is enough for a length, since
    // no capacity is above 50.
    QByteArray key;
    for (const QByteArray &t : texts) {
        key += char(t.size());
        key += t;
    }
    return key;
}

QByteArray Key(const TLockboxRecord &r)
{
    return Key({r.Website.Text(), r.Address.Text(), r.UserName.Text(), r.Password.Text(),
                r.Remark.Text()});
}

QString Line(int line)
{
    return Tr("第 %1 行：", "line %1: ").arg(line);
}

QString Quoted(const QString &text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

// The first character of the text that code page 936 cannot hold.
QString FirstUnstorable(const QString &text)
{
    // Walks by whole characters: a surrogate pair is tried as one, because half of it would be
    // reported as a broken character. A high surrogate at the very end counts as one unit, so
    // nothing past the text is read.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString c = text.mid(i, width);
        if (!cp936::Encode(c))
            return c;
        i += width;
    }
    return QString();
}

// Holds what must last from one row to the next. The options are kept by reference and must
// outlive the planner.
class Planner
{
public:
    Planner(std::span<const TLockboxRecord> existing, const ImportOptions &options)
        : options_(options)
    {
        for (const TLockboxRecord &r : existing)
            ++existing_[Key(r)];
    }

    void Row(const Layout &layout, qsizetype columns, const csv::Row &row, ImportPlan &plan);

private:
    bool decode(const csv::Row &row, QStringList &fields, ImportPlan &plan);
    QStringList texts(const Layout &layout, const QStringList &fields, int line,
                      QStringList &problems, QStringList &cuts);

    const ImportOptions &options_;
    // The copies of each entry the vault holds that no row has matched yet.
    QHash<QByteArray, int> existing_;
};

bool Planner::decode(const csv::Row &row, QStringList &fields, ImportPlan &plan)
{
    for (qsizetype c = 0; c < row.fields.size(); ++c) {
        // Stateless makes a sequence cut off at the end of the field an error, instead of being
        // held back for more input.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        fields << utf8.decode(row.fields[c]);
        if (utf8.hasError()) {
            plan.report
                << Line(row.line) +
                       Tr("第 %1 列不是 UTF-8 文本", "column %1 is not UTF-8 text").arg(c + 1);
            ++plan.broken;
            return false;
        }
    }
    return true;
}

// Each row ends in exactly one way: broken, skipped, unfit, duplicate or added. The row is put
// into plan.add only after every check has passed, so an early return leaves nothing half done.
void Planner::Row(const Layout &layout, qsizetype columns, const csv::Row &row, ImportPlan &plan)
{
    // The layout's column numbers come from the header, so an equal field count is also what keeps
    // fields[c] below within range.
    if (row.fields.size() != columns) {
        plan.report << Line(row.line) + Tr("有 %1 个字段，标题行有 %2 个",
                                           "%1 fields where the header row has %2")
                                            .arg(row.fields.size())
                                            .arg(columns);
        ++plan.broken;
        return;
    }
    QStringList fields;
    if (!decode(row, fields, plan))
        return;
    const auto column = [&](int c) { return c >= 0 ? fields[c] : QString(); };

    const QString type = column(layout.type).trimmed();
    // An empty type, or a layout without that column, counts as a login.
    if (!type.isEmpty() && type.compare(QLatin1String("login"), Qt::CaseInsensitive) != 0) {
        plan.report << Line(row.line) +
                           Tr("不是登录项（类型 %1），跳过", "not a login (type %1), skipped")
                               .arg(Quoted(type));
        ++plan.skipped;
        return;
    }

    Texts texts;
    texts[Address] = column(layout.url);
    QStringList problems, cuts;
    if (layout.severalAddresses) {
        const QStringList addresses = BitwardenUris(texts[Address]);
        texts[Address] = addresses.value(0);
        if (addresses.size() > 1) {
            const QString more = Tr("另有 %1 个网址：%2", "%1 more addresses: %2")
                                     .arg(addresses.size() - 1)
                                     .arg(addresses.mid(1).join(QLatin1Char(',')).trimmed());
            // With cutting allowed the loss is only noted; without it the row becomes unfit, so no
            // address is dropped unasked.
            if (options_.cut)
                cuts << FieldName(Address) + Tr(" 只保留第一个，", " keeps the first only, ") +
                            more;
            else
                problems << FieldName(Address) + Tr("：只能保存一个，", ": only one is kept, ") +
                                more;
        }
    }
    texts[Website] = column(layout.title);
    if (!layout.websiteIsTitle && texts[Website].isEmpty())
        texts[Website] = Host(texts[Address]);
    texts[UserName] = column(layout.userName);
    texts[Password] = column(layout.password);
    texts[Remark] = column(layout.notes);

    std::array<QByteArray, FieldCount> bytes;
    // Goes on after a problem, so that one run reports every field of the row that does not fit.
    for (int f = 0; f < FieldCount; ++f) {
        const QString &text = texts[f];
        const std::optional<QByteArray> encoded = cp936::Encode(text);
        // The offending character is shown for other fields, but no part of a password goes into
        // the report.
        const bool secret = f == Password;
        if (!encoded) {
            problems << FieldName(f) + (secret
                                            ? Tr("：含有代码页 936 无法保存的字符",
                                                 ": holds a character code page 936 cannot store")
                                            : Tr("：含有代码页 936 无法保存的字符 %1",
                                                 ": holds %1, which code page 936 cannot store")
                                                  .arg(Quoted(FirstUnstorable(text))));
            continue;
        }
        bytes[f] = *encoded;
        const qsizetype capacity = kCapacity[f];
        if (bytes[f].size() <= capacity)
            continue;
        // A shortened user name or password would no longer log in, so these two are never cut,
        // whatever the options say.
        if (!options_.cut || f == UserName || f == Password) {
            problems << FieldName(f) + Tr("：%1 字节，超过 %2 字节", ": %1 bytes, more than %2")
                                           .arg(bytes[f].size())
                                           .arg(capacity);
            continue;
        }
        // An address keeps the part that finds the site again.
        if (f == Address)
            if (const auto short_ = SchemeAndHost(text))
                if (const auto b = cp936::Encode(*short_))
                    bytes[f] = *b;
        // Scheme and host alone may still be over 50 bytes, so the shortened address passes
        // through here too.
        bytes[f].truncate(CutLength(bytes[f], capacity));
        // Both texts go into one arg call: with two chained calls, a "%2" inside the first text
        // would be taken for the next placeholder.
        cuts << FieldName(f) + Tr(" 截短：%1 → %2", " cut: %1 -> %2")
                                   .arg(Quoted(text), Quoted(cp936::Decode(bytes[f])));
    }

    if (!problems.isEmpty()) {
        for (const QString &p : problems)
            plan.report << Line(row.line) + p;
        // When cutting was asked for, a row that still does not fit is passed over as skipped;
        // otherwise it counts as unfit.
        if (options_.cut) {
            plan.report << Line(row.line) + Tr("跳过", "skipped");
            ++plan.skipped;
        } else {
            ++plan.unfit;
        }
        return;
    }
    // The key is made from the bytes after cutting, as they would be stored, so a row cut by one
    // import matches its own entry at the next.
    const QByteArray key =
        Key({bytes[Website], bytes[Address], bytes[UserName], bytes[Password], bytes[Remark]});
    // Copy for copy: each row uses up one identical entry of the vault, and
    // once none is left the row is added. Identical entries are real (two
    // accounts noted alike, an entry kept twice on purpose): the program's
    // own export of them comes back whole into an empty notebook, and a
    // second import of a file adds nothing.
    if (const auto left = existing_.find(key); left != existing_.end() && *left > 0) {
        // Added rows are not counted in here. With one copy in the vault and three identical rows
        // in the file, the first is a duplicate and the other two are added.
        --*left;
        plan.report << Line(row.line) +
                           Tr("与已有条目重复（五项都相同），跳过",
                              "duplicate of an entry in the vault (all five fields the same), "
                              "skipped");
        ++plan.duplicates;
        return;
    }
    for (const QString &c : cuts)
        plan.report << Line(row.line) + c;
    if (options_.listAdds)
        plan.report << Line(row.line) + Tr("添加 %1 %2", "add %1 %2")
                                            .arg(Quoted(texts[Website]), Quoted(texts[UserName]));
    TLockboxRecord record;
    record.Website.Assign(bytes[Website]);
    record.Address.Assign(bytes[Address]);
    record.UserName.Assign(bytes[UserName]);
    record.Password.Assign(bytes[Password]);
    record.Remark.Assign(bytes[Remark]);
    plan.add.append(record);
    if (!cuts.isEmpty())
        ++plan.cut;
}

// Why the file is not UTF-8 text, or nothing when it is.
std::optional<QString> notUtf8(const QByteArray &file)
{
    // UTF-32 must be tested before UTF-16: its little-endian mark FF FE 00 00 begins with the
    // UTF-16 mark FF FE. The literal macro keeps the zero bytes, at which a plain C string would
    // end.
    if (file.startsWith(QByteArrayLiteral("\xFF\xFE\0\0")) ||
        file.startsWith(QByteArrayLiteral("\0\0\xFE\xFF")))
        return Tr("文件是 UTF-32 文本（以 UTF-32 字节顺序标记开头）",
                  "the file is UTF-32 text (it begins with a UTF-32 byte-order mark)");
    if (file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF"))
        return Tr("文件是 UTF-16 文本（以 UTF-16 字节顺序标记开头）",
                  "the file is UTF-16 text (it begins with a UTF-16 byte-order mark)");
    int line = 1;
    // Splitting at LF cannot tear a character apart, since every byte of a multi-byte UTF-8
    // sequence is 0x80 or above. An empty file passes here and is refused later for having no
    // header.
    for (qsizetype at = 0; at < file.size(); ++line) {
        qsizetype end = file.indexOf('\n', at);
        end = end < 0 ? file.size() : end + 1;
        const QByteArrayView text(file.constData() + at, end - at);
        // A NUL is valid UTF-8 and would pass the decoder. UTF-16 without a mark is caught by it:
        // "ab" is 61 00 62 00 in little-endian order.
        if (text.contains('\0'))
            return Line(line) + Tr("含有 NUL 字节，UTF-16 文本才会这样",
                                   "it holds NUL bytes, as UTF-16 text does");
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        // The decoding happens when the result becomes a string.
        const QString decoded = utf8.decode(text);
        if (utf8.hasError())
            return Line(line) + Tr("不是 UTF-8 文本", "not UTF-8 text");
        at = end;
    }
    return std::nullopt;
}
} // namespace

ImportPlan PlanImport(const QByteArray &file, std::span<const TLockboxRecord> existing,
                      const ImportOptions &options)
{
    ImportPlan plan;
    if (const std::optional<QString> why = notUtf8(file)) {
        plan.refusal = *why + Tr("；文件必须是 UTF-8 编码：请另存为 UTF-8 后再导入",
                                 "; the file must be UTF-8: save it as UTF-8 and import it "
                                 "again");
        return plan;
    }
    const csv::Table table = csv::Read(file);
    if (table.malformedLine > 0) {
        plan.refusal = Line(table.malformedLine) +
                       Tr("引号用错了，文件无法读取", "wrong quoting; the file cannot be read");
        return plan;
    }
    if (table.rows.isEmpty()) {
        plan.refusal = Tr("文件是空的，没有标题行", "the file is empty: it has no header row");
        return plan;
    }
    const std::optional<Layout> layout = Recognize(table.rows.first().fields);
    if (!layout) {
        plan.refusal = Tr("无法识别的格式：标题行不属于 %1 中的任何一种",
                          "unknown format: the header row is none of %1")
                           .arg(ImportFormatNames().join(QStringLiteral(", ")));
        return plan;
    }
    plan.format = layout->format;
    Planner planner(existing, options);
    const qsizetype columns = table.rows.first().fields.size();
    // Row 0 is the header. A file with nothing after it gives an empty plan without a refusal.
    for (qsizetype i = 1; i < table.rows.size(); ++i)
        planner.Row(*layout, columns, table.rows[i], plan);
    return plan;
}

// Cut rows are among the added ones: "added 3, cut 1" means three rows, not four.
QString Summary(const ImportPlan &plan)
{
    return Tr("添加 %1 条，重复 %2 条，跳过 %3 条，截短 %4 条",
              "added %1, duplicates %2, skipped %3, cut %4")
        .arg(plan.add.size())
        .arg(plan.duplicates)
        .arg(plan.skipped)
        .arg(plan.cut);
}

} // namespace transfer
