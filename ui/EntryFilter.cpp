/*
 * Keeps an ascending list of the entry rows to show and translates between it and the list's own
 * rows by binary search. A new find text or condition computes a fresh set of rows, which showRows
 * swaps in as a layout change so that held indexes follow their entries. Changes in the list
 * arrive as pairs of signals: the first half announces to the view what will change, the second
 * brings rows_ up to date. Remembered results and two flags decide whether the next find may take
 * a shortcut.
 */
#include "EntryFilter.h"

#include "LockboxList.h"

#include <algorithm>
#include <numeric>

namespace
{
// The stored bytes of a field, without copying them.
template <std::size_t N> QByteArrayView storedBytes(const FixedText<N> &text)
{
    // The text begins one byte into raw and runs for Length() bytes. The view points into the
    // record and is good only as long as that record lives.
    return QByteArrayView(reinterpret_cast<const char *>(text.raw.data() + 1),
                          qsizetype(text.Length()));
}
} // namespace

TEntryFilter::TEntryFilter(TLockboxList *entries, QObject *parent)
    : QAbstractProxyModel(parent), entries_(entries)
{
    QAbstractProxyModel::setSourceModel(entries);
    // With no find text and no condition yet, shown row k is entry k.
    rows_.resize(std::size_t(entries->rowCount()));
    std::iota(rows_.begin(), rows_.end(), 0);

    connect(entries, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &TEntryFilter::sourceRowsAboutToBeInserted);
    connect(entries, &QAbstractItemModel::rowsInserted, this, &TEntryFilter::sourceRowsInserted);
    connect(entries, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &TEntryFilter::sourceRowsAboutToBeRemoved);
    connect(entries, &QAbstractItemModel::rowsRemoved, this, &TEntryFilter::sourceRowsRemoved);
    connect(entries, &QAbstractItemModel::dataChanged, this, &TEntryFilter::sourceDataChanged);
    connect(entries, &QAbstractItemModel::modelAboutToBeReset, this,
            &TEntryFilter::sourceAboutToBeReset);
    connect(entries, &QAbstractItemModel::modelReset, this, &TEntryFilter::sourceReset);
    connect(entries, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &TEntryFilter::sourceLayoutAboutToBeChanged);
    connect(entries, &TLockboxList::rowsFollowing, this, &TEntryFilter::sourceRowsFollowing);
    connect(entries, &QAbstractItemModel::layoutChanged, this, &TEntryFilter::sourceLayoutChanged);
}

bool TEntryFilter::Matches(const TLockboxRecord &record, const search::Query &query)
{
    return query.isEmpty() || query.Matches(storedBytes(record.Website)) ||
           query.Matches(storedBytes(record.Address)) ||
           query.Matches(storedBytes(record.UserName)) || query.Matches(storedBytes(record.Remark));
}

void TEntryFilter::SetFindText(const QString &typed)
{
    if (typed == typed_)
        return;
    // Erased back to a text typed on the way here: what it found then, it
    // finds now.
    const auto earlier = std::find_if(earlier_.begin(), earlier_.end(),
                                      [&](const Found &found) { return found.typed == typed; });
    if (earlier != earlier_.end()) {
        // earlier_ holds only texts the current one begins with, shortest first. Going from "abcd"
        // back to "ab" with "a", "ab" and "abc" remembered takes the "ab" rows and leaves just
        // "a". The match is moved out first because the erase destroys it.
        Found found = std::move(*earlier);
        earlier_.erase(earlier, earlier_.end());
        typed_ = found.typed;
        query_ = found.query;
        addedShown_ = false;
        showRows(std::move(found.rows));
        return;
    }
    // Compiled only once something is typed: the reading table is built on
    // the first find, never at start-up.
    search::Query query = typed.isEmpty() ? search::Query() : search::Query(typed);
    std::vector<int> rows;
    const auto keep = [&](int row) {
        if (shows(row, query))
            rows.push_back(row);
    };
    // Closed once a hidden entry has changed, since a pass over rows_ would miss it. Shown entries
    // are tested again, so one added or edited that does not match drops out here.
    if (!hiddenChanged_ && query.Narrows(query_)) {
        // What the longer text finds, the shorter one found: only the
        // entries shown need looking at.
        rows.reserve(rows_.size());
        for (const int row : rows_)
            keep(row);
    } else {
        const int count = entries_->rowCount();
        rows.reserve(std::size_t(count));
        for (int row = 0; row < count; ++row)
            keep(row);
    }
    // An entry added since shows only until now: what was found before is
    // not kept with it.
    if (!typed.startsWith(typed_))
        earlier_.clear();
    else if (!typed_.isEmpty() && !hiddenChanged_ && !addedShown_)
        earlier_.push_back({typed_, query_, rows_});
    // The old text and query had to last until here, to be compared and perhaps remembered.
    // showRows comes last, so whoever hears its signals finds the new text in place.
    typed_ = typed;
    query_ = std::move(query);
    hiddenChanged_ = false;
    addedShown_ = false;
    showRows(std::move(rows));
}

bool TEntryFilter::shows(int row, const search::Query &query) const
{
    return (!only_ || only_(row)) && Matches(entries_->Record(row), query);
}

void TEntryFilter::SetOnly(std::function<bool(int row)> only)
{
    only_ = std::move(only);
    OnlyChanged();
}

void TEntryFilter::OnlyChanged()
{
    // What the texts typed on the way found is no longer what they find.
    earlier_.clear();
    filterAll();
}

void TEntryFilter::filterAll()
{
    std::vector<int> rows;
    rows.reserve(std::size_t(entries_->rowCount()));
    for (int row = 0; row < entries_->rowCount(); ++row)
        if (shows(row, query_))
            rows.push_back(row);
    hiddenChanged_ = false;
    addedShown_ = false;
    showRows(std::move(rows));
}

void TEntryFilter::showRows(std::vector<int> rows)
{
    if (rows == rows_)
        return;
    // The view's selection, current row and open editor follow their
    // entries; those now hidden drop out.
    emit layoutAboutToBeChanged();
    // Taken after the signal, on which Qt's views and selection models save the indexes they want
    // kept, and before rows_ changes, because the old rows tell which entry each index stands for.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entryOf;
    entryOf.reserve(std::size_t(before.size()));
    for (const QModelIndex &i : before)
        entryOf.push_back(rows_[std::size_t(i.row())]);
    rows_ = std::move(rows);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k) {
        // When shown entries 0, 3, 5 turn into 3, 5, an index on shown row 2 stood for entry 5 and
        // moves to row 1; one on row 0 stood for entry 0 and becomes invalid.
        const int at = lowerBound(entryOf[std::size_t(k)]);
        const bool shown =
            at < int(rows_.size()) && rows_[std::size_t(at)] == entryOf[std::size_t(k)];
        after.append(shown ? createIndex(at, before[k].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
    emit countsChanged();
}

QItemSelection TEntryFilter::SpannedEntries(const QItemSelection &shown) const
{
    QItemSelection entries;
    for (const QItemSelectionRange &r : shown) {
        // A range of rows since taken away is passed over.
        if (!r.isValid() || r.model() != this || r.bottom() >= int(rows_.size()))
            continue;
        // With entries 1, 4 and 6 shown, shown rows 0 to 2 become entries 1 to 6. The ascending
        // order of rows_ keeps top above bottom.
        entries.append(
            QItemSelectionRange(entries_->index(rows_[std::size_t(r.top())], r.left()),
                                entries_->index(rows_[std::size_t(r.bottom())], r.right())));
    }
    return entries;
}

// Binary search, so rows_ must stay ascending. With 2, 5 and 9 shown, entry 5 gives 1, entry 6
// gives 2 and entry 10 gives 3, one past the end; a caller wanting the entry itself must compare
// what stands there.
int TEntryFilter::lowerBound(int sourceRow) const
{
    return int(std::lower_bound(rows_.begin(), rows_.end(), sourceRow) - rows_.begin());
}

QModelIndex TEntryFilter::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= rowCount())
        return {};
    return entries_->index(rows_[std::size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex TEntryFilter::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != entries_)
        return {};
    const int at = lowerBound(sourceIndex.row());
    // A hidden entry lands on the place of the next one shown, or past the end, and has no index
    // here.
    if (at >= int(rows_.size()) || rows_[std::size_t(at)] != sourceIndex.row())
        return {};
    return createIndex(at, sourceIndex.column());
}

QModelIndex TEntryFilter::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= int(rows_.size()) ||
        column >= TLockboxList::ColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex TEntryFilter::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex TEntryFilter::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int TEntryFilter::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TEntryFilter::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : TLockboxList::ColumnCount;
}

bool TEntryFilter::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !rows_.empty();
}

Qt::ItemFlags TEntryFilter::flags(const QModelIndex &index) const
{
    return index.isValid() ? TLockboxList::ColumnFlags(index.column()) : Qt::NoItemFlags;
}

QVariant TEntryFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    return entries_->headerData(section, orientation, role);
}

void TEntryFilter::sourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Inserting entries 2 and 3 while 0 and 4 are shown announces shown rows 1 to 2. rows_ stays
    // as it is until sourceRowsInserted, which looks up the same place.
    const int at = lowerBound(first);
    beginInsertRows({}, at, at + (last - first));
}

void TEntryFilter::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // New entries show whatever the find text, so that the user sees what
    // was just added.
    earlier_.clear();
    addedShown_ = !query_.isEmpty();
    const int count = last - first + 1;
    const auto at = rows_.begin() + lowerBound(first);
    // The entries behind are moved first, while they still carry their old rows: 0, 4 becomes 0, 6
    // and then 0, 2, 3, 6.
    std::for_each(at, rows_.end(), [count](int &row) { row += count; });
    std::vector<int> added(static_cast<std::size_t>(count));
    std::iota(added.begin(), added.end(), first);
    rows_.insert(at, added.begin(), added.end());
    endInsertRows();
    emit countsChanged();
}

void TEntryFilter::sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int from = lowerBound(first);
    const int to = lowerBound(last + 1);
    // Qt wants at least one row in an announced removal, so one that touches only hidden entries
    // is not announced; removing_ tells sourceRowsRemoved whether there is a removal to end.
    // Removing entries 3 to 5 with 1, 3, 4, 8 shown announces shown rows 1 to 2.
    removing_ = from < to;
    if (removing_)
        beginRemoveRows({}, from, to - 1);
}

void TEntryFilter::sourceRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    earlier_.clear();
    const int count = last - first + 1;
    const auto from = rows_.begin() + lowerBound(first);
    const auto to = rows_.begin() + lowerBound(last + 1);
    const auto rest = rows_.erase(from, to);
    // Needed even when nothing shown was removed, since the later entries moved up: with 3 to 5
    // gone, entry 8 becomes 5.
    std::for_each(rest, rows_.end(), [count](int &row) { row -= count; });
    if (removing_)
        endRemoveRows();
    removing_ = false;
    emit countsChanged();
}

void TEntryFilter::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                     const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const int from = lowerBound(topLeft.row());
    const int to = lowerBound(bottomRight.row() + 1);
    // The password is never searched: showing or masking it changes nothing
    // the filter looks at.
    const bool passwordOnly = topLeft.column() == TLockboxList::PasswordColumn &&
                              bottomRight.column() == TLockboxList::PasswordColumn;
    if (!passwordOnly) {
        earlier_.clear();
        // Fewer shown than changed means a hidden entry is among them: entries 3 to 6 changed with
        // only 3 and 5 shown gives 2 against 4.
        if (to - from < bottomRight.row() - topLeft.row() + 1)
            hiddenChanged_ = true;
    }
    if (from < to)
        emit dataChanged(index(from, topLeft.column()), index(to - 1, bottomRight.column()), roles);
}

void TEntryFilter::sourceAboutToBeReset()
{
    beginResetModel();
}

void TEntryFilter::sourceReset()
{
    // The find text and condition outlast a reset and are applied to the new entries; the old rows
    // say nothing about those, so the shown rows are built afresh.
    earlier_.clear();
    rows_.clear();
    for (int row = 0; row < entries_->rowCount(); ++row)
        if (shows(row, query_))
            rows_.push_back(row);
    hiddenChanged_ = false;
    endResetModel();
    emit countsChanged();
}

void TEntryFilter::sourceLayoutAboutToBeChanged()
{
    emit layoutAboutToBeChanged();
    // Read after passing the signal on, so that indexes the view saves in answer to it are
    // included. Their entries are noted now, while rows_ still has the old rows.
    following_ = persistentIndexList();
    followingEntries_.clear();
    followingEntries_.reserve(std::size_t(following_.size()));
    for (const QModelIndex &i : following_)
        followingEntries_.push_back(i.row() < int(rows_.size()) ? rows_[std::size_t(i.row())] : -1);
}

// Belongs between the two layout signals: it needs the indexes saved by
// sourceLayoutAboutToBeChanged, and the list must already hold its new rows, as shows() reads
// them. Each row in fromOld must be below count, because it indexes state.
void TEntryFilter::sourceRowsFollowing(const std::vector<qint64> &fromOld, qint64 count)
{
    const auto now = [&](int entry) {
        return entry >= 0 && std::size_t(entry) < fromOld.size() ? fromOld[std::size_t(entry)]
                                                                 : qint64(-1);
    };
    // An entry that stayed is shown or hidden as before; one that came is
    // shown if the find text finds it: it was not added here, to be shown
    // whatever the text.
    enum : char { Came, Hidden, Shown };
    std::vector<char> state(static_cast<std::size_t>(count), Came);
    for (qint64 at : fromOld)
        if (at >= 0)
            state[std::size_t(at)] = Hidden;
    // Must follow the Hidden pass, which it overwrites. With fromOld 0, -1, 2, a count of 3 and
    // old entries 0 and 1 shown, row 0 is Shown, row 1 Came and row 2 Hidden.
    for (const int row : rows_)
        if (const qint64 at = now(row); at >= 0)
            state[std::size_t(at)] = Shown;
    std::vector<int> rows;
    rows.reserve(rows_.size());
    // Walking the new rows in order keeps the result ascending without a sort.
    for (qint64 k = 0; k < count; ++k)
        if (const char s = state[std::size_t(k)];
            s == Shown || (s == Came && shows(int(k), query_)))
            rows.push_back(int(k));
    earlier_.clear();
    rows_ = std::move(rows);
    QModelIndexList after;
    after.reserve(following_.size());
    for (qsizetype k = 0; k < following_.size(); ++k) {
        const qint64 entry = now(followingEntries_[std::size_t(k)]);
        const int at = entry >= 0 ? lowerBound(int(entry)) : int(rows_.size());
        const bool stays = at < int(rows_.size()) && rows_[std::size_t(at)] == int(entry);
        after.append(stays ? createIndex(at, following_[k].column()) : QModelIndex());
    }
    changePersistentIndexList(following_, after);
    following_.clear();
    followingEntries_.clear();
}

void TEntryFilter::sourceLayoutChanged()
{
    emit layoutChanged();
    emit countsChanged();
}

QVariant TEntryFilter::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ToolTipRole && tips_ && index.isValid()) {
        // Tips are asked for by entry, so the shown row is mapped back first; an empty tip falls
        // through to the base class.
        const QString tip = tips_(mapToSource(index).row());
        if (!tip.isEmpty())
            return tip;
    }
    return QAbstractProxyModel::data(index, role);
}
