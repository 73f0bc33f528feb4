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
