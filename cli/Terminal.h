#pragma once
#include "transfer/Files.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace cli
{

// The longest line a master password is read from. No master password is
// longer than 20 bytes; a line past this is refused as soon as it is seen,
// without reading the rest (a file of one endless line, /dev/zero).
inline constexpr qsizetype PasswordLineLimit = 256;

// A line that went on past its limit.
struct LineTooLong {
    qsizetype limit;
};

// Asks on the controlling terminal with `prompt` and reads one line without
// echo; the terminal is put back as it was, also when the program is
// interrupted or stopped (Ctrl+Z) meanwhile, and echo is off again once it
// goes on. Nothing when the process has no terminal. Throws LineTooLong.
std::optional<QByteArray> ReadHiddenLine(const QString &prompt);

// One line of `fd` for --password-stdin: as ReadLine, with echo off while it
// is read when `fd` is a terminal. Throws LineTooLong.
QByteArray ReadPasswordLine(int fd);

// One line from `fd` without its line end ("\n" or "\r\n"): up to the first
// line end or the end of the input. More than `limit` bytes before the line
// end throw LineTooLong, and nothing further is read.
QByteArray ReadLine(int fd, qsizetype limit = PasswordLineLimit);

using transfer::WriteAll;

} // namespace cli
