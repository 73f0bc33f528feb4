#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

// A model of a sync tool that behaves as Syncthing does, over folders on this
// machine, one folder per device. The tool knows each file by its name only:
// every regular file in a folder travels, whatever it is.
//
// Each device keeps an index: for every file name it has seen, the version
// vector (a counter per device that changed it), whether it is deleted, its
// bytes and its modification time, and which device changed it last. A scan
// finds what changed in a folder since the index and bumps the device's
// counter. Each file then travels on its own, in any order the caller picks:
// a delivery of file f from device A to device B compares A's entry with
// B's (B's folder scanned for f first, as Syncthing checks a file before it
// replaces it):
//   - A's vector dominated by B's, or equal: nothing;
//   - A's newer: B takes A's bytes (written beside, renamed over, A's
//     modification time kept), or removes its file when A's is deleted;
//   - concurrent (both changed since they last agreed): equal bytes are no
//     conflict; a modification beats a deletion; otherwise the newer
//     modification wins, then the greater device id, and the loser's
//     bytes are kept as LockboxF.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.qxe
//     (the device that made the losing change) beside the file. That copy is
//     a new file of B's folder: it travels to the others as any file does.
//
// "Newer" is by the model's clock, not the file system's (whose times are
// coarse and would make a run depend on how fast it ran): Observe() stamps
// each file that changed since it last looked with the time it is given,
// and the tool keeps that stamp with the file as Syncthing keeps a file's
// modification time.
namespace model
{

class VersionVector
{
public:
    enum class Order { Equal, Older, Newer, Concurrent };
    Order Compare(const VersionVector &other) const;
    void Bump(int device) { ++counters_[device]; }
    void Merge(const VersionVector &other);
    QString Text() const;

private:
    std::map<int, unsigned> counters_;
};

struct FileEntry {
    VersionVector version;
    bool deleted = false;
    QByteArray bytes;
    // The file's own modification time, kept on every copy.
    qint64 modifiedNs = 0;
    // When it was changed, by the model's clock: what "newer" compares.
    qint64 changedAt = 0;
    int modifiedBy = -1;
};

class SyncTool
{
public:
    // `folders[k]` is device k's folder; `ids[k]` its short id (seven
    // capitals or digits, as Syncthing shows it). `startSeconds` is the clock
    // that names conflict copies (seconds since the epoch, UTC); it moves on
    // by a second at every conflict so that names never collide.
    SyncTool(QStringList folders, QStringList ids, qint64 startSeconds);

    int Devices() const { return int(folders_.size()); }
    const QString &Folder(int device) const { return folders_[std::size_t(device)]; }
    const QString &Id(int device) const { return ids_[std::size_t(device)]; }

    // Stamps every file of the folder that changed since the last look with
    // `now`: the model's time of the change just made there.
    void Observe(int device, qint64 now);
    // Scans the whole folder of `device`; returns how many index entries
    // changed. Each changed entry is queued to travel to the other devices.
    int Scan(int device);

    struct Transfer {
        int from;
        int to;
        QString name;
        bool operator<(const Transfer &other) const
        {
            return std::tie(from, to, name) < std::tie(other.from, other.to, other.name);
        }
    };
    // What is queued to travel, in a fixed order (the caller picks any): by
    // sender, receiver, and the order in which the tool first saw each name,
    // so that a schedule picks the same transfers whatever random part a
    // name holds.
    std::vector<Transfer> Pending() const;
    // Delivers one queued transfer; returns whether the receiving folder
    // changed (a file written, removed or a conflict copy made).
    bool Deliver(const Transfer &transfer);

    // Scans every folder and delivers everything queued, in the order `pick`
    // chooses (pick(n) in [0, n)), until nothing is left. Returns the number
    // of index changes and deliveries that changed a folder.
    int Settle(const std::function<unsigned(unsigned)> &pick);

    const FileEntry *Entry(int device, const QString &name) const;

    // What the tool did, one line each: scans that found changes,
    // deliveries, conflicts.
    QStringList &Log() { return log_; }
    // The name Syncthing gives the loser of a conflict over `name`:
    // LockboxF.qxe -> LockboxF.sync-conflict-20270105-101010-AAAAAAA.qxe.
    static QString ConflictName(const QString &name, qint64 seconds, const QString &device);

private:
    bool scanFile(int device, const QString &name);
    void queueFrom(int device, const QString &name);
    void writeFile(int device, const QString &name, const FileEntry &entry);
    void removeFile(int device, const QString &name);
    QString path(int device, const QString &name) const;

    std::vector<QString> folders_;
    std::vector<QString> ids_;
    struct Look {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedAt = 0;
    };
    void look(int device, const QString &name, qint64 now, bool restamp);
    std::vector<std::map<QString, FileEntry>> index_;
    std::vector<std::map<QString, Look>> looks_;
    std::set<Transfer> pending_;
    std::map<QString, quint64> serial_;
    qint64 clock_;
    qint64 clockNow_ = 0;
    QStringList log_;
};

// The bytes and modification time of a file, read without the code under
// test; nullopt when there is no regular file.
struct FileState {
    QByteArray bytes;
    qint64 modifiedNs = 0;
};
std::optional<FileState> ReadState(const QString &path);

} // namespace model
