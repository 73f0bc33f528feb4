#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// Reading Debian's Unihan files (package unicode-data), which it ships
// compressed with bzip2 (/usr/share/unicode/Unihan_Readings.txt.bz2). Used at
// build time by the table generator and by the tests, never by the program.
namespace unihan
{

// The whole text of the file, decompressed when its name ends in ".bz2";
// nothing, with a message in `error`, when it cannot be read.
std::optional<QByteArray> ReadFile(const QString &path, QString &error);

} // namespace unihan
