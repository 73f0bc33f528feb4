#pragma once
#include "store/Vault.h"

#include <QtGlobal>

#include <span>
#include <vector>

// Merging sequences of vault records. Records carry no ids: an entry is its
// 165 bytes, and two sequences are lined up the way a line diff lines up two
// texts (equal bytes are the same entry).
namespace notebook::merge
{

using Records = vault::Records;

struct Result {
    vault::Records merged;
    // For each index of `mine`: its index in merged, or -1 when it is not
    // there (deleted or changed by theirs). Strictly increasing where not -1.
    std::vector<qint64> fromMine;
    // The same for `theirs`. In ThreeWay strictly increasing where not -1; an
    // entry kept in a conflict points at its marked copy. In TwoWay an entry
    // of theirs that mine already held elsewhere points at that copy of mine,
    // which may break the increasing order.
    std::vector<qint64> fromTheirs;
    // Entries changed differently on both sides: both versions kept, the
    // second (theirs) marked with MarkConflict. Counts the marked copies.
    qint64 conflicts = 0;
    // Entries deleted on one side and changed on the other: kept, changed.
    qint64 keptChanged = 0;
    // TwoWay only: entries of theirs that were not in mine and were added.
    qint64 cameBack = 0;
    // Entries in merged that did not come from mine (taken from theirs).
    qint64 added = 0;
    // Entries of mine not in merged (those theirs deleted, and those theirs
    // changed: `changed` counts the latter once more).
    qint64 removed = 0;
    // Entries of mine whose bytes theirs changed (a part of `removed`).
    qint64 changed = 0;
};

// How much work the line-up may do before it gives up exactness: the exact
// diff (Myers) is tried on each region with `regionWork` steps per entry of the
// region plus `regionExtra`, and all the work of one line-up stops at
// `totalWork` steps per entry plus `totalExtra`; past that a region is lined
// up on the entries that occur once on each side, and where none does it is
// taken as replaced whole. The defaults keep 100,000 against 100,000 entries
// well under 100 ms whatever they hold. Tests and the fuzz target set small
// limits to drive the fallbacks.
struct Limits {
    qint64 regionWork = 4;
    qint64 regionExtra = 4096;
    qint64 totalWork = 64;
    qint64 totalExtra = 1 << 20;
};

// Three-way merge, like diff3 on lines. `base` is what the program last read,
// `mine` its entries now, `theirs` what is on disk now. A change made on one
// side only is taken; the same change on both sides is taken once; a region
// changed differently on both sides keeps mine's entries, then theirs' marked
// with MarkConflict; an entry deleted on one side and changed on the other is
// kept in its changed form; insertions of both sides at the same place are all
// kept, mine first, identical ones once. An entry deleted on one side and
// untouched on the other stays deleted. The order follows the sequences.
Result ThreeWay(std::span<const TLockboxRecord> base, std::span<const TLockboxRecord> mine,
                std::span<const TLockboxRecord> theirs, const Limits &limits = {});

// Two-way merge when no base is known: mine is kept whole, in order, and every
// entry of theirs that mine does not hold is added where the line-up puts it
// (mine's entries of a region first). Identical records count as multisets:
// theirs holding 2 copies and mine 1 adds one.
Result TwoWay(std::span<const TLockboxRecord> mine, std::span<const TLockboxRecord> theirs,
              const Limits &limits = {});

// A monotonic matching of a to b, as a line diff gives it: for each index of a,
// the index in b of the same bytes, or -1. Exact (a longest common
// subsequence) within the limits.
std::vector<qint64> Follow(std::span<const TLockboxRecord> a, std::span<const TLockboxRecord> b,
                           const Limits &limits = {});

// The mark of a conflict copy, "（冲突）" in code page 936 (8 bytes).
inline constexpr char ConflictMark[] = "\xA3\xA8\xB3\xE5\xCD\xBB\xA3\xA9";

// Marks the copy kept in a conflict: appends the mark to Remark, cutting the
// remark's own text so that the mark fits in 50 bytes without splitting a
// double-byte character; a remark already ending in the mark is left.
void MarkConflict(TLockboxRecord &record);

} // namespace notebook::merge
