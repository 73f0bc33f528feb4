/*
 * Carries files between device folders by keeping, for each device, an index of what its folder
 * held at the last scan. Scanning compares a folder with that index, bumps the device's counter
 * for each difference and queues the name for the other devices. Delivering takes one queued name,
 * compares the two version vectors and then copies, deletes, or keeps both contents under two
 * names. What a delivery changes is queued again from the receiver, so news spreads until the
 * queue is empty. Stamps given through Observe decide which of two concurrent changes counts as
 * later, so a folder should be observed after each change and before its next scan.
 */
#include "SyncTool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace model
{

// Walks the two sorted maps side by side. A stored counter is at least 1, so a device found on one
// side only makes that side greater there. {0:2,1:1} against {0:2,2:1} is greater at device 1 and
// less at device 2, hence Concurrent.
VersionVector::Order VersionVector::Compare(const VersionVector &other) const
{
    bool less = false, greater = false;
    auto a = counters_.begin(), b = other.counters_.begin();
    while (a != counters_.end() || b != other.counters_.end()) {
        if (b == other.counters_.end() || (a != counters_.end() && a->first < b->first)) {
            greater = true;
            ++a;
        } else if (a == counters_.end() || b->first < a->first) {
            less = true;
            ++b;
        } else {
            greater = greater || a->second > b->second;
            less = less || a->second < b->second;
            ++a;
            ++b;
        }
    }
    if (less && greater)
        return Order::Concurrent;
    if (less)
        return Order::Older;
    return greater ? Order::Newer : Order::Equal;
}

void VersionVector::Merge(const VersionVector &other)
{
    // Indexing creates a missing counter as 0, so a device known only to the other side comes in
    // with its full count: {0:2} merged with {0:1,1:3} gives {0:2,1:3}.
    for (const auto &[device, counter] : other.counters_)
        counters_[device] = std::max(counters_[device], counter);
}

QString VersionVector::Text() const
{
    QStringList parts;
    for (const auto &[device, counter] : counters_)
        parts << QStringLiteral("%1:%2").arg(device).arg(counter);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::optional<FileState> ReadState(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link counts as no file here, just as
    // lstat() makes it count in look().
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    // The checks use the open descriptor, so the type and time belong to the very file whose bytes
    // are read, even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    FileState state;
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read error throws rather than returning nullopt, because scanFile() would take nullopt
        // for a deletion and spread it to the other devices.
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("the model could not read " + name.toStdString());
        }
        if (n == 0)
            break;
        state.bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return state;
}

SyncTool::SyncTool(QStringList folders, QStringList ids, qint64 startSeconds)
    : folders_(folders.begin(), folders.end()), ids_(ids.begin(), ids.end()),
      index_(folders_.size()), looks_(folders_.size()), clock_(startSeconds)
{
}

// Keeps the stamp of a file's last change. The old stamp survives while inode, size and
// modification time are all unchanged; `restamp` overrides that for a file the tool itself has
// just put in place with a known stamp.
void SyncTool::look(int device, const QString &name, qint64 now, bool restamp)
{
    struct stat st {
    };
    auto &looks = looks_[std::size_t(device)];
    if (::lstat(QFile::encodeName(path(device, name)).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        looks.erase(name);
        return;
    }
    Look now_{quint64(st.st_ino), qint64(st.st_size),
              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, now};
    const auto it = looks.find(name);
    // Without this a second look would make an old change seem recent: a file changed at 4 and
    // looked at again at 9 must still carry 4 when two changes are compared.
    if (!restamp && it != looks.end() && it->second.inode == now_.inode &&
        it->second.size == now_.size && it->second.modifiedNs == now_.modifiedNs)
        return;
    looks[name] = now_;
}

void SyncTool::Observe(int device, qint64 now)
{
    // The clock never runs backwards, since scanFile() uses it to stamp changes that were not
    // observed.
    clockNow_ = std::max(clockNow_, now);
    QDir dir(Folder(device));
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        look(device, name, now, false);
}

QString SyncTool::path(int device, const QString &name) const
{
    return Folder(device) + QLatin1Char('/') + name;
}

QString SyncTool::ConflictName(const QString &name, qint64 seconds, const QString &device)
{
    // A dot at position 0 is not taken as the start of an extension, so ".hidden" stays whole as
    // the stem. In "LockboxF.qxe" the dot is at 8, which gives "LockboxF" and ".qxe".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString when = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
                             .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return stem + QStringLiteral(".sync-conflict-") + when + QLatin1Char('-') + device + ext;
}

const FileEntry *SyncTool::Entry(int device, const QString &name) const
{
    // Entries are marked deleted but not erased, and std::map does not move its nodes, so the
    // returned pointer stays valid as long as the tool lives. What it points to changes with later
    // scans and deliveries.
    const auto &index = index_[std::size_t(device)];
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second;
}

std::vector<SyncTool::Transfer> SyncTool::Pending() const
{
    std::vector<Transfer> pending(pending_.begin(), pending_.end());
    const auto serial = [this](const QString &name) {
        const auto it = serial_.find(name);
        return it == serial_.end() ? ~quint64(0) : it->second;
    };
    // The set is ordered by name, and a name may hold a random part, so the transfers are sorted
    // again by the number each name got when it was first queued.
    std::sort(pending.begin(), pending.end(), [&](const Transfer &a, const Transfer &b) {
        return std::tuple(a.from, a.to, serial(a.name)) < std::tuple(b.from, b.to, serial(b.name));
    });
    return pending;
}

void SyncTool::queueFrom(int device, const QString &name)
{
    // emplace leaves a known name's number alone. Numbers are handed out as 0, 1, 2 and so on, in
    // order of first queueing.
    serial_.emplace(name, serial_.size());
    for (int to = 0; to < Devices(); ++to)
        if (to != device)
            pending_.insert({device, to, name});
}

// Brings one index entry in line with the folder and returns whether it had to change. A change
// bumps this device's counter and queues the name.
bool SyncTool::scanFile(int device, const QString &name)
{
    auto &index = index_[std::size_t(device)];
    const std::optional<FileState> now = ReadState(path(device, name));
    const auto it = index.find(name);
    if (!now) {
        // A missing file that was never indexed or is already marked deleted is no change. Bumping
        // here would queue the name at each delivery and Settle() would not end.
        if (it == index.end() || it->second.deleted)
            return false;
        // The entry stays as a marker with its version, so that the deletion can be compared with
        // changes made elsewhere.
        it->second.deleted = true;
        it->second.bytes.clear();
        it->second.modifiedBy = device;
        it->second.version.Bump(device);
        log_ << QStringLiteral("scan %1: %2 deleted %3")
                    .arg(Id(device), name, it->second.version.Text());
        queueFrom(device, name);
        return true;
    }
    FileEntry &entry = index[name];
    // A new entry has modifiedBy -1, so a file seen for the first time counts as changed even if
    // it is empty.
    if (!entry.deleted && entry.modifiedBy >= 0 && entry.bytes == now->bytes &&
        entry.modifiedNs == now->modifiedNs)
        return false;
    // A file changed and not yet observed is stamped now (the last time
    // the clock was given).
    look(device, name, clockNow_, false);
    const auto stamp = looks_[std::size_t(device)].find(name);
    entry.deleted = false;
    entry.bytes = now->bytes;
    entry.modifiedNs = now->modifiedNs;
    entry.changedAt =
        stamp != looks_[std::size_t(device)].end() ? stamp->second.changedAt : clockNow_;
    entry.modifiedBy = device;
    entry.version.Bump(device);
    log_ << QStringLiteral("scan %1: %2 changed, %3 bytes %4")
                .arg(Id(device), name)
                .arg(now->bytes.size())
                .arg(entry.version.Text());
    queueFrom(device, name);
    return true;
}

int SyncTool::Scan(int device)
{
    int changed = 0;
    QStringList names;
    QDir dir(Folder(device));
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!name.startsWith(QLatin1String(".syncthing.")))
            names << name;
    // Indexed names absent from the listing are added so that scanFile() sees their deletion.
    // Names are collected first because scanFile() inserts into the map walked here.
    for (const auto &[name, entry] : index_[std::size_t(device)])
        if (!names.contains(name))
            names << name;
    for (const QString &name : names)
        changed += scanFile(device, name) ? 1 : 0;
    return changed;
}

void SyncTool::writeFile(int device, const QString &name, const FileEntry &entry)
{
    const QByteArray &bytes = entry.bytes;
    const qint64 modifiedNs = entry.modifiedNs;
    // As Syncthing pulls a file: a temporary file beside it, renamed over.
    const QString temp = path(device, QStringLiteral(".syncthing.") + name + ".tmp");
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("the model could not write " + temp.toStdString());
    file.close();
    // Sets the modification time and leaves the access time alone: 1500000000 ns becomes 1 s and
    // 500000000 ns. It is set before the rename, so the file never stands under its real name with
    // another time.
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {time_t(modifiedNs / 1000000000), long(modifiedNs % 1000000000)}};
    const QByteArray encoded = QFile::encodeName(temp);
    if (::utimensat(AT_FDCWD, encoded.constData(), times, 0) != 0 ||
        ::rename(encoded.constData(), QFile::encodeName(path(device, name)).constData()) != 0)
        throw std::runtime_error("the model could not put " + temp.toStdString() + " in place");
    // The stamp travels with the file.
    look(device, name, entry.changedAt, true);
}

void SyncTool::removeFile(int device, const QString &name)
{
    ::unlink(QFile::encodeName(path(device, name)).constData());
}

// Decides one transfer from both index entries. `t` must not refer to an element of pending_,
// since it is erased first and used afterwards; Pending() hands out copies.
bool SyncTool::Deliver(const Transfer &t)
{
    pending_.erase(t);
    const auto &from = index_[std::size_t(t.from)];
    const auto found = from.find(t.name);
    if (found == from.end())
        return false;
    const FileEntry remote = found->second;
    // A change made here since the last scan is this device's change too.
    scanFile(t.to, t.name);
    auto &index = index_[std::size_t(t.to)];
    const auto mineAt = index.find(t.name);
    const VersionVector::Order order = mineAt == index.end()
                                           ? VersionVector::Order::Newer
                                           : remote.version.Compare(mineAt->second.version);
    if (order == VersionVector::Order::Equal || order == VersionVector::Order::Older)
        return false;
    // Adopts the remote entry under the merged version and brings the folder in line with it.
    // `same` is worked out before the entry is overwritten; when it holds, the folder needs no
    // write and nothing is queued.
    const auto take = [&](const QString &why) {
        FileEntry &mine = index[t.name];
        const bool same = mine.deleted == remote.deleted && mine.bytes == remote.bytes &&
                          mine.modifiedNs == remote.modifiedNs && mine.modifiedBy >= 0;
        VersionVector version = mine.version;
        version.Merge(remote.version);
        mine = remote;
        mine.version = version;
        if (same)
            return false;
        if (remote.deleted)
            removeFile(t.to, t.name);
        else
            writeFile(t.to, t.name, remote);
        log_ << QStringLiteral("%1 -> %2: %3 %4 %5")
                    .arg(Id(t.from), Id(t.to), t.name, why, version.Text());
        queueFrom(t.to, t.name);
        return true;
    };
    if (order == VersionVector::Order::Newer)
        return take(remote.deleted ? QStringLiteral("deleted") : QStringLiteral("taken"));

    FileEntry &mine = mineAt->second;
    // {0:2,1:1} and {0:1,1:2} both become {0:2,1:2}. Queueing the name back lets the sender reach
    // the same vector.
    if (mine.deleted == remote.deleted && (mine.deleted || mine.bytes == remote.bytes)) {
        // The same on both sides: no conflict, the versions agree from now.
        mine.version.Merge(remote.version);
        queueFrom(t.to, t.name);
        return false;
    }
    // The tie is broken by who made each change, not by who sent it, as a change may arrive
    // through a third device. With equal stamps, a change by BBBBBBB beats one by AAAAAAA.
    const bool remoteWins =
        mine.deleted != remote.deleted
            ? mine.deleted
            : (remote.changedAt != mine.changedAt ? remote.changedAt > mine.changedAt
                                                  : Id(remote.modifiedBy) > Id(mine.modifiedBy));
    if (remoteWins) {
        if (!mine.deleted) {
            // The local file moves aside before take() writes over its name. The copy keeps the
            // stamp of the losing change, and scanning it makes it a file of this device that
            // travels on. `mine` stays valid while that scan adds an entry to the map.
            const QString copy = ConflictName(t.name, clock_++, Id(mine.modifiedBy));
            ::rename(QFile::encodeName(path(t.to, t.name)).constData(),
                     QFile::encodeName(path(t.to, copy)).constData());
            look(t.to, copy, mine.changedAt, true);
            log_ << QStringLiteral("%1: conflict over %2, its own version kept as %3")
                        .arg(Id(t.to), t.name, copy);
            scanFile(t.to, copy);
        }
        mine.modifiedBy = -1;
        return take(QStringLiteral("taken (won the conflict)"));
    }
    if (!remote.deleted) {
        const QString copy = ConflictName(t.name, clock_++, Id(remote.modifiedBy));
        writeFile(t.to, copy, remote);
        log_ << QStringLiteral("%1: conflict over %2, %3's version kept as %4")
                    .arg(Id(t.to), t.name, Id(t.from), copy);
        scanFile(t.to, copy);
    }
    // The local version wins: it must travel back as the newer one.
    mine.version.Merge(remote.version);
    // Merging {0:1,1:2} with {0:2,1:1} gives {0:2,1:2}, and the bump on device 1 gives {0:2,1:3},
    // which is newer than both. Without it, two devices could reach the same vector over different
    // bytes.
    mine.version.Bump(t.to);
    queueFrom(t.to, t.name);
    return !remote.deleted;
}

int SyncTool::Settle(const std::function<unsigned(unsigned)> &pick)
{
    int changes = 0;
    for (int d = 0; d < Devices(); ++d)
        changes += Scan(d);
    for (int deliveries = 0; !pending_.empty(); ++deliveries) {
        // Bounds the loop, so deliveries that keep causing new ones end in an exception rather
        // than a hang.
        if (deliveries > 100000)
            throw std::runtime_error("the sync tool does not settle");
        const std::vector<Transfer> now = Pending();
        // Deliveries that merely join versions return false and are not counted, so 0 means that
        // no scan and no delivery found anything to change.
        changes += Deliver(now[pick(unsigned(now.size()))]) ? 1 : 0;
    }
    return changes;
}

} // namespace model
