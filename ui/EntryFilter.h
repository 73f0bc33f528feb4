#pragma once
#include "search/Query.h"

#include <QAbstractProxyModel>
#include <QItemSelection>

#include <functional>
#include <vector>

class TLockboxList;
struct TLockboxRecord;

// The entries the find bar lets through, between the entry list and its
// view. The list keeps row k as entry k of the vault; the view shows some of
// its rows, in vault order, and whoever acts on a row of the view maps it
// back here first.
//
// An entry shown stays shown until the find text changes: one added, or one
// changed so that it no longer matches, is not taken away under the user's
// eyes.
class TEntryFilter : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit TEntryFilter(TLockboxList *entries, QObject *parent = nullptr);

    // Shows the entries whose website, address, user name or remark matches
    // the typed text (never the password); an empty text shows every entry.
    void SetFindText(const QString &typed);
    QString FindText() const { return typed_; }
    // Narrows what is shown to the entries `only` lets through, besides the
    // find text; no function lets every entry through. Unlike the find text,
    // it is asked again whenever its answers change (OnlyChanged): an entry
    // it turns away then goes, under the user's eyes.
    void SetOnly(std::function<bool(int row)> only);
    bool HasOnly() const { return bool(only_); }
    // What `only` lets through has changed: every entry is looked at again.
    void OnlyChanged();
    int ShownCount() const { return int(rows_.size()); }
    // The tooltip of every row, by its entry; none unless set.
    void SetToolTips(std::function<QString(int row)> tips) { tips_ = std::move(tips); }

    // The entries behind ranges of shown rows, as ranges of the list: each
    // range of shown rows becomes the entries from its first row's to its
    // last row's. The entries hidden between come along; no view shows them,
    // so a change told for them reaches no view. One range for one range,
    // where mapSelectionToSource() makes one for every cell.
    QItemSelection SpannedEntries(const QItemSelection &shown) const;

    // Whether a stored entry matches a query, as the filter sees it.
    static bool Matches(const TLockboxRecord &record, const search::Query &query);

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    // Asked of every row shown whenever the view lays the rows out: answered
    // without going to the list.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The column captions, also while no row is shown.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The rows shown, or the entries, grew or shrank.
    void countsChanged();

private:
    // The first shown position at or after entry `sourceRow`.
    int lowerBound(int sourceRow) const;
    void showRows(std::vector<int> rows);
    bool shows(int row, const search::Query &query) const;
    void filterAll();

    void sourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void sourceAboutToBeReset();
    void sourceReset();
    // A re-read of the list, as one change of its layout: the shown entries
    // that stayed are shown where they stand now, those new if the find text
    // finds them, and the view's selection, current row and open editor
    // follow their entries.
    void sourceLayoutAboutToBeChanged();
    void sourceRowsFollowing(const std::vector<qint64> &fromOld, qint64 count);
    void sourceLayoutChanged();

    TLockboxList *entries_;
    // The entries shown, by their row in the list, ascending.
    std::vector<int> rows_;
    QString typed_;
    search::Query query_;
    std::function<bool(int row)> only_;
    std::function<QString(int row)> tips_;
    // The texts typed on the way to this one and what each found, while no
    // entry has changed since: erasing back to one of them costs nothing.
    struct Found {
        QString typed;
        search::Query query;
        std::vector<int> rows;
    };
    std::vector<Found> earlier_;
    // A hidden entry was changed since the last filtering: it may match now,
    // so the next filtering looks at every entry, not only at those shown.
    bool hiddenChanged_ = false;
    // Shown is an entry added since the last filtering, found or not.
    bool addedShown_ = false;
    bool removing_ = false;
    // The indexes held on to while the list's layout changes, and the
    // entries they stood for.
    QModelIndexList following_;
    std::vector<int> followingEntries_;
};
