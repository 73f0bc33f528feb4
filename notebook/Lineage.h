#pragma once
#include "store/Vault.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Which state of the entries a copy came from: the lineage.
//
// Each record is known by a 16-byte hash of its 165 bytes (BLAKE2b; keyed, for
// a sealed notebook, with a subkey of the notebook's key, so that the hashes
// say nothing without the master password and both computers compute the
// same ones). A state of the entries is known by a 32-byte id over its form
// and its record hashes in order: the same entries give the same id on any
// computer.
//
// Two kinds of files keep what is known:
// - in the data folder, one lineage file per computer,
//   LockboxF.lineage-<16 hex device id>, written only by that computer: the
//   last states it wrote, each with its parents (the state the change was
//   made on, and for a merge the other side's state too);
// - outside the synced folder, under $XDG_STATE_HOME/Lockbox/ (made 0700):
//   this computer's device id, and per data folder the record hashes of the
//   last states this computer wrote or read, each with a local sequence
//   number. Only these can serve as the base of a three-way merge, as only
//   for them are the records' identities known.
namespace notebook::lineage
{

inline constexpr std::size_t HashBytes = 16;
inline constexpr std::size_t IdBytes = 32;
using Hash = std::array<std::uint8_t, HashBytes>;
using StateId = std::array<std::uint8_t, IdBytes>;
using Hashes = std::vector<Hash>;

// How many states a lineage file lists, and how many record-hash sequences a
// computer keeps per data folder.
inline constexpr int LineageStates = 64;
inline constexpr int KeptStates = 32;

// The hash key of a sealed notebook: a subkey of its key, context
// "LBlinage". Zeroed when it goes.
class HashKey
{
public:
    HashKey() = default;
    ~HashKey() { clear(); }
    HashKey(const HashKey &) = delete;
    HashKey &operator=(const HashKey &) = delete;
    // Derived from the 32 bytes of a sealed notebook's key.
    void derive(const unsigned char *masterKey);
    void clear() noexcept;
    bool isSet() const { return set_; }
    const unsigned char *data() const { return set_ ? bytes_.data() : nullptr; }

private:
    std::array<unsigned char, 32> bytes_{};
    bool set_ = false;
};

// `key` null for a legacy notebook.
Hash HashOf(const TLockboxRecord &record, const unsigned char *key);
void HashAll(std::span<const TLockboxRecord> records, const unsigned char *key, Hashes &into);

// The id of the state of `sealed` form whose record hashes are `hashes`:
// BLAKE2b-256 of the form byte, the hashes in order and their count (8 bytes,
// little-endian).
StateId IdOf(bool sealed, std::span<const Hash> hashes);
// The same over the hashes a change leaves: `before` with `removed` hashes
// from `first` on replaced by `inserted`, without building them.
StateId IdAfter(bool sealed, std::span<const Hash> before, std::size_t first, std::size_t removed,
                std::span<const Hash> inserted);
// Both: the state before such a change and the state after it, the hashes
// they share at the front hashed once.
std::pair<StateId, StateId> IdsAround(bool sealed, std::span<const Hash> before, std::size_t first,
                                      std::size_t removed, std::span<const Hash> inserted);

QString Hex(std::span<const std::uint8_t> bytes);
std::optional<StateId> ParseId(QStringView hex);

// The folder of this computer's own records, $XDG_STATE_HOME/Lockbox or
// ~/.local/state/Lockbox.
QString DefaultStateDir();

// A record standing for a hash: its bytes hold the hash and nothing a
// record of the program can hold (a length byte beyond the field), so that
// it matches only the same hash. The merges run over these to compare
// states known only by their hashes.
TLockboxRecord HashRecord(const Hash &hash);

QByteArray KeyOf(const StateId &id);

// The records of a base known only by its hashes: for each hash, a record of
// `mine` or `theirs` with that hash, or, where neither holds it (deleted on
// both sides), HashRecord: it matches nothing either side holds.
void BaseRecords(std::span<const Hash> base, std::span<const TLockboxRecord> mine,
                 std::span<const Hash> mineHashes, std::span<const TLockboxRecord> theirs,
                 std::span<const Hash> theirsHashes, vault::Records &into);

struct Parents {
    StateId id{};
    QList<StateId> parents;
};

// The lineage files of one data folder, as read. The same entries may be a
// state more than once (an undo, a redo, an entry deleted and added again):
// each line of a file is one time a state was written, its parents the
// last time each was written before it in that file, or else the last time
// in each other file. Readers take every file whose name begins "LockboxF"
// and holds ".lineage-" (a sync tool's copy of one too), and pass over what
// they cannot parse.
class Graph
{
public:
    void Read(const QString &dataDir);
    // This computer's file, `fileName`, and the states it listed as this
    // computer holds them, in place of what the folder holds under that
    // name when they are more.
    void Add(const QString &fileName, const std::vector<Parents> &states);
    // Whether a file lists `id` as a state written.
    bool Lists(const StateId &id) const;
    // The parents of `id` each time it was written (empty when no file
    // names it).
    QList<StateId> ParentsOf(const StateId &id) const;
    // The bases of a merge of `a` (the rows) with `b` (what arrived): the
    // states in `known` that both came from (either itself included) and
    // that no other such state came from; first `a` when `b` was made
    // straight on it, then the nearest to `b`, the nearest to `a`, the
    // newest kept (by its sequence number in `known`). Each side is taken
    // to be the last time its state was written.
    QList<StateId> Bases(const StateId &a, const StateId &b,
                         const QHash<QByteArray, quint64> &known) const;

private:
    struct Line {
        StateId id{};
        QList<StateId> parents;
    };
    std::map<QString, std::vector<Line>> files_;
    // This computer's file, once named by Add.
    QString own_;
};

// The lineage file name of a device id.
QString FileName(const QString &deviceHex);
// Whether a file name in the data folder is a lineage file (or a sync tool's
// copy of one).
bool IsLineageName(const QString &fileName);

// This computer's record of one data folder: its device id, its lineage file
// in the folder, and the record hashes of the states it wrote or read. Every
// failure to write is swallowed: a lineage lost only makes a later merge
// two-way.
class Store
{
public:
    // `stateDir` the folder of the local records; `dataDir` the data folder.
    void Use(const QString &stateDir, const QString &dataDir);
    bool InUse() const { return !dataDir_.isEmpty(); }
    const QString &DataDir() const { return dataDir_; }
    // This computer's device id, made and kept on first use; empty when it
    // cannot be kept (then nothing is listed).
    const QString &DeviceHex();
    // The device id once read or made; empty before.
    const QString &KnownDeviceHex() const { return device_; }

    // A state this computer is about to write (before the notebook file):
    // appended to its lineage file.
    void Wrote(const StateId &id, const QList<StateId> &parents);
    // The record hashes of a state written or read here, kept with the next
    // sequence number (moved to it when already kept). `parts` are joined.
    void Keep(const StateId &id, bool sealed, std::initializer_list<std::span<const Hash>> parts);
    // The states this computer listed, as it last wrote its lineage file.
    const std::vector<Parents> &Written() const { return written_; }
    // Every state kept here (its id's bytes) with its sequence number.
    QHash<QByteArray, quint64> KnownStates() const;
    // The kept hashes of `id`; false when not kept or unreadable.
    bool Load(const StateId &id, Hashes &into) const;
    // The arrivals merged two-way for want of their lineage, each as the
    // state that arrived and the rows' state it was merged with: kept here
    // so that a program started again still takes out what the late
    // lineage shows the other side deleted.
    std::vector<std::pair<StateId, StateId>> Waiting() const;
    void SetWaiting(const std::vector<std::pair<StateId, StateId>> &waiting);
    // Forgets every state of this data folder: the hashes kept here, the
    // waiting merges, and this computer's lineage file in the folder. For a
    // notebook turned sealed: the hashes of a notebook in the clear are not
    // keyed, and would let guesses of its entries be checked.
    void Forget();

private:
    struct Kept {
        quint64 seq = 0;
        QString name;
    };
    QHash<QByteArray, Kept> listKept() const;
    void writeLineage();

    QString givenStateDir_;
    QString givenDataDir_;
    QString stateDir_;
    QString dataDir_;
    QString keptDir_;
    QString device_;
    std::vector<Parents> written_;
};

} // namespace notebook::lineage
