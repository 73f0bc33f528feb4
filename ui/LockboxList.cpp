#include "LockboxList.h"

#include "TextField.h"
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"

#include <algorithm>

TLockboxList::TLockboxList(LockboxRecordFile &file, QObject *parent)
    : QAbstractTableModel(parent), file_(file)
{
}

int TLockboxList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TLockboxList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TLockboxList::Text(int row, int column) const
{
    const TLockboxRecord &r = rows_[row];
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
        if (index.column() == PasswordColumn && !(revealed_ && revealed_(index.row())))
            return PasswordMask;
        return Text(index.row(), index.column());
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
    TLockboxRecord record = rows_[index.row()];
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
        Guarded([&] {
            Overwrite(index.row(), record);
            saved = true;
        });
    }
    return saved;
}

void TLockboxList::ShowLockbox()
{
    vault::Records records;
    // Rows read before a failure stay in the list, as on the screen before.
    const auto handOver = [&] {
        if (records.empty())
            return;
        beginInsertRows({}, int(rows_.size()), int(rows_.size() + records.size() - 1));
        if (rows_.empty())
            rows_ = std::move(records);
        else
            rows_.insert(rows_.end(), records.begin(), records.end());
        records.clear();
        endInsertRows();
    };
    try {
        load(records);
    } catch (const EInOutError &failure) {
        handOver();
        tellReadOnly(failure);
    }
    handOver();
}

void TLockboxList::Append(const TLockboxRecord &record)
{
    refuseWhenReadOnly();
    change([&] { vault::Append(file_, record); });
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.push_back(record);
    endInsertRows();
}

void TLockboxList::Overwrite(int row, const TLockboxRecord &record)
{
    refuseWhenReadOnly();
    change([&] { vault::Overwrite(file_, row, record); });
    rows_[row] = record;
    emit dataChanged(index(row, 0), index(row, 4));
}

void TLockboxList::Remove(int row)
{
    refuseWhenReadOnly();
    // The row goes once the vault has dropped the entry, never before.
    change([&] { vault::DeleteLockbox(file_, row); });
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void TLockboxList::PasswordsChanged(const QItemSelection &rows)
{
    for (const QItemSelectionRange &r : rows)
        if (r.isValid() && r.model() == this && r.bottom() < int(rows_.size()))
            emit dataChanged(index(r.top(), PasswordColumn), index(r.bottom(), PasswordColumn),
                             {Qt::DisplayRole});
}

void TLockboxList::refuseWhenReadOnly() const
{
    if (readOnly_)
        tellReadOnly();
}

void TLockboxList::change(const std::function<void()> &write)
{
    try {
        write();
    } catch (const EInOutError &failure) {
        try {
            reload();
        } catch (const EInOutError &) {
            tellReadOnly(failure);
        }
        throw;
    }
}

void TLockboxList::load(vault::Records &into)
{
    try {
        vault::ShowLockbox(file_, into);
    } catch (const EInOutError &) {
        // Row k would no longer be entry k for the commands that follow.
        readOnly_ = true;
        throw;
    }
}

void TLockboxList::tellReadOnly(const EInOutError &failure)
{
    ShowErrorBox(failure.DisplayText());
    tellReadOnly();
}

void TLockboxList::tellReadOnly()
{
    ShowMessageBox(ReadOnlyText, QStringLiteral("警告"), MessageIcon::Warning);
    throw CommandEnded();
}

void TLockboxList::reload()
{
    file_.Seek(0);
    vault::Records records;
    // The rows that stay keep their identity, so an open edit dialog keeps
    // its row.
    const auto replace = [&] {
        const int had = int(rows_.size());
        const int has = int(records.size());
        if (has < had) {
            beginRemoveRows({}, has, had - 1);
            rows_ = std::move(records);
            endRemoveRows();
        } else if (has > had) {
            beginInsertRows({}, had, has - 1);
            rows_ = std::move(records);
            endInsertRows();
        } else {
            rows_ = std::move(records);
        }
        if (std::min(had, has) > 0)
            emit dataChanged(index(0, 0), index(std::min(had, has) - 1, 4));
    };
    try {
        load(records);
    } catch (...) {
        replace();
        throw;
    }
    replace();
}
