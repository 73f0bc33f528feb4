#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Code page 936 (GBK) conversion, on Qt's ICU converter "windows-936".
namespace cp936
{

// The bytes of the text, or nothing when it holds a character that code page
// 936 cannot represent (such a text is refused, never stored as "?").
std::optional<QByteArray> Encode(const QString &text);
// Decodes stored bytes. A trailing lone first byte of a two-byte character,
// as older copies of the program could write, is dropped; the rest shows.
QString Decode(const QByteArray &bytes);
// Byte length of the text in code page 936, or -1 when it cannot be encoded.
qsizetype ByteLength(const QString &text);

} // namespace cp936
