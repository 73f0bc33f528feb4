/*
 * Turns error numbers into the exception thrown for file failures, and into its text. An errno
 * enters through FromErrno, where tableCode decides whether it becomes a program code or keeps its
 * own number; the wording follows from that choice.
 */
#include "IoError.h"

#include <cerrno>
#include <optional>

EInOutError::EInOutError(int code) : EInOutError(code, false) {}

// what_ is built by DisplayText(), which reads code_ and ownNumber_, so it must stay declared
// after both.
EInOutError::EInOutError(int code, bool ownNumber)
    : code_(code), ownNumber_(ownNumber), what_(DisplayText().toUtf8())
{
}

EInOutError EInOutError::FromErrno(int err)
{
    return io::HasCodeFor(err) ? EInOutError(io::CodeFromErrno(err)) : EInOutError(err, true);
}

QString EInOutError::Message() const
{
    return ownNumber_ ? QStringLiteral("I/O error %1").arg(code_) : io::MessageForCode(code_);
}

QString EInOutError::DisplayText() const
{
    return io::WithFullStop(Message());
}

namespace io
{

QString MessageForCode(int code)
{
    switch (code) {
    case FileNotFound:
        return QStringLiteral("File not found");
    case PathNotFound:
        return QStringLiteral("Invalid filename");
    case TooManyOpenFiles:
        return QStringLiteral("Too many open files");
    case AccessDenied:
        return QStringLiteral("File access denied");
    case ReadBeyondEnd:
        return QStringLiteral("Read beyond end of file");
    case DiskFull:
        return QStringLiteral("Disk full");
    case InvalidNumericInput:
        return QStringLiteral("Invalid numeric input");
    // FileNotOpen has no case above, so it shows as "I/O error 103".
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

QString WithFullStop(const QString &message)
{
    if (message.isEmpty())
        return message;
    const QByteArray bytes = message.toLocal8Bit();
    // Compared unsigned: the last byte of a Chinese character in UTF-8 is 0x80 or more and gets
    // the stop, while "!" (0x21) does not.
    const auto last = static_cast<unsigned char>(bytes.isEmpty() ? 0 : bytes.back());
    return last > static_cast<unsigned char>('.') ? message + QLatin1Char('.') : message;
}

namespace
{
// The program's own code for an errno, where it has one.
std::optional<int> tableCode(int err)
{
    switch (err) {
    case ENOENT:
        return FileNotFound;
    case ENOTDIR:
        return PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return AccessDenied;
    case EMFILE:
    case ENFILE:
        return TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
        return DiskFull;
    default:
        return std::nullopt;
    }
}
} // namespace

int CodeFromErrno(int err)
{
    // An errno without a code comes back unchanged and may equal a table code, as EIO equals
    // AccessDenied; HasCodeFor tells them apart.
    return tableCode(err).value_or(err);
}

bool HasCodeFor(int err)
{
    return tableCode(err).has_value();
}

} // namespace io
