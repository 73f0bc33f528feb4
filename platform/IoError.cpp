#include "IoError.h"

#include <cerrno>

EInOutError::EInOutError(int code) : code_(code), what_(DisplayText().toUtf8()) {}

QString EInOutError::Message() const { return io::MessageForCode(code_); }

QString EInOutError::DisplayText() const { return io::WithFullStop(Message()); }

namespace io {

QString MessageForCode(int code)
{
    switch (code) {
    case FileNotFound: return QStringLiteral("File not found");
    case PathNotFound: return QStringLiteral("Invalid filename");
    case TooManyOpenFiles: return QStringLiteral("Too many open files");
    case AccessDenied: return QStringLiteral("File access denied");
    case ReadBeyondEnd: return QStringLiteral("Read beyond end of file");
    case DiskFull: return QStringLiteral("Disk full");
    case InvalidNumericInput: return QStringLiteral("Invalid numeric input");
    default: return QStringLiteral("I/O error %1").arg(code);
    }
}

QString WithFullStop(const QString &message)
{
    if (message.isEmpty())
        return message;
    const QByteArray bytes = message.toLocal8Bit();
    const auto last = static_cast<unsigned char>(bytes.isEmpty() ? 0 : bytes.back());
    return last > static_cast<unsigned char>('.') ? message + QLatin1Char('.') : message;
}

int CodeFromErrno(int err)
{
    switch (err) {
    case ENOENT: return FileNotFound;
    case ENOTDIR: return PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return AccessDenied;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT: return DiskFull;
    default: return err;
    }
}

} // namespace io
