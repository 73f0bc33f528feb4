#pragma once
#include <QString>

// One running program per data folder, whichever of the two it is (the
// notebook or lockbox-cli). A second one would write entries by positions the
// first may already have moved (one deletes, the other then saves at a stale
// position) and overwrite them. The first holds a lock on a file in the data
// folder for its whole run; one that finds it held tells the user and ends
// before it opens either data file.
//
// The lock is the kernel's (flock), not the file's bytes: it is dropped
// when its holder ends in any way, so whatever the file holds and whoever
// wrote it (a copy that was killed, a backup restored from another machine,
// a folder synced between two), a start with no running copy proceeds.
namespace onecopy
{

inline const QString AlreadyRunningText = QStringLiteral("Zandrel密码箱已经在运行！！！");

// <dataDir>/lockbox.lock
QString LockPath(const QString &dataDir);

enum class LockResult {
    Taken,
    // Another running program holds it: this one must end.
    HeldByRunningCopy,
    // The file could not be made or opened, or the lock not taken (no data
    // folder, no rights in it, a full disk). This one must end too: without
    // the lock two programs would write the same files side by side.
    Unavailable,
};

// The lock of one data folder; held from Take() until it is destroyed.
class DataFolderLock
{
public:
    explicit DataFolderLock(QString path);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    // Takes the lock without waiting. Tells nobody: the caller does.
    LockResult Take();
    bool IsHeld() const { return fd_ >= 0; }
    // The errno of the last Take() that gave Unavailable.
    int Error() const { return error_; }
    const QString &Path() const { return path_; }

private:
    friend bool IsHeldElsewhere(const QString &path);
    LockResult take(bool create);

    QString path_;
    int fd_ = -1;
    int error_ = 0;
};

// Whether a running program holds the lock at `path` now. For tests and
// diagnostics: it takes the lock for a moment when it is free.
bool IsHeldElsewhere(const QString &path);

// Why the lock file could not be had, in the program's words: the file and
// the reason.
QString UnavailableText(const QString &path, int err);

} // namespace onecopy
