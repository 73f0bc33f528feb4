#include "ChangeHistory.h"

#include <sodium.h>

#include <type_traits>

static_assert(std::is_trivially_copyable_v<TChangeHistory::Change>, "a change is zeroed as bytes");

void TChangeHistory::Record(Kind kind, int row, const TLockboxRecord *before,
                            const TLockboxRecord *after)
{
    zeroAll(redo_);
    Change &change = undo_.emplace_back();
    change.kind = kind;
    change.row = row;
    if (before)
        change.before = *before;
    if (after)
        change.after = *after;
}

void TChangeHistory::Undone()
{
    if (undo_.empty())
        return;
    redo_.push_back(undo_.back());
    zeroLast(undo_);
}

void TChangeHistory::Redone()
{
    if (redo_.empty())
        return;
    undo_.push_back(redo_.back());
    zeroLast(redo_);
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
        c.row = c.kind == Kind::Add ? gapNow(fromOld, c.row, count) : entryNow(fromOld, c.row);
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
