#pragma once
// Looking for a secret in the memory of the test's own process.
#include <QByteArray>
#include <QString>

namespace kit
{
// Whether `needle`, kept in memory only with every byte plus one, is in the
// readable memory of this process. Compared byte by byte, so that the
// search itself never holds the needle.
bool InMemory(const QByteArray &shifted);

// The forms a text takes in memory: the code page 936 bytes the files keep,
// and the UTF-16 of a QString and the UTF-8 of a QByteArray made from one
// (a clipboard's data, a text read back).
enum class TextForm { Stored, Utf16, Utf8 };

// Whether the text whose every UTF-16 unit is one less than those of
// `shifted` is in the readable memory of this process, in `form`. The
// pattern searched for is built one character at a time and kept shifted
// too, so that the search holds no copy of the text.
bool InMemory(const QString &shifted, TextForm form);
// The forms the text is found in ("UTF-16, UTF-8"), empty when none: for
// a failure's message.
QString FormsInMemory(const QString &shifted);
} // namespace kit
