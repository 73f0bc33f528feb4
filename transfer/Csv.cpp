#include "Csv.h"

#include <csv.h>

namespace csv
{
namespace
{
// No character is a space: RFC 4180 keeps spaces as part of the field.
int noSpace(unsigned char)
{
    return 0;
}

struct Reader {
    Table table;
    Row row;
    int line = 1;

    static void field(void *bytes, size_t len, void *self)
    {
        auto *r = static_cast<Reader *>(self);
        QByteArray text(static_cast<const char *>(bytes), qsizetype(len));
        // The field ends on the current line; a quoted one may have begun
        // lines before.
        if (r->row.fields.isEmpty())
            r->row.line = r->line - int(text.count('\n'));
        r->row.fields.append(std::move(text));
    }

    static void rowEnd(int, void *self)
    {
        auto *r = static_cast<Reader *>(self);
        if (!r->row.fields.isEmpty())
            r->table.rows.append(std::move(r->row));
        r->row = Row{};
    }
};

bool mustQuote(const QByteArray &field)
{
    if (field.isEmpty())
        return false;
    for (const char c : field)
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            return true;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return blank(field.front()) || blank(field.back());
}
} // namespace

Table Read(const QByteArray &text)
{
    struct csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw std::bad_alloc();
    csv_set_space_func(&parser, noSpace);

    Reader reader;
    qsizetype pos = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Fed one line at a time, so that every callback knows its line.
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        end = end < 0 ? text.size() : end + 1;
        const size_t len = size_t(end - pos);
        if (csv_parse(&parser, text.constData() + pos, len, Reader::field, Reader::rowEnd,
                      &reader) != len) {
            const bool noMemory = csv_error(&parser) == CSV_ENOMEM;
            csv_free(&parser);
            if (noMemory)
                throw std::bad_alloc();
            reader.table.malformedLine = reader.line;
            return std::move(reader.table);
        }
        if (text[end - 1] == '\n')
            ++reader.line;
        pos = end;
    }
    // A quote never closed runs to the end: the last line is where it shows.
    if (csv_fini(&parser, Reader::field, Reader::rowEnd, &reader) != 0)
        reader.table.malformedLine = reader.line - (text.endsWith('\n') ? 1 : 0);
    csv_free(&parser);
    return std::move(reader.table);
}

void AppendRow(QByteArray &out, const QList<QByteArray> &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        const QByteArray &field = fields[i];
        if (!mustQuote(field)) {
            out += field;
            continue;
        }
        const qsizetype at = out.size();
        const size_t room = csv_write(nullptr, 0, field.constData(), size_t(field.size()));
        out.resize(at + qsizetype(room));
        csv_write(out.data() + at, room, field.constData(), size_t(field.size()));
    }
    out += "\r\n";
}

} // namespace csv
