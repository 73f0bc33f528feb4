#pragma once
// Shared pieces of the libFuzzer targets: a scratch folder per process, plain
// file helpers that do not go through the code under test, and the checks on
// decoded texts.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz
{

// A folder made once per process under $TMPDIR (or /tmp) and removed with its
// files at exit. Reused by every input for speed.
const QString &ScratchDir();

// Replaces the file's contents with the bytes (plain POSIX, no RecordFile).
void WriteWholeFile(const QString &path, const std::uint8_t *data, std::size_t size);
QByteArray ReadWholeFile(const QString &path);

// Prints the finding and aborts, so that libFuzzer saves the input.
[[noreturn]] void Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Decodes a field's bytes the way the program shows them and checks what must
// hold for any byte string: decoding is repeatable, leaves no state behind for
// the next text, never yields more UTF-16 units than bytes, and shows ASCII
// as it is.
QString CheckedDecode(const QByteArray &bytes);

} // namespace fuzz
