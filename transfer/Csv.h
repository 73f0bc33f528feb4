#pragma once
#include <QByteArray>
#include <QList>

// RFC 4180 comma-separated values over Debian's libcsv: fields are bytes, as
// the file holds them; the callers decode them.
namespace csv
{

struct Row {
    // The line of the file on which the row begins (the first line is 1).
    int line = 0;
    QList<QByteArray> fields;
};

struct Table {
    QList<Row> rows;
    // 0 when the whole text was read; otherwise the line where the quoting
    // goes wrong, and nothing of the rows is to be trusted.
    int malformedLine = 0;
};

// Reads the text strictly: a quote inside an unquoted field, or text after a
// closing quote, or a quote never closed, is malformed. Spaces belong to the
// field. Empty lines hold no row. A leading UTF-8 byte-order mark is skipped.
Table Read(const QByteArray &text);

// Appends one row, fields separated by commas and the row ended by CRLF. A
// field is quoted only when it must be (a comma, quote, CR or LF in it), or
// when it begins or ends with a space or tab, which lenient readers drop.
void AppendRow(QByteArray &out, const QList<QByteArray> &fields);

} // namespace csv
