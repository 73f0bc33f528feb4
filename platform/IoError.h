#pragma once
#include <QString>
#include <exception>

// The one failure of file work. It carries the numeric code the program
// speaks (an error number, or 100, 101, 103); its message comes from the code
// table.
class EInOutError : public std::exception
{
public:
    explicit EInOutError(int code);
    // The failure of a system call with this errno. An errno the program has
    // no code of its own for keeps its number and shows as "I/O error N",
    // even where that number equals a code of the table: EIO is 5, and a
    // failing disk must not show as "File access denied".
    static EInOutError FromErrno(int err);
    int ErrorCode() const noexcept { return code_; }
    // The message of the code table, e.g. "File not found".
    QString Message() const;
    // The text shown in the error box: the message with the full-stop rule.
    QString DisplayText() const;
    const char *what() const noexcept override { return what_.constData(); }

private:
    EInOutError(int code, bool ownNumber);

    int code_;
    bool ownNumber_ = false;
    QByteArray what_;
};

namespace io
{
// Codes of the table.
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int ReadBeyondEnd = 100;
inline constexpr int DiskFull = 101;
inline constexpr int FileNotOpen = 103;
inline constexpr int InvalidNumericInput = 106;

QString MessageForCode(int code);
// A "." is appended when the text is not empty and its last character sorts
// after "." in a byte comparison.
QString WithFullStop(const QString &message);
// Maps an errno value from a failed system call to the program's code.
int CodeFromErrno(int err);
// Whether the program has a code of its own for the errno (see CodeFromErrno).
bool HasCodeFor(int err);
} // namespace io
