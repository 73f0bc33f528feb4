#include "ChangeHistory.h"

#include <sodium.h>

#include <algorithm>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<TChangeHistory::Change>, "a change is zeroed as bytes");

void TChangeHistory::Record(Kind kind, int row, const TLockboxRecord *before,
                            const TLockboxRecord *after)
{
    zeroAll(redo_);
    Change &change = undo_.emplace_back();
    change.kind = kind;
    change.row = row;
    change.together = 1;
    if (before)
        change.before = *before;
    if (after)
        change.after = *after;
}

void TChangeHistory::RecordImport(int row, std::span<const TLockboxRecord> records)
{
    zeroAll(redo_);
    undo_.reserve(undo_.size() + records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        Change &change = undo_.emplace_back();
        change.kind = Kind::Import;
        change.row = row + int(k);
        change.together = int(records.size());
        change.after = records[k];
    }
}

namespace
{
// The last change's group at the end of `changes`, in the order of its rows.
template <typename Changes> std::size_t groupSize(const Changes &changes)
{
    return changes.empty()
               ? 0
               : std::min(std::size_t(std::max(changes.back().together, 1)), changes.size());
}
} // namespace

std::span<const TChangeHistory::Change> TChangeHistory::NextUndoGroup() const
{
    const std::size_t n = groupSize(undo_);
    return {undo_.data() + undo_.size() - n, n};
}

std::span<const TChangeHistory::Change> TChangeHistory::NextRedoGroup() const
{
    const std::size_t n = groupSize(redo_);
    return {redo_.data() + redo_.size() - n, n};
}

void TChangeHistory::moveGroup(Changes &from, Changes &to)
{
    // A group keeps the order of its rows on either list.
    const std::size_t n = groupSize(from);
    to.insert(to.end(), from.end() - std::ptrdiff_t(n), from.end());
    for (std::size_t k = 0; k < n; ++k)
        zeroLast(from);
}

void TChangeHistory::Undone()
{
    moveGroup(undo_, redo_);
}

void TChangeHistory::Redone()
{
    moveGroup(redo_, undo_);
}

namespace
{
// Where an entry of old row `row` stands now, or -1.
int entryNow(const std::vector<qint64> &fromOld, int row)
{
    if (row < 0 || std::size_t(row) >= fromOld.size())
        return -1;
    return int(fromOld[std::size_t(row)]);
}

// Where the gap before old row `row` (an entry taken out, or one to be
// added back) lies now: before the first entry at or after it that stayed.
int gapNow(const std::vector<qint64> &fromOld, int row, qint64 count)
{
    if (row < 0)
        return -1;
    for (std::size_t k = std::size_t(row); k < fromOld.size(); ++k)
        if (fromOld[k] >= 0)
            return int(fromOld[k]);
    return int(count);
}
} // namespace

void TChangeHistory::Follow(const std::vector<qint64> &fromOld, qint64 count)
{
    // Undoing a delete, or redoing an add, puts an entry into a gap; the
    // others find their entry in its row.
    for (Change &c : undo_)
        c.row = c.kind == Kind::Delete ? gapNow(fromOld, c.row, count) : entryNow(fromOld, c.row);
    for (Change &c : redo_)
        c.row = c.kind == Kind::Add || c.kind == Kind::Import ? gapNow(fromOld, c.row, count)
                                                              : entryNow(fromOld, c.row);
}

void TChangeHistory::Clear()
{
    zeroAll(undo_);
    zeroAll(redo_);
}

QString TChangeHistory::Name(Kind kind)
{
    switch (kind) {
    case Kind::Add:
        return QStringLiteral("添加");
    case Kind::Edit:
        return QStringLiteral("编辑");
    case Kind::Delete:
        return QStringLiteral("删除");
    case Kind::Rename:
        return QStringLiteral("重命名");
    case Kind::Import:
        return QStringLiteral("导入");
    }
    return {};
}

void TChangeHistory::zeroLast(Changes &changes)
{
    sodium_memzero(&changes.back(), sizeof(Change));
    changes.pop_back();
}

void TChangeHistory::zeroAll(Changes &changes)
{
    if (!changes.empty())
        sodium_memzero(changes.data(), changes.size() * sizeof(Change));
    // The storage goes back too: the allocator zeroes it whole on the way.
    Changes().swap(changes);
}
