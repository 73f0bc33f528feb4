#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

namespace cli
{

// Asks on the controlling terminal with `prompt` and reads one line without
// echo; the terminal is put back as it was, also when the program is
// interrupted meanwhile. Nothing when the process has no terminal.
std::optional<QByteArray> ReadHiddenLine(const QString &prompt);

// One line from `fd` without its line end ("\n" or "\r\n"): up to the first
// line end or the end of the input.
QByteArray ReadLine(int fd);

// Writes every byte to `fd`; throws EInOutError on a failure.
void WriteAll(int fd, const QByteArray &bytes);

} // namespace cli
