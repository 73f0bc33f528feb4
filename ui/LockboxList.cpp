/*
 * Presents the notebook's entries as a Qt table and passes the user's changes down to the
 * notebook, which writes them. A change usually refuses when read-only, catches up with the file,
 * writes, enters the history and then tells of any merge. Calls that may be refused run inside
 * told(), which shows a notebook::Refusal in boxes and throws CommandEnded, so the later steps are
 * skipped. Row changes come back as notebook signals, which the constructor maps onto the model's
 * own. After a re-read, follow() moves the history and the persistent indexes to the entries' new
 * rows.
 */
#include "LockboxList.h"

#include "TextField.h"
#include "notebook/Session.h"
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"

#include <sodium.h>

#include <cstring>

TLockboxList::TLockboxList(notebook::Notebook &notebook, QObject *parent)
    : QAbstractTableModel(parent), notebook_(notebook)
{
    // The notebook tells each change of its rows as it makes it, so that what
    // the views hold on to (the selection, an edit dialog's row) follows its
    // entry.
    using N = notebook::Notebook;
    // Qt wants begin and end calls in pairs around the moment the row count changes. The
    // notebook's two signals stand on either side of that moment, so the commands below must not
    // call beginInsertRows() or beginRemoveRows() themselves.
    connect(&notebook_, &N::rowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&notebook_, &N::rowsInserted, this, [this] { endInsertRows(); });
    connect(&notebook_, &N::rowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&notebook_, &N::rowsRemoved, this, [this] { endRemoveRows(); });
    // Both rows are inclusive: a change of row 3 alone arrives as 3, 3 and covers that row from
    // the first column to the last.
    connect(&notebook_, &N::rowsChanged, this, [this](int first, int last) {
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    });
    // A re-read is one change of the layout, however scattered: the indexes
    // held on to (an edit dialog's, the selection's and the rename editor's
    // through the filter) move with their entries, or turn invalid when
    // their entry went.
    connect(&notebook_, &N::rowsAboutToFollow, this, [this] { emit layoutAboutToBeChanged(); });
    // Closes what layoutAboutToBeChanged opened: follow() emits layoutChanged once the indexes
    // have moved, so the two notebook signals must come as a pair.
    connect(&notebook_, &N::rowsFollowed, this, &TLockboxList::follow);
    connect(&notebook_, &N::stateChanged, this, &TLockboxList::historyChanged);
    connect(&notebook_, &N::changesForgotten, this, &TLockboxList::forgetHistory);
    connect(&notebook_, &N::rowsReplaced, this, &TLockboxList::rowsReplaced);
    connect(&notebook_, &N::passwordChangedOnDisk, this, &TLockboxList::passwordChangedOnDisk);
}

// This and the text functions below hand through the notebook's own wording, so a text is changed
// there and not here.
QString TLockboxList::NotOpenedText(const QString &path)
{
    return notebook::Notebook::NotOpenedText(path);
}

QString TLockboxList::WriteProtectedText(const QString &path)
{
    return notebook::Notebook::WriteProtectedText(path);
}

QString TLockboxList::TooLargeText(qint64 bytes)
{
    return notebook::Notebook::TooLargeText(bytes);
}

QString TLockboxList::SealedDamagedText(const QString &path)
{
    return notebook::Notebook::SealedDamagedText(path);
}

QString TLockboxList::MergedText(qint64 added, qint64 removed)
{
    return notebook::Notebook::MergedText(added, removed);
}

QString TLockboxList::ReReadFailedText(const QString &path)
{
    return notebook::Notebook::ReReadFailedText(path);
}

QString TLockboxList::FileGoneText(const QString &path)
{
    return notebook::Notebook::FileGoneText(path);
}

QString TLockboxList::OtherPasswordText(const QString &path)
{
    return notebook::Notebook::OtherPasswordText(path);
}

QString TLockboxList::CopyOtherKeyText(const QString &path)
{
    return notebook::Notebook::CopyOtherKeyText(path);
}

// Does not return: after the boxes it throws CommandEnded, which unwinds the command that was
// refused. The cause, if there is one, is shown before the notice that says what it means.
void TLockboxList::tell(const notebook::Refusal &refusal)
{
    if (refusal.HasFailure())
        ShowErrorBox(refusal.Failure());
    ShowMessageBox(refusal.Notice(), QStringLiteral("警告"), MessageIcon::Warning);
    throw CommandEnded();
}

// Passes on whatever `call` returns. Only a Refusal is caught; other exceptions go through to the
// caller. The catch needs no return value because tell() never comes back.
template <typename F> auto TLockboxList::told(F &&call) -> decltype(call())
{
    try {
        return call();
    } catch (const notebook::Refusal &refusal) {
        tell(refusal);
    }
}

// A file that may only be read is no failure here: the notice is shown and the caller goes on,
// unlike in tell(), which ends the command.
void TLockboxList::Opened()
{
    if (!notebook_.Opened())
        ShowMessageBox(notebook_.ReadOnlyNotice(), QStringLiteral("警告"), MessageIcon::Warning);
}

void TLockboxList::TellNotOpened(const EInOutError &failure)
{
    // Must come first, for the notice read on the next line is the one the notebook holds after
    // this call.
    notebook_.NotOpened();
    tell(notebook::Refusal(notebook_.ReadOnlyNotice(), failure.DisplayText(), true));
}

int TLockboxList::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below its cells, so a valid parent gets 0; otherwise a view could take
    // each cell for a branch of a tree.
    return parent.isValid() ? 0 : int(notebook_.Count());
}

int TLockboxList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Does not check the row: data() checks its index before calling, and other callers must pass a
// row below rowCount(). A column outside the enum gives a null string.
QString TLockboxList::Text(int row, int column) const
{
    const TLockboxRecord &r = notebook_.Record(row);
    switch (column) {
    case WebsiteColumn:
        return FromStored(r.Website.Text());
    case AddressColumn:
        return FromStored(r.Address.Text());
    case UserNameColumn:
        return FromStored(r.UserName.Text());
    case PasswordColumn:
        return FromStored(r.Password.Text());
    case RemarkColumn:
        return FromStored(r.Remark.Text());
    }
    return {};
}

QVariant TLockboxList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The mask is the default: with no function set by SetRevealed(), or one that answers
        // false for the row, the password is not shown.
        if (index.column() == PasswordColumn && !(revealed_ && revealed_(index.row())))
            return PasswordMask;
        return Text(index.row(), index.column());
    // The edit role gives the stored text of any column, the password's included, whether or not
    // the row is revealed.
    case Qt::EditRole:
        return Text(index.row(), index.column());
    }
    return {};
}

QVariant TLockboxList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QString captions[] = {QStringLiteral("网站"), QStringLiteral("网址"),
                                       QStringLiteral("用户名"), QStringLiteral("密码"),
                                       QStringLiteral("备注")};
    // The captions stand in the order of the Column enum. A new column needs a caption above, a
    // higher bound here, and a case in Text().
    return section >= 0 && section < 5 ? captions[section] : QVariant();
}

Qt::ItemFlags TLockboxList::flags(const QModelIndex &index) const
{
    return index.isValid() ? ColumnFlags(index.column()) : Qt::NoItemFlags;
}

Qt::ItemFlags TLockboxList::ColumnFlags(int column)
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (column == WebsiteColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TLockboxList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != WebsiteColumn ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // Works on a copy of the whole entry, so the fields other than the caption are written back as
    // they were.
    TLockboxRecord record = notebook_.Record(index.row());
    // Compares in stored form, so that closing the editor without a change writes nothing and
    // leaves no step in the history.
    const QByteArray stored = ToStored(value.toString());
    if (stored == record.Website.Text())
        return false;
    record.Website.Assign(stored);
    // The editor commits from inside the view's event handling: the guard
    // takes a failure here, so that it never reaches the event loop, and its
    // boxes come once the view is done, for the user may close the window
    // while one is up.
    bool saved = false;
    {
        const DeferredMessageBoxes afterCommit(this);
        // A refusal leaves overwrite() as an exception before `saved` is set, so the view gets
        // false for a caption that was not written.
        Guarded([&] {
            overwrite(index.row(), record, TChangeHistory::Kind::Rename);
            saved = true;
        });
    }
    return saved;
}

void TLockboxList::ShowLockbox()
{
    told([&] { notebook_.Load(); });
}

void TLockboxList::StartReading()
{
    if (!readDue_)
        return;
    // Cleared before the read starts: FinishReading() takes a cleared flag to mean that the
    // reading was handed to the worker, and a second call here does nothing.
    readDue_ = false;
    notebook_.LoadBehind();
}

void TLockboxList::FinishReading()
{
    // When StartReading() never ran, the flag is still set and the rows are read here, on the
    // calling thread. Otherwise FinishLoad() completes the read begun behind the login window.
    const bool started = !readDue_;
    readDue_ = false;
    // Told, and the list shown read-only with the rows read so far.
    try {
        told([&] {
            if (started)
                notebook_.FinishLoad();
            else
                notebook_.Load();
        });
    } catch (const CommandEnded &) {
    }
}

namespace
{
// Compares every byte of the two records, not the decoded texts, so two entries that look alike on
// the screen may still count as different.
bool sameBytes(const TLockboxRecord &a, const TLockboxRecord &b)
{
    return std::memcmp(&a, &b, sizeof(TLockboxRecord)) == 0;
}

// A copy of an entry on the stack, zeroed when it goes: it may be a sealed
// notebook's.
struct ScratchRecord {
    TLockboxRecord record;
    // sodium_memzero() rather than memset(), which a compiler may drop for an object that is about
    // to go.
    ~ScratchRecord() { sodium_memzero(&record, sizeof record); }
};
} // namespace

void TLockboxList::Append(const TLockboxRecord &record)
{
    told([&] {
        notebook_.RefuseWhenReadOnly();
        notebook_.CatchUp();
        notebook_.AppendRow(record);
    });
    // Reached only when the write succeeded, so the history holds no change that was refused. The
    // count already includes the new entry: with 7 rows before, it is 8 now and the entry stands
    // in row 7. `this->` is needed because the parameter hides the method's name.
    this->record(TChangeHistory::Kind::Add, int(notebook_.Count()) - 1, nullptr, &record);
    tellMerged();
}

void TLockboxList::RefuseWhenReadOnly()
{
    told([&] { notebook_.RefuseWhenReadOnly(); });
}

// An empty import returns before the read-only check, so it shows no notice and leaves no step in
// the history.
void TLockboxList::Import(std::span<const TLockboxRecord> records)
{
    if (records.empty())
        return;
    told([&] {
        notebook_.RefuseWhenReadOnly();
        notebook_.AppendRows(records);
    });
    // The first imported row is the new count less the number added: 12 rows after an import of 5
    // means that it began at row 7.
    history_.RecordImport(int(notebook_.Count() - qsizetype(records.size())), records);
    emit historyChanged();
    tellMerged();
}

void TLockboxList::Overwrite(int row, const TLockboxRecord &record)
{
    overwrite(row, record, TChangeHistory::Kind::Edit);
}

void TLockboxList::overwrite(int row, const TLockboxRecord &record, TChangeHistory::Kind kind)
{
    told([&] {
        notebook_.RefuseWhenReadOnly();
        // The catch-up may move entries, so the caller's row number is replaced by the one where
        // the entry stands now. Everything after this line must use the new number.
        row = notebook_.CatchUpToRow(row);
    });
    // Taken after the catch-up, so that it is the right entry, and before the write, which
    // replaces the bytes that an undo needs.
    const ScratchRecord before{notebook_.Record(row)};
    told([&] { notebook_.OverwriteRow(row, record); });
    // Saving an entry unchanged is no change of its own to take back.
    if (!sameBytes(before.record, record))
        this->record(kind, row, &before.record, &record);
    // Comes last, so that the change is written and in the history before a box opens.
    tellMerged();
}

void TLockboxList::Remove(int row)
{
    told([&] {
        notebook_.RefuseWhenReadOnly();
        row = notebook_.CatchUpToRow(row);
    });
    // Once the row is removed, this copy is the only source for the bytes the history keeps to put
    // the entry back.
    const ScratchRecord before{notebook_.Record(row)};
    told([&] { notebook_.RemoveRow(row); });
    record(TChangeHistory::Kind::Delete, row, &before.record, nullptr);
    tellMerged();
}

const TChangeHistory::Change *TLockboxList::NextUndo() const
{
    // A read-only list hides its history without emptying it.
    return ReadOnly() ? nullptr : history_.NextUndo();
}

const TChangeHistory::Change *TLockboxList::NextRedo() const
{
    return ReadOnly() ? nullptr : history_.NextRedo();
}

int TLockboxList::Undo()
{
    told([&] {
        notebook_.RefuseWhenReadOnly();
        notebook_.CatchUp();
    });
    // Asked for only after the catch-up, which may renumber the changes through follow() or empty
    // the history. A pointer fetched earlier could be out of date.
    const TChangeHistory::Change *next = history_.NextUndo();
    if (!next)
        return -1;
    // The change is checked against the rows before anything is written: a
    // row that no longer holds what the change left there is another entry.
    const TChangeHistory::Change &c = *next;
    const int count = int(notebook_.Count());
    const bool inRange = c.row >= 0 && c.row < count;
    int shown = c.row;
    switch (c.kind) {
    case TChangeHistory::Kind::Import: {
        // The whole import goes in one write, or nothing of it.
        const std::span<const TChangeHistory::Change> group = history_.NextUndoGroup();
        const int first = group.front().row;
        // The group must still be one unbroken block holding the imported bytes, for RemoveRows()
        // takes a first row and a count. An import of 3 at row 7 must be found at 7, 8 and 9; one
        // edited or displaced entry refuses the whole undo.
        for (std::size_t k = 0; k < group.size(); ++k) {
            const int row = group[k].row;
            if (row != first + int(k) || row < 0 || row >= count ||
                !sameBytes(notebook_.Record(row), group[k].after))
                refuseChange(UndoRefusedText);
        }
        told([&] { notebook_.RemoveRows(first, int(group.size())); });
        shown = -1;
        break;
    }
    case TChangeHistory::Kind::Add:
        if (!inRange || !sameBytes(notebook_.Record(c.row), c.after))
            refuseChange(UndoRefusedText);
        told([&] { notebook_.RemoveRow(c.row); });
        shown = -1;
        break;
    case TChangeHistory::Kind::Edit:
    case TChangeHistory::Kind::Rename:
        if (!inRange || !sameBytes(notebook_.Record(c.row), c.after))
            refuseChange(UndoRefusedText);
        told([&] { notebook_.OverwriteRow(c.row, c.before); });
        break;
    case TChangeHistory::Kind::Delete:
        // The row may equal the count, since this inserts: when row 4 of 5 was deleted, 4 rows are
        // left and the entry goes back in at 4.
        if (c.row < 0 || c.row > count)
            refuseChange(UndoRefusedText);
        told([&] { notebook_.InsertRow(c.row, c.before); });
        break;
    }
    // The history steps back only once the write went through; a refusal above throws past this
    // line.
    history_.Undone();
    emit historyChanged();
    tellMerged();
    return shown;
}

// Mirrors Undo(): an edit, rename or deletion must find the `before` bytes in its row, where
// Undo() had to find `after`. An addition or import has no row to compare, so only its position is
// checked.
int TLockboxList::Redo()
{
    told([&] {
        notebook_.RefuseWhenReadOnly();
        notebook_.CatchUp();
    });
    const TChangeHistory::Change *next = history_.NextRedo();
    if (!next)
        return -1;
    const TChangeHistory::Change &c = *next;
    const int count = int(notebook_.Count());
    const bool inRange = c.row >= 0 && c.row < count;
    int shown = c.row;
    switch (c.kind) {
    case TChangeHistory::Kind::Import: {
        // The whole import comes back where the undo took it from, in one
        // write.
        const std::span<const TChangeHistory::Change> group = history_.NextRedoGroup();
        const int first = group.front().row;
        // The position may equal the count, which is the usual case: the undo took the block off
        // the end.
        if (first < 0 || first > count)
            refuseChange(RedoRefusedText);
        // InsertRows() takes the records side by side, while the history keeps each inside a
        // Change, so they are gathered here first. Reserving the full size keeps push_back() from
        // moving them as the vector grows.
        std::vector<TLockboxRecord, mem::LargePageAllocator<TLockboxRecord>> records;
        records.reserve(group.size());
        for (const TChangeHistory::Change &g : group)
            records.push_back(g.after);
        told([&] { notebook_.InsertRows(first, {records.data(), records.size()}); });
        shown = first;
        break;
    }
    case TChangeHistory::Kind::Add:
        // An entry is added at the end, where the undo took it from, or
        // where that place went when the rows were merged since.
        if (c.row < 0 || c.row > count)
            refuseChange(RedoRefusedText);
        if (c.row == count)
            told([&] { notebook_.AppendRow(c.after); });
        else
            told([&] { notebook_.InsertRow(c.row, c.after); });
        break;
    case TChangeHistory::Kind::Edit:
    case TChangeHistory::Kind::Rename:
        if (!inRange || !sameBytes(notebook_.Record(c.row), c.before))
            refuseChange(RedoRefusedText);
        told([&] { notebook_.OverwriteRow(c.row, c.after); });
        break;
    case TChangeHistory::Kind::Delete:
        if (!inRange || !sameBytes(notebook_.Record(c.row), c.before))
            refuseChange(RedoRefusedText);
        told([&] { notebook_.RemoveRow(c.row); });
        shown = -1;
        break;
    }
    history_.Redone();
    emit historyChanged();
    tellMerged();
    return shown;
}

// `before` is null for an added entry and `after` for a deleted one; an edit or rename passes
// both.
void TLockboxList::record(TChangeHistory::Kind kind, int row, const TLockboxRecord *before,
                          const TLockboxRecord *after)
{
    history_.Record(kind, row, before, after);
    emit historyChanged();
}

void TLockboxList::forgetHistory()
{
    history_.Clear();
    emit historyChanged();
}

void TLockboxList::refuseChange(const QString &text)
{
    // Emptied before the box opens, so that no undo or redo is on offer while it is up.
    forgetHistory();
    ShowMessageBox(text, QStringLiteral("警告"), MessageIcon::Warning);
    throw CommandEnded();
}

void TLockboxList::PasswordsChanged(const QItemSelection &rows)
{
    // Ranges of another model, such as a filter above this one, or reaching past the last row are
    // skipped. Only the display role is named, because revealing a password does not alter its
    // edit text.
    for (const QItemSelectionRange &r : rows)
        if (r.isValid() && r.model() == this && r.bottom() < int(notebook_.Count()))
            emit dataChanged(index(r.top(), PasswordColumn), index(r.bottom(), PasswordColumn),
                             {Qt::DisplayRole});
}

void TLockboxList::UseSealed(const QString &path)
{
    notebook_.UseSealed(path);
}

void TLockboxList::OpenSealed(sealed::Key key, sealed::SecretBuffer &payload)
{
    notebook_.OpenSealed(std::move(key), payload);
}

void TLockboxList::OpenSealed(sealed::Opened &opened)
{
    notebook_.OpenSealed(opened);
}

// Expects the notebook to hold the new rows already, because index() gives an invalid index for a
// row beyond rowCount().
void TLockboxList::follow(const std::vector<qint64> &fromOld, qint64 count)
{
    history_.Follow(fromOld, count);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before) {
        const auto old = std::size_t(i.row());
        // With fromOld {0, -1, 1}, an index on row 2 moves to row 1, while one on row 1 turns
        // invalid because its entry went. A row beyond the end of the map is treated as gone too.
        const qint64 now = old < fromOld.size() ? fromOld[old] : -1;
        after.append(now >= 0 ? index(int(now), i.column()) : QModelIndex());
    }
    // Pairs the two lists by position, so `after` needs an entry for every index in `before`, an
    // invalid one included.
    changePersistentIndexList(before, after);
    emit rowsFollowing(fromOld, count);
    emit layoutChanged();
    emit rowsFollowed(fromOld, count);
    // The renumbering may have altered what can be undone, so those who show undo and redo must
    // ask again.
    emit historyChanged();
}

void TLockboxList::Wipe()
{
    notebook_.Wipe();
}

void TLockboxList::UseLegacy()
{
    notebook_.UseLegacy();
}

bool TLockboxList::SealedPasswordMatches(const QByteArray &typed) const
{
    return notebook_.SealedPasswordMatches(typed);
}

void TLockboxList::ResealUnder(const QByteArray &password)
{
    // The cost is chosen again, as at sealing: the key of the old password
    // set it for a machine of its day.
    told([&] { notebook_.ResealUnder(password, notebook::Session::SealingCost()); });
    tellMerged();
}

QByteArrayView TLockboxList::Bytes() const
{
    return notebook_.Bytes();
}

bool TLockboxList::ChangedOnDisk() const
{
    return notebook_.ChangedOnDisk();
}

bool TLockboxList::CatchUp()
{
    // A failed read does not return false: it is told and throws CommandEnded. False means only
    // that the rows did not change.
    return told([&] { return notebook_.CatchUp(); });
}

void TLockboxList::tellMerged()
{
    // Taking the text uses it up, so one merge is told once even when several commands end here.
    // Empty means that nothing was merged.
    const QString text = notebook_.TakeMergedText();
    if (!text.isEmpty())
        ShowMessageBox(text, QStringLiteral("提示"), MessageIcon::None);
}

void TLockboxList::ForgetOutsideChanges()
{
    notebook_.ForgetOutsideChanges();
}

void TLockboxList::TellWrittenMerge()
{
    if (notebook_.MergeWritten())
        tellMerged();
    else
        notebook_.ForgetOutsideChanges();
}

QString TLockboxList::CopyOfferText(const QStringList &paths)
{
    return QStringLiteral("数据文件夹里有同步软件留下的冲突副本（两台电脑都修改了密码箱）：\n%1\n"
                          "要把副本里的记录合并进密码箱吗？两边的记录都会保留，"
                          "合并后副本改名为“….merged”。")
        .arg(paths.join(QLatin1Char('\n')));
}

QString TLockboxList::MergeCopy(const QString &path, bool sealed, bool sinceOpened,
                                const notebook::Notebook::CopyPassword &askPassword,
                                notebook::Notebook::CopyOutcome *outcome)
{
    // The text for the user is returned, not shown; only a refusal opens boxes here, and then
    // CommandEnded is thrown in place of a result.
    return told(
        [&] { return notebook_.MergeCopy(path, sealed, sinceOpened, askPassword, outcome); });
}
