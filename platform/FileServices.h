#pragma once
#include <QString>
#include <functional>

// File services of the run-time library, rebuilt over POSIX. Every failure
// throws EInOutError with the program's code (see IoError.h).

namespace fs
{

bool DirectoryExists(const QString &path);
// Creates only the last level of the path, with mode 0700; the parent must
// exist. Returns whether the folder was made.
bool CreateDir(const QString &path);
// A folder of that name does not count.
bool FileExists(const QString &path);
// Removes a file; returns whether it is gone.
bool RemoveFile(const QString &path);
// Makes the names created in a folder, and their removal, reach the disk
// (fsync of the folder). Reached by the fault hook as a Flush.
void SyncDir(const QString &path);

// Gives the file `to` the contents of `from` in one step (rename): a crash
// leaves one or the other under the name `to`, never a mix. Both paths must
// be in the same folder; SyncDir makes the change reach the disk. Reached by
// the fault hook as a Rename.
void ReplaceFile(const QString &from, const QString &to);

// Gives the file open as `fd`, about to take the name `path`, the owner of
// the file it replaces there, or of the folder when it replaces none: an
// administrator's run on a user's folder must not leave the user a notebook
// they may not read. Only a process that may give files away can; elsewhere
// the owners are the same, and a refusal leaves the file the runner's.
void KeepOwner(int fd, const QString &path);

// The operations a fault hook can fail.
enum class FileOp { Open, Create, Read, Write, Truncate, Size, Close, Flush, Rename };

// Test seam: when set, the hook runs before each operation that reaches the
// operating system; a non-zero return is taken as that call's errno.
using FaultHook = std::function<int(FileOp op)>;
void SetFaultHook(FaultHook hook);

// Test seam: when set, each read or write system call asks for at most the
// returned number of bytes (at least 1), as a FUSE or network file system
// may move fewer bytes than asked in the middle of a file.
using TransferCap = std::function<qint64(FileOp op)>;
void SetTransferCap(TransferCap cap);

} // namespace fs

// One open file, read and written by offset; nothing is buffered.
class BinaryFile
{
public:
    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile &) = delete;
    BinaryFile &operator=(const BinaryFile &) = delete;

    enum class Access {
        ReadWrite,
        ReadOnly,
        // Reading and writing where the file and its disk allow it, otherwise
        // reading only: a write-protected file still opens, and says so
        // through IsWritable().
        ReadWriteOrRead,
    };
    // Opens an existing file.
    void Open(const QString &path, Access access = Access::ReadWrite);
    // Creates the file with mode 0600, or empties it if it exists. Anything
    // but a regular file there is refused (AccessDenied), as by Open.
    void Create(const QString &path);
    // Creates a new file with mode 0600; fails when anything at all has the
    // name (a file, a link, even a dangling one): for temporary files in a
    // folder another account may write.
    void CreateNew(const QString &path);
    // Moves `count` bytes, in as many system calls as the file system needs;
    // returns the bytes moved. Fewer than asked only where a read meets the
    // end of the file, or where a write moves nothing more (a full disk).
    qint64 ReadAt(qint64 offset, void *buffer, qint64 count);
    qint64 WriteAt(qint64 offset, const void *buffer, qint64 count);
    qint64 Length();
    void Truncate(qint64 length);
    // Waits until what was written is on the disk (fdatasync): a change
    // reported done must survive a power cut.
    void Flush();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // False for a file opened for reading only: each write, or cut, then
    // fails with "File access denied" before it reaches the file.
    bool IsWritable() const { return fd_ >= 0 && writable_; }
    // The open descriptor, -1 when closed: for telling whether the path still
    // names this file.
    int Descriptor() const { return fd_; }
    // Trades the open files of the two: for a file written beside another
    // and renamed over it, whose holder goes on with the new one without
    // opening it again.
    void Swap(BinaryFile &other) noexcept;

private:
    int fd_ = -1;
    bool writable_ = false;
};
