/*
 * Keeps track of which notebook states came from which, so that a merge of two computers' copies
 * can find the states both grew from. A state's id is a hash over its form, its record hashes and
 * their count. Store keeps the hashes of recent states in a private folder and lists each written
 * state with its parents in this computer's lineage file. Graph reads the lineage files in the
 * data folder, and Bases walks them back from both sides to states still kept, whose hashes Load
 * returns. Use comes before the other Store calls, and Read before Add, since Read clears the
 * graph.
 */
#include "Lineage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace notebook::lineage
{
namespace
{
// libsodium takes exactly eight bytes of context; the ninth is the terminating zero. Another
// context or id derives another key, so the same records would hash differently and match no state
// listed or kept before.
constexpr char KdfContext[crypto_kdf_CONTEXTBYTES + 1] = "LBlinage";
constexpr std::uint64_t KdfId = 1;
constexpr char LineageMagic[] = "lockbox-lineage 1";
constexpr char KeptMagic[8] = {'L', 'B', 'h', 'a', 's', 'h', '1', '\n'};
// A lineage file larger than this is no lineage file of ours: passed over.
constexpr qint64 MaxLineageBytes = qint64(1) << 20;

// Lowest byte first whatever the machine's byte order, so that computers agree on an id: a count
// of 258 is hashed as 2, 1 and six zeros.
void updateCount(crypto_generichash_state &state, std::uint64_t count)
{
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<unsigned char>(count >> (8 * k));
    crypto_generichash_update(&state, bytes, sizeof bytes);
}

// The hashes lie one after another in memory and go in as one run of bytes. Feeding a list whole
// or cut in pieces gives the same result, which IdsAround relies on. An empty span has no first
// element to take the address of.
void updateHashes(crypto_generichash_state &state, std::span<const Hash> hashes)
{
    if (!hashes.empty())
        crypto_generichash_update(&state, hashes.data()->data(), hashes.size() * HashBytes);
}

// Opens `path` for reading only when it is a regular file: never through a
// link at the last step, and never waiting on a FIFO or a device that a
// file of that name may be.
bool openRegular(QFile &file, const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    // Asked of the descriptor and not of the path, so the file that was checked is the file that
    // is read, even if the name is given to another one in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxLineageBytes) {
        ::close(fd);
        return false;
    }
    // From here the QFile owns the descriptor and closes it.
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

// Makes the folder (and its parents) and gives it mode 0700.
bool makePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // Done at each call, so a folder that existed with a wider mode is narrowed too. Only the last
    // folder is changed; parents keep the mode mkpath gave them.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}
// A hash is already evenly spread, so its first bytes serve as the bucket number. Equality still
// compares the whole hash.
struct HashOfHash {
    std::size_t operator()(const Hash &h) const noexcept
    {
        std::size_t v;
        std::memcpy(&v, h.data(), sizeof v);
        return v;
    }
};
} // namespace

// The raw bytes, not hex, copied so that the key outlives the id it was made from.
QByteArray KeyOf(const StateId &id)
{
    return QByteArray(reinterpret_cast<const char *>(id.data()), qsizetype(id.size()));
}

// Gives the base, of which only hashes are kept, its records back: a record unchanged on either
// side is found there by its hash. With base h1, h2, h3, where mine holds h1 and theirs h3, the
// result is the two records with HashRecord(h2) between them, in the base's order and length. The
// map points into `mine` and `theirs`, so `into` must not be the storage behind either.
void BaseRecords(std::span<const Hash> base, std::span<const TLockboxRecord> mine,
                 std::span<const Hash> mineHashes, std::span<const TLockboxRecord> theirs,
                 std::span<const Hash> theirsHashes, vault::Records &into)
{
    std::unordered_map<Hash, const TLockboxRecord *, HashOfHash> held;
    held.reserve(mine.size() + theirs.size());
    for (std::size_t k = 0; k < mine.size() && k < mineHashes.size(); ++k)
        held.emplace(mineHashes[k], &mine[k]);
    for (std::size_t k = 0; k < theirs.size() && k < theirsHashes.size(); ++k)
        held.emplace(theirsHashes[k], &theirs[k]);
    into.clear();
    into.reserve(base.size());
    for (const Hash &h : base) {
        const auto found = held.find(h);
        into.push_back(found != held.end() ? *found->second : HashRecord(h));
    }
}

// The hashes get a key of their own, so the master key itself is not used for hashing. `masterKey`
// must point to crypto_kdf_KEYBYTES bytes.
void HashKey::derive(const unsigned char *masterKey)
{
    crypto_kdf_derive_from_key(bytes_.data(), bytes_.size(), KdfId, KdfContext, masterKey);
    set_ = true;
}

// sodium_memzero is not optimised away, as a plain memset before the end of an object's life may
// be.
void HashKey::clear() noexcept
{
    sodium_memzero(bytes_.data(), bytes_.size());
    set_ = false;
}

// Hashes the record's raw bytes, so bytes past the length of a string field count as well: two
// records that read alike but differ there get different hashes. `key` is null for an unkeyed
// hash, or else 32 bytes.
Hash HashOf(const TLockboxRecord &record, const unsigned char *key)
{
    Hash h;
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char *>(&record),
                       sizeof record, key, key ? 32 : 0);
    return h;
}

// Entry k of `into` belongs to record k; BaseRecords pairs the two lists by that index.
void HashAll(std::span<const TLockboxRecord> records, const unsigned char *key, Hashes &into)
{
    into.resize(records.size());
    for (std::size_t k = 0; k < records.size(); ++k)
        into[k] = HashOf(records[k], key);
}

// An edit at the end that removes and inserts nothing: both states are then the same one, and the
// formula for an id stands in one place.
StateId IdOf(bool sealed, std::span<const Hash> hashes)
{
    return IdsAround(sealed, hashes, hashes.size(), 0, {}).second;
}

StateId IdAfter(bool sealed, std::span<const Hash> before, std::size_t first, std::size_t removed,
                std::span<const Hash> inserted)
{
    return IdsAround(sealed, before, first, removed, inserted).second;
}

// Gives the ids before and after one edit. `first + removed` must not exceed before.size(). With
// five hashes, first 2, removed 1 and two inserted, both ids share h0 and h1; the second goes on
// with the two new hashes, then h3 and h4, and ends with the count 5 - 1 + 2 = 6.
std::pair<StateId, StateId> IdsAround(bool sealed, std::span<const Hash> before, std::size_t first,
                                      std::size_t removed, std::span<const Hash> inserted)
{
    // The form first and the count last, so that the hashes both states
    // share at the front are hashed once.
    crypto_generichash_state front;
    crypto_generichash_init(&front, nullptr, 0, IdBytes);
    // Sealed and legacy notebooks holding the same hashes get different ids.
    const unsigned char form = sealed ? 1 : 0;
    crypto_generichash_update(&front, &form, 1);
    updateHashes(front, before.subspan(0, first));
    // A copy of the running hash, taken before either state's own part goes in; the two are
    // finished separately from here.
    crypto_generichash_state after = front;
    updateHashes(front, before.subspan(first));
    updateCount(front, before.size());
    updateHashes(after, inserted);
    updateHashes(after, before.subspan(first + removed));
    updateCount(after, before.size() - removed + inserted.size());
    std::pair<StateId, StateId> ids;
    crypto_generichash_final(&front, ids.first.data(), ids.first.size());
    crypto_generichash_final(&after, ids.second.data(), ids.second.size());
    return ids;
}

QString Hex(std::span<const std::uint8_t> bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// Accepts only the lower-case spelling that Hex writes. The check of each character is also what
// makes the memcpy below valid: fromHex skips what is not hex, and the result would be shorter
// than an id.
std::optional<StateId> ParseId(QStringView hex)
{
    if (hex.size() != qsizetype(IdBytes * 2))
        return std::nullopt;
    for (QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    StateId id;
    std::memcpy(id.data(), bytes.constData(), id.size());
    return id;
}

// A relative XDG_STATE_HOME is ignored like an unset one, as the XDG specification asks; the
// folder is then ~/.local/state/Lockbox.
QString DefaultStateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.local/state");
    return base + QLatin1String("/Lockbox");
}

// Carries a hash in the shape of a record, for a base entry that neither side holds any more. The
// rest stays zero, so two made from the same hash are equal byte for byte, and the impossible
// length keeps it apart from a real entry.
TLockboxRecord HashRecord(const Hash &hash)
{
    TLockboxRecord r{};
    auto *bytes = reinterpret_cast<unsigned char *>(&r);
    // The Website field's length byte past its capacity of 20.
    bytes[0] = 0xFF;
    std::memcpy(bytes + 1, hash.data(), hash.size());
    return r;
}

QString FileName(const QString &deviceHex)
{
    return QLatin1String("LockboxF.lineage-") + deviceHex;
}

// Looks for the marker anywhere in the name, so that a sync tool's conflict copy, such as
// LockboxF.sync-conflict-20261214-101010-ABCDEFG.lineage-…, is read as one more history.
bool IsLineageName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String("LockboxF")) &&
           fileName.contains(QLatin1String(".lineage-")) &&
           !fileName.endsWith(QLatin1String(".tmp"));
}

// Replaces the whole graph, including lines given by Add. Each line is an id followed by its
// parents' ids; lines stay in file order, which Bases takes as the order of time. Files and lines
// that do not parse are passed over.
void Graph::Read(const QString &dataDir)
{
    files_.clear();
    const QDir dir(dataDir);
    // QDir::System also lists FIFOs and dangling links; openRegular turns those away.
    const QStringList names =
        dir.entryList({QStringLiteral("LockboxF*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!IsLineageName(name))
            continue;
        QFile file;
        if (!openRegular(file, dir.filePath(name)))
            continue;
        const QByteArray text = file.read(MaxLineageBytes);
        const QList<QByteArray> lines = text.split('\n');
        if (lines.isEmpty() || lines.first() != LineageMagic)
            continue;
        std::vector<Line> &into = files_[name];
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QList<QByteArray> fields = lines[k].split(' ');
            const std::optional<StateId> id = ParseId(QString::fromLatin1(fields.first()));
            // Also skips the empty piece that split gives after the last line end.
            if (!id)
                continue;
            Line line{*id, {}};
            // The order of the parents is kept: Bases treats the first one differently from the
            // others.
            for (qsizetype f = 1; f < fields.size(); ++f)
                if (const std::optional<StateId> p = ParseId(QString::fromLatin1(fields[f])))
                    if (!line.parents.contains(*p))
                        line.parents.append(*p);
            into.push_back(line);
        }
    }
}

// Marks `fileName` as this computer's own history, and puts the states held in memory in place of
// the lines read from it. When the file listed more, say five against three in memory, the lines
// read stay.
void Graph::Add(const QString &fileName, const std::vector<Parents> &states)
{
    own_ = fileName;
    std::vector<Line> &into = files_[fileName];
    if (states.size() < into.size())
        return;
    into.clear();
    for (const Parents &state : states)
        into.push_back({state.id, state.parents});
}

bool Graph::Lists(const StateId &id) const
{
    for (const auto &[name, lines] : files_)
        for (const Line &line : lines)
            if (line.id == id)
                return true;
    return false;
}

// Joins the parents of each time the state was written, in whichever file, without duplicates.
// Empty for a state no file lists.
QList<StateId> Graph::ParentsOf(const StateId &id) const
{
    QList<StateId> parents;
    for (const auto &[name, lines] : files_)
        for (const Line &line : lines)
            if (line.id == id)
                for (const StateId &p : line.parents)
                    if (!parents.contains(p))
                        parents.append(p);
    return parents;
}

// Finds the newest states that both `a` and `b` came from, the best base first; empty when there
// is none. `known` holds the states whose hashes are kept, with their sequence numbers, as
// KnownStates returns them.
QList<StateId> Graph::Bases(const StateId &a, const StateId &b,
                            const QHash<QByteArray, quint64> &known) const
{
    // A time a state was written: a file and its line there, or a state no
    // file lists (file -1, the state itself kept aside).
    using Node = std::pair<int, int>;
    std::vector<const std::vector<Line> *> files;
    for (const auto &[name, lines] : files_)
        files.push_back(&lines);
    std::vector<StateId> bare;
    const auto idOf = [&](const Node &n) {
        return n.first < 0 ? bare[std::size_t(n.second)]
                           : (*files[std::size_t(n.first)])[std::size_t(n.second)].id;
    };
    // The same id must give the same node each time, or the walks from `a` and `b` would not meet
    // at a state no file lists.
    const auto bareNode = [&](const StateId &id) {
        for (std::size_t k = 0; k < bare.size(); ++k)
            if (bare[k] == id)
                return Node{-1, int(k)};
        bare.push_back(id);
        return Node{-1, int(bare.size() - 1)};
    };
    // The last time `id` was written in file `in` before line `before`;
    // failing that, or for the other side of a merge (`others`) too, a time
    // in each other file: the last one for a side of the merge (`in` -1),
    // the first one for a parent. A file is one computer's history, each
    // time of a state there an ancestor of its later times; which time of
    // another computer's a parent was is not known when that state was
    // written again (an undo makes a state of before again), and the
    // first time is the one that surely came before: a later time would
    // make the other computer's changes in between look like the parent's
    // history, and an entry it deleted in between like an addition.
    const auto lastTimes = [&](const StateId &id, int in, int before, bool others) {
        std::vector<Node> at;
        // Searches upwards from the line before, so a step inside one file leads to an earlier
        // line.
        if (in >= 0)
            for (int k = before - 1; k >= 0; --k)
                if ((*files[std::size_t(in)])[std::size_t(k)].id == id) {
                    at.push_back({in, k});
                    break;
                }
        if (!at.empty() && !others)
            return at;
        for (int f = 0; f < int(files.size()); ++f) {
            if (f == in)
                continue;
            const std::vector<Line> &lines = *files[std::size_t(f)];
            const int count = int(lines.size());
            for (int j = 0; j < count; ++j) {
                const int k = in < 0 ? count - 1 - j : j;
                if (lines[std::size_t(k)].id == id) {
                    at.push_back({f, k});
                    break;
                }
            }
        }
        if (at.empty())
            at.push_back(bareNode(id));
        return at;
    };
    const auto parentsOf = [&](const Node &n) {
        std::vector<Node> parents;
        if (n.first < 0)
            return parents;
        const QList<StateId> &of = (*files[std::size_t(n.first)])[std::size_t(n.second)].parents;
        // The first parent is looked for in the same file and elsewhere only if it is missing
        // there. Later parents came in by a merge, so the other files are asked for them even
        // after a hit here.
        for (qsizetype k = 0; k < of.size(); ++k)
            for (const Node &m : lastTimes(of[k], n.first, n.second, k > 0))
                parents.push_back(m);
        return parents;
    };
    // Breadth first, so each node gets its shortest distance: 0 for a start, 1 for its parents, 2
    // for theirs. A node already seen is not queued again, which also ends the walk where links
    // between files form a loop.
    const auto distances = [&](const std::vector<Node> &from) {
        std::map<Node, int> at;
        std::deque<Node> queue;
        for (const Node &n : from)
            if (at.emplace(n, 0).second)
                queue.push_back(n);
        while (!queue.empty()) {
            const Node here = queue.front();
            queue.pop_front();
            for (const Node &p : parentsOf(here))
                if (at.emplace(p, at[here] + 1).second)
                    queue.push_back(p);
        }
        return at;
    };
    // The rows' state the last time this computer wrote it, when it did.
    int own = -1;
    // `files` was filled in the order of `files_`, so position f names the same file in both.
    for (int f = 0; f < int(files.size()); ++f)
        if (std::next(files_.begin(), f)->first == own_)
            own = f;
    std::vector<Node> startA;
    if (own >= 0)
        startA = lastTimes(a, own, int(files[std::size_t(own)]->size()), false);
    // When the own file does not list `a`, the call above answered with first times elsewhere, as
    // for a parent. Here `a` is a side of the merge, so its last time in each file is wanted.
    if (startA.empty() || startA.front().first != own)
        startA = lastTimes(a, -1, 0, true);
    const std::map<Node, int> fromA = distances(startA);
    const std::map<Node, int> fromB = distances(lastTimes(b, -1, 0, true));
    std::vector<Node> common;
    // States whose hashes are not kept are dropped before the newest are picked. An older kept
    // state can thus still be the base when a newer common one is no longer kept.
    for (const auto &[n, d] : fromA)
        if (fromB.count(n) && known.contains(KeyOf(idOf(n))))
            common.push_back(n);
    // A common state that another one came from is no base: the newer one
    // holds what both sides had then.
    std::map<Node, std::map<Node, int>> before;
    for (const Node &n : common)
        before[n] = distances({n});
    std::vector<Node> bases;
    for (const Node &n : common) {
        // If Y came from X, the walk from Y reaches X but not the other way round: X is dropped
        // and Y stays. Two that reach each other, or neither, both stay.
        bool older = false;
        for (const Node &other : common)
            if (other != n && before[other].count(n) && !before[n].count(other))
                older = true;
        if (!older)
            bases.push_back(n);
    }
    // The rows' own state first when a change was made straight on it.
    const bool aFirst = ParentsOf(b).contains(a);
    // After that the nearest to `b` wins, then the nearest to `a`, then the one kept last.
    // Distances 1 from `b` and 5 from `a` come before 2 and 1.
    std::sort(bases.begin(), bases.end(), [&](const Node &x, const Node &y) {
        const bool xa0 = aFirst && idOf(x) == a;
        const bool ya0 = aFirst && idOf(y) == a;
        if (xa0 != ya0)
            return xa0;
        if (fromB.at(x) != fromB.at(y))
            return fromB.at(x) < fromB.at(y);
        if (fromA.at(x) != fromA.at(y))
            return fromA.at(x) < fromA.at(y);
        return known.value(KeyOf(idOf(x))) > known.value(KeyOf(idOf(y)));
    });
    // One state may stand at several nodes, written twice or in two files; it is returned once, at
    // its best place.
    QList<StateId> ids;
    for (const Node &n : bases)
        if (!ids.contains(idOf(n)))
            ids.append(idOf(n));
    return ids;
}

void Store::Use(const QString &stateDir, const QString &dataDir)
{
    // Called before each use: the folder is resolved (a few system calls)
    // only when the names given change.
    if (stateDir == givenStateDir_ && dataDir == givenDataDir_ && !dataDir_.isEmpty())
        return;
    givenStateDir_ = stateDir;
    givenDataDir_ = dataDir;
    // Another spelling of the same folder, or a link to it, resolves to one path and so to one set
    // of kept states. The canonical path is empty for a folder that does not exist; the absolute
    // one is used then.
    const QString canonical = QFileInfo(dataDir).canonicalFilePath();
    const QString folder = canonical.isEmpty() ? QFileInfo(dataDir).absoluteFilePath() : canonical;
    if (stateDir == stateDir_ && folder == dataDir_)
        return;
    stateDir_ = stateDir;
    dataDir_ = folder;
    const QByteArray path = QFile::encodeName(folder);
    unsigned char digest[16];
    // Each data folder gets its own subfolder of kept states, named by 32 hex digits of a hash of
    // its path. The device id lies above them and is shared.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(path.data()),
                       std::size_t(path.size()), nullptr, 0);
    keptDir_ = stateDir + QLatin1Char('/') +
               QString::fromLatin1(
                   QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
    // The list belongs to the folder left behind; Wrote would otherwise add its states to the new
    // folder's lineage file.
    device_.clear();
    written_.clear();
}

// Reads this computer's id, or makes and stores one at first use. Empty when it cannot be stored,
// and tried again at the next call.
const QString &Store::DeviceHex()
{
    if (!device_.isEmpty())
        return device_;
    const QString path = stateDir_ + QLatin1String("/device");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.read(64).trimmed();
        // fromHex skips characters that are not hex, so the text survives the round trip only when
        // all 16 are hex digits.
        if (text.size() == 16 && QByteArray::fromHex(text).toHex() == text.toLower()) {
            device_ = QString::fromLatin1(text.toLower());
            return device_;
        }
    }
    // An id that cannot be kept would name a new lineage file in the data
    // folder at every run: without one, this computer lists nothing (its
    // merges are two-way where the other side's lineage does not reach).
    unsigned char id[8];
    randombytes_buf(id, sizeof id);
    const QString made =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(id), 8).toHex());
    if (makePrivateDir(stateDir_)) {
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly) && out.write(made.toLatin1() + '\n') > 0 && out.commit())
            device_ = made;
    }
    return device_;
}

// Appends a written state to this computer's lineage file. The first of `parents` should be the
// state this computer was on, since Bases reads the order that way.
void Store::Wrote(const StateId &id, const QList<StateId> &parents)
{
    if (!InUse() || DeviceHex().isEmpty())
        return;
    const QString path = dataDir_ + QLatin1Char('/') + FileName(DeviceHex());
    {
        // What this computer listed before, read again at each change: the
        // window program and lockbox-cli on this computer both list theirs.
        // What this notebook listed itself stays, should the file have come
        // back older (a backup put in place, a sync tool that lost it).
        const std::vector<Parents> listed = std::move(written_);
        written_.clear();
        QFile file;
        if (openRegular(file, path)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            if (!lines.isEmpty() && lines.first() == LineageMagic)
                for (qsizetype k = 1; k < lines.size(); ++k) {
                    const QList<QByteArray> fields = lines[k].split(' ');
                    const std::optional<StateId> s = ParseId(QString::fromLatin1(fields.first()));
                    if (!s)
                        continue;
                    Parents entry{*s, {}};
                    for (qsizetype f = 1; f < fields.size(); ++f)
                        if (const std::optional<StateId> p =
                                ParseId(QString::fromLatin1(fields[f])))
                            entry.parents.append(*p);
                    written_.push_back(entry);
                }
        }
        // With A, B in the file and A, B, C in memory, C is put after B. A state that the file
        // lists twice, as after an undo, stays twice.
        for (const Parents &entry : listed)
            if (std::none_of(written_.begin(), written_.end(),
                             [&](const Parents &e) { return e.id == entry.id; }))
                written_.push_back(entry);
    }
    QList<StateId> distinct;
    for (const StateId &p : parents)
        if (!distinct.contains(p))
            distinct.append(p);
    written_.push_back({id, distinct});
    // The oldest lines go first, from the front.
    if (written_.size() > std::size_t(LineageStates))
        written_.erase(written_.begin(), written_.end() - LineageStates);
    writeLineage();
}

void Store::writeLineage()
{
    const QString path = dataDir_ + QLatin1Char('/') + FileName(DeviceHex());
    QByteArray text = LineageMagic;
    text += '\n';
    for (const Parents &entry : written_) {
        text += Hex(entry.id).toLatin1();
        for (const StateId &p : entry.parents)
            text += ' ' + Hex(p).toLatin1();
        text += '\n';
    }
    // Beside it under a name readers pass over, then renamed over it; no
    // flush: a lineage lost in a crash only makes a later merge two-way.
    const QString temp =
        dataDir_ + QLatin1String("/.") + FileName(DeviceHex()) + QLatin1String(".tmp");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // On a failed write or rename the temporary file is removed and the former lineage file stays
    // as it was.
    const bool written = out.write(text) == text.size();
    out.close();
    if (!written ||
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(temp);
}

// Pairs of ids, theirs and then mine, one pair a line. A missing or oversized file gives an empty
// list, and a line that is not two ids is skipped.
std::vector<std::pair<StateId, StateId>> Store::Waiting() const
{
    std::vector<std::pair<StateId, StateId>> waiting;
    if (!InUse())
        return waiting;
    QFile file(keptDir_ + QStringLiteral("/waiting"));
    if (file.size() > MaxLineageBytes || !file.open(QIODevice::ReadOnly))
        return waiting;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        const std::optional<StateId> theirs = ParseId(QString::fromLatin1(fields[0]));
        const std::optional<StateId> mine = ParseId(QString::fromLatin1(fields[1]));
        if (theirs && mine)
            waiting.push_back({*theirs, *mine});
    }
    return waiting;
}

void Store::SetWaiting(const std::vector<std::pair<StateId, StateId>> &waiting)
{
    if (!InUse() || !makePrivateDir(stateDir_) || !makePrivateDir(keptDir_))
        return;
    QByteArray text;
    // Only the last KeptStates pairs are written: with three more than that, the first three are
    // left out.
    const std::size_t from =
        waiting.size() > std::size_t(KeptStates) ? waiting.size() - KeptStates : 0;
    for (std::size_t k = from; k < waiting.size(); ++k)
        text += Hex(waiting[k].first).toLatin1() + ' ' + Hex(waiting[k].second).toLatin1() + '\n';
    // Without commit the QSaveFile drops what was written, and the earlier list remains.
    QSaveFile out(keptDir_ + QStringLiteral("/waiting"));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return;
    out.commit();
}

// Removes the kept hashes, the waiting list and this computer's lineage file. The device id stays,
// so later states are listed under the same file name.
void Store::Forget()
{
    if (!InUse())
        return;
    for (const Kept &k : listKept())
        QFile::remove(keptDir_ + QLatin1Char('/') + k.name);
    QFile::remove(keptDir_ + QStringLiteral("/waiting"));
    // Emptied too, or the next Wrote would list the forgotten states again from memory.
    written_.clear();
    if (!DeviceHex().isEmpty())
        QFile::remove(dataDir_ + QLatin1Char('/') + FileName(DeviceHex()));
}

QHash<QByteArray, Store::Kept> Store::listKept() const
{
    QHash<QByteArray, Kept> kept;
    const QStringList names = QDir(keptDir_).entryList({QStringLiteral("*.hashes")}, QDir::Files);
    for (const QString &name : names) {
        // <16 hex sequence>-<64 hex id>.hashes
        if (name.size() != 16 + 1 + 64 + 7 || name[16] != u'-')
            continue;
        bool ok = false;
        const quint64 seq = name.left(16).toULongLong(&ok, 16);
        const std::optional<StateId> id = ParseId(QStringView(name).mid(17, 64));
        if (!ok || !id)
            continue;
        // Should one state have two files, the one with the higher number counts.
        Kept &k = kept[KeyOf(*id)];
        if (seq >= k.seq) {
            k.seq = seq;
            k.name = name;
        }
    }
    return kept;
}

// Stores a state's hashes under its id. `parts` are consecutive pieces of one list, so a caller
// need not join them first; together they must be the list `id` was made from, or Load will refuse
// the file.
void Store::Keep(const StateId &id, bool sealed, std::initializer_list<std::span<const Hash>> parts)
{
    if (!InUse() || !makePrivateDir(stateDir_) || !makePrivateDir(keptDir_))
        return;
    QHash<QByteArray, Kept> kept = listKept();
    // One above the highest number in use: after 3 and 7 comes 8, written as 0000000000000008 in
    // the name.
    quint64 next = 1;
    for (const Kept &k : kept)
        next = std::max(next, k.seq + 1);
    const QString name =
        QStringLiteral("%1-%2.hashes").arg(next, 16, 16, QLatin1Char('0')).arg(Hex(id));
    const QString path = keptDir_ + QLatin1Char('/') + name;
    const auto existing = kept.constFind(KeyOf(id));
    if (existing != kept.constEnd()) {
        // Kept already: it moves to the newest number.
        if (::rename(QFile::encodeName(keptDir_ + QLatin1Char('/') + existing->name).constData(),
                     QFile::encodeName(path).constData()) != 0)
            return;
    } else {
        const QString temp = keptDir_ + QLatin1String("/.") + name + QLatin1String(".tmp");
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        std::uint64_t count = 0;
        for (const auto &part : parts)
            count += part.size();
        // The magic's 8 bytes, one byte for the form and the count in 8 bytes, lowest first: 17
        // bytes in all, as Load reads them.
        unsigned char header[sizeof KeptMagic + 9];
        std::memcpy(header, KeptMagic, sizeof KeptMagic);
        header[sizeof KeptMagic] = sealed ? 1 : 0;
        for (int k = 0; k < 8; ++k)
            header[sizeof KeptMagic + 1 + k] = static_cast<unsigned char>(count >> (8 * k));
        // The hashes are written from where they lie, without a copy. iovec has no const pointer,
        // hence the cast; writev only reads from it.
        std::vector<iovec> pieces;
        pieces.push_back({header, sizeof header});
        std::size_t want = sizeof header;
        for (const auto &part : parts)
            if (!part.empty()) {
                pieces.push_back(
                    {const_cast<std::uint8_t *>(part.data()->data()), part.size() * HashBytes});
                want += part.size() * HashBytes;
            }
        bool ok = true;
        const int fd = out.handle();
        std::size_t done = 0;
        std::size_t at = 0;
        while (ok && at < pieces.size()) {
            // writev refuses more than IOV_MAX pieces in one call.
            const int chunk = int(std::min<std::size_t>(pieces.size() - at, IOV_MAX));
            const ssize_t n = ::writev(fd, pieces.data() + at, chunk);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += std::size_t(n);
            // Past the pieces written whole; a short write goes on inside one.
            std::size_t left = std::size_t(n);
            while (at < pieces.size() && left >= pieces[at].iov_len) {
                left -= pieces[at].iov_len;
                ++at;
            }
            // If 50 bytes of a 17-byte header and a 64-byte piece were written, the header is done
            // and 33 bytes of the piece as well; the next call starts there with 31 left.
            if (left > 0) {
                pieces[at].iov_base = static_cast<char *>(pieces[at].iov_base) + left;
                pieces[at].iov_len -= left;
            }
        }
        out.close();
        // The final name is given only to a file written in full. Until then its name ends in
        // .tmp, which listKept does not match.
        if (!ok || done != want ||
            ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) !=
                0) {
            QFile::remove(temp);
            return;
        }
    }
    kept[KeyOf(id)] = {next, name};
    if (kept.size() <= KeptStates)
        return;
    std::vector<Kept> all(kept.begin(), kept.end());
    std::sort(all.begin(), all.end(), [](const Kept &a, const Kept &b) { return a.seq > b.seq; });
    // Sorted newest first, so what lies past KeptStates is the oldest; the state just kept has the
    // highest number.
    for (std::size_t k = std::size_t(KeptStates); k < all.size(); ++k)
        QFile::remove(keptDir_ + QLatin1Char('/') + all[k].name);
}

// Goes by the file names alone, so Load may still refuse a state listed here.
QHash<QByteArray, quint64> Store::KnownStates() const
{
    QHash<QByteArray, quint64> known;
    if (!InUse())
        return known;
    const QHash<QByteArray, Kept> kept = listKept();
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        known.insert(it.key(), it->seq);
    return known;
}

// True only when the file is whole and its hashes give `id` again. On false `into` may already
// have been resized or partly filled, so its content counts only after true.
bool Store::Load(const StateId &id, Hashes &into) const
{
    if (!InUse())
        return false;
    const QHash<QByteArray, Kept> kept = listKept();
    const auto found = kept.constFind(KeyOf(id));
    if (found == kept.constEnd())
        return false;
    QFile file(keptDir_ + QLatin1Char('/') + found->name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    unsigned char header[sizeof KeptMagic + 9];
    if (file.read(reinterpret_cast<char *>(header), sizeof header) != qint64(sizeof header) ||
        std::memcmp(header, KeptMagic, sizeof KeptMagic) != 0)
        return false;
    std::uint64_t count = 0;
    for (int k = 0; k < 8; ++k)
        count |= std::uint64_t(header[sizeof KeptMagic + 1 + k]) << (8 * k);
    // The count must account for the rest of the file exactly; one cut short or with bytes added
    // is refused before its hashes are read.
    if (qint64(count * HashBytes) != file.size() - qint64(sizeof header))
        return false;
    try {
        into.resize(std::size_t(count));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (count > 0 && file.read(reinterpret_cast<char *>(into.data()->data()),
                               qint64(count * HashBytes)) != qint64(count * HashBytes))
        return false;
    // What was read must be the state it is named after.
    return IdOf(header[sizeof KeptMagic] != 0, into) == id;
}

} // namespace notebook::lineage
