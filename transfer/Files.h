#pragma once
#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The files an import reads and an export writes, the same for lockbox and
// lockbox-cli. Failures of the file system throw EInOutError; a file that is
// refused for what it is throws FileRefused, which each program words itself.
namespace transfer
{

struct FileRefused {
    enum Reason {
        // Not a regular file: a folder, a FIFO, a device, a socket; for a
        // write that may not replace links, a symbolic link too.
        NotRegular,
        // An export may not replace the file that is there already.
        Exists,
    };
    Reason reason;
    QString path;
    mode_t mode = 0;
};

// What a file that is not a regular file is ("命名管道（FIFO）", "a FIFO
// (named pipe)"), in the locale's language.
QString KindOf(mode_t mode);

// The file to import, whole. Only a regular file is read: a folder, a FIFO
// (whose reading would wait for a writer for ever) or a device is refused by
// what it is, without waiting.
QByteArray ReadImportFile(const QString &path);

// Who may be replaced by an export.
enum class Replace {
    // Nothing: the file is made where none is (O_EXCL).
    Nothing,
    // A regular file, or a symbolic link, which is replaced itself and never
    // followed (lockbox-cli export -o --force).
    RegularOrLink,
    // A regular file only: a link is refused as a FIFO is (the window, where
    // the name was picked in a file dialog that shows a link as its target).
    RegularOnly,
};

// Writes the export with mode 0600, never through a symbolic link. A file
// replaced gets the bytes in a temporary file beside it that then takes its
// place, so a failure leaves the old file whole.
void WriteOutputFile(const QString &path, const QByteArray &bytes, Replace replace);

// Writes every byte to `fd`; throws EInOutError on a failure.
void WriteAll(int fd, const QByteArray &bytes);

} // namespace transfer
