#pragma once
#include "store/Vault.h"

#include "platform/Memory.h"

#include <QString>

#include <QtGlobal>

#include <span>
#include <vector>

// The changes of this run to the entry list, newest last, for undo and redo.
// A change holds the records it needs to be undone and done again: they may
// be a sealed notebook's entries, so they live in storage that is zeroed
// before it is handed back, and a cleared history zeroes them at once. It is
// kept in memory only.
class TChangeHistory
{
public:
    // An import adds many entries in one change: it is kept as one Import
    // change per entry, in the order of their rows, each knowing how many
    // there are, and undone and done again as a whole.
    enum class Kind : quint8 { Add, Edit, Delete, Rename, Import };
    struct Change {
        Kind kind;
        // The entry's row: where it was added, edited or renamed, or where it
        // stood before it was deleted.
        int row;
        // The number of entries of the import the change belongs to; 1 for
        // the other kinds.
        int together;
        // The entry before the change (edit, rename, delete) and after it
        // (add, edit, rename); the one a kind does not have is left zero.
        TLockboxRecord before;
        TLockboxRecord after;
    };

    TChangeHistory() = default;
    TChangeHistory(const TChangeHistory &) = delete;
    TChangeHistory &operator=(const TChangeHistory &) = delete;
    ~TChangeHistory() { Clear(); }

    // A new change: the changes undone before it can no longer be done again.
    // Built in place, so that no copy of the records is left elsewhere;
    // a kind without `before` or `after` passes null.
    void Record(Kind kind, int row, const TLockboxRecord *before, const TLockboxRecord *after);
    // An import: `records` were added from `row` on.
    void RecordImport(int row, std::span<const TLockboxRecord> records);
    // The changes the next undo takes back together, the oldest first (the
    // entries of an import in the order of their rows); empty when there is
    // none. NextRedoGroup likewise, for redo.
    std::span<const Change> NextUndoGroup() const;
    std::span<const Change> NextRedoGroup() const;
    // The change the next undo takes back, and the one the next redo does
    // again; null when there is none.
    const Change *NextUndo() const { return undo_.empty() ? nullptr : &undo_.back(); }
    const Change *NextRedo() const { return redo_.empty() ? nullptr : &redo_.back(); }
    // NextUndo() (with the rest of its import) has been taken back: it is
    // the next to be done again.
    void Undone();
    // NextRedo() (with the rest of its import) has been done again: it is
    // the next to be undone.
    void Redone();
    // Forgets every change, its records zeroed.
    void Clear();
    // The rows were replaced by another version of the notebook (read again,
    // or merged with what another program wrote): `fromOld[k]` is where the
    // entry of old row k stands now, or -1 when it is gone, and `count` is
    // the number of rows now. Each change follows its entry; a change whose
    // entry is gone keeps no row (-1), so that undoing it is refused.
    void Follow(const std::vector<qint64> &fromOld, qint64 count);

    // What a change is called in the menu: "添加", "编辑", "删除", "重命名",
    // "导入".
    static QString Name(Kind kind);

private:
    using Changes = std::vector<Change, mem::LargePageAllocator<Change>>;
    static void zeroLast(Changes &changes);
    static void zeroAll(Changes &changes);
    static void moveGroup(Changes &from, Changes &to);

    Changes undo_;
    Changes redo_;
};
