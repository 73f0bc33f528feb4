#pragma once
#include <QByteArray>
#include <QString>

#include <sys/types.h>

// What the program knows of one data file on the disk: which file the path
// names (device and inode), its length and the time it was last written,
// and for a sealed file the nonce of its header, new at every write. Two
// stamps that differ mean the file was replaced or written by someone else
// since it was last read or written here: a sync tool renaming its copy over
// it, a restore, another computer.
namespace notebook
{

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // The sealed header's nonce; empty for a legacy file.
    QByteArray nonce;

    bool operator==(const FileStamp &other) const = default;
};

// The file the path names now; `exists` false when there is none (or no
// regular file). Never follows a link at the last step: a link put in the
// place of the file is another file. With `sealed`, reads the header's
// nonce too (a short file has none).
FileStamp StampOf(const QString &path, bool sealed = false);
// The file behind an open descriptor.
FileStamp StampOfDescriptor(int fd);

// Whether the open descriptor `fd` is still the file `path` names: false
// once the path has been given another file (a rename over it) or removed.
bool StillNamed(int fd, const QString &path);

} // namespace notebook
