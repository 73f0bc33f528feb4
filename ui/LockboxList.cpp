#include "LockboxList.h"

#include "TextField.h"
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

TLockboxList::TLockboxList(LockboxRecordFile &file, const QString &path, QObject *parent)
    : QAbstractTableModel(parent), file_(file), path_(path), readOnlyNotice_(NotOpenedText(path))
{
}

QString TLockboxList::NotOpenedText(const QString &path)
{
    return QStringLiteral("无法打开密码箱文件！！！\n%1\n在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString TLockboxList::WriteProtectedText(const QString &path)
{
    return QStringLiteral("密码箱文件是只读的（写保护）！！！\n%1\n"
                          "可以查看记录，但不能添加、修改或删除！！！")
        .arg(path);
}

QString TLockboxList::TooLargeText(qint64 bytes)
{
    return QStringLiteral("密码箱文件太大（%1 字节），内存放不下，无法打开！！！"
                          "为免改错记录，在重新启动程序之前不能做任何修改！！！")
        .arg(bytes);
}

void TLockboxList::Opened()
{
    if (file_.IsWritable()) {
        readOnlyNotice_.clear();
        return;
    }
    readOnlyNotice_ = WriteProtectedText(path_);
    ShowMessageBox(readOnlyNotice_, QStringLiteral("警告"), MessageIcon::Warning);
}

void TLockboxList::TellNotOpened(const EInOutError &failure)
{
    readOnlyNotice_ = NotOpenedText(path_);
    tellReadOnly(failure);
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
            overwrite(index.row(), record, TChangeHistory::Kind::Rename);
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

namespace
{
bool sameBytes(const TLockboxRecord &a, const TLockboxRecord &b)
{
    return std::memcmp(&a, &b, sizeof(TLockboxRecord)) == 0;
}

// A copy of an entry on the stack, zeroed when it goes: it may be a sealed
// notebook's.
struct ScratchRecord {
    TLockboxRecord record;
    ~ScratchRecord() { sodium_memzero(&record, sizeof record); }
};
} // namespace

void TLockboxList::Append(const TLockboxRecord &record)
{
    refuseWhenReadOnly();
    appendRow(record);
    this->record(TChangeHistory::Kind::Add, int(rows_.size()) - 1, nullptr, &record);
}

void TLockboxList::Overwrite(int row, const TLockboxRecord &record)
{
    overwrite(row, record, TChangeHistory::Kind::Edit);
}

void TLockboxList::overwrite(int row, const TLockboxRecord &record, TChangeHistory::Kind kind)
{
    refuseWhenReadOnly();
    const ScratchRecord before{rows_[row]};
    overwriteRow(row, record);
    // Saving an entry unchanged is no change of its own to take back.
    if (!sameBytes(before.record, record))
        this->record(kind, row, &before.record, &record);
}

void TLockboxList::Remove(int row)
{
    refuseWhenReadOnly();
    const ScratchRecord before{rows_[row]};
    removeRow(row);
    record(TChangeHistory::Kind::Delete, row, &before.record, nullptr);
}

const TChangeHistory::Change *TLockboxList::NextUndo() const
{
    return ReadOnly() ? nullptr : history_.NextUndo();
}

const TChangeHistory::Change *TLockboxList::NextRedo() const
{
    return ReadOnly() ? nullptr : history_.NextRedo();
}

int TLockboxList::Undo()
{
    refuseWhenReadOnly();
    const TChangeHistory::Change *next = history_.NextUndo();
    if (!next)
        return -1;
    // The change is checked against the rows before anything is written: a
    // row that no longer holds what the change left there is another entry.
    const TChangeHistory::Change &c = *next;
    const int count = int(rows_.size());
    const bool inRange = c.row >= 0 && c.row < count;
    int shown = c.row;
    switch (c.kind) {
    case TChangeHistory::Kind::Add:
        if (!inRange || !sameBytes(rows_[c.row], c.after))
            refuseChange(UndoRefusedText);
        removeRow(c.row);
        shown = -1;
        break;
    case TChangeHistory::Kind::Edit:
    case TChangeHistory::Kind::Rename:
        if (!inRange || !sameBytes(rows_[c.row], c.after))
            refuseChange(UndoRefusedText);
        overwriteRow(c.row, c.before);
        break;
    case TChangeHistory::Kind::Delete:
        if (c.row < 0 || c.row > count)
            refuseChange(UndoRefusedText);
        insertRow(c.row, c.before);
        break;
    }
    history_.Undone();
    emit historyChanged();
    return shown;
}

int TLockboxList::Redo()
{
    refuseWhenReadOnly();
    const TChangeHistory::Change *next = history_.NextRedo();
    if (!next)
        return -1;
    const TChangeHistory::Change &c = *next;
    const int count = int(rows_.size());
    const bool inRange = c.row >= 0 && c.row < count;
    int shown = c.row;
    switch (c.kind) {
    case TChangeHistory::Kind::Add:
        // An entry is added at the end, where the undo took it from.
        if (c.row != count)
            refuseChange(RedoRefusedText);
        appendRow(c.after);
        break;
    case TChangeHistory::Kind::Edit:
    case TChangeHistory::Kind::Rename:
        if (!inRange || !sameBytes(rows_[c.row], c.before))
            refuseChange(RedoRefusedText);
        overwriteRow(c.row, c.after);
        break;
    case TChangeHistory::Kind::Delete:
        if (!inRange || !sameBytes(rows_[c.row], c.before))
            refuseChange(RedoRefusedText);
        removeRow(c.row);
        shown = -1;
        break;
    }
    history_.Redone();
    emit historyChanged();
    return shown;
}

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
    forgetHistory();
    ShowMessageBox(text, QStringLiteral("警告"), MessageIcon::Warning);
    throw CommandEnded();
}

void TLockboxList::appendRow(const TLockboxRecord &record)
{
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()) + 1, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.end(), to);
                to[rows_.size()] = record;
            });
        else
            vault::Append(file_, record);
    });
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.push_back(record);
    keepRowsInMemory();
    endInsertRows();
}

void TLockboxList::overwriteRow(int row, const TLockboxRecord &record)
{
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()), [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.end(), to);
                to[row] = record;
            });
        else
            vault::Overwrite(file_, row, record);
    });
    rows_[row] = record;
    emit dataChanged(index(row, 0), index(row, 4));
}

void TLockboxList::removeRow(int row)
{
    // The row goes once the vault has dropped the entry, never before.
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()) - 1, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + row, to);
                std::copy(rows_.begin() + row + 1, rows_.end(), to + row);
            });
        else
            vault::DeleteLockbox(file_, row);
    });
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void TLockboxList::insertRow(int row, const TLockboxRecord &record)
{
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()) + 1, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + row, to);
                to[row] = record;
                std::copy(rows_.begin() + row, rows_.end(), to + row + 1);
            });
        else
            vault::InsertLockbox(file_, row, record);
    });
    // The rows after it move down and keep their identity: an open edit
    // dialog follows its entry.
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, record);
    keepRowsInMemory();
    endInsertRows();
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
    if (ReadOnly())
        tellReadOnly();
}

void TLockboxList::change(const std::function<void()> &write)
{
    try {
        write();
    } catch (const EInOutError &failure) {
        // The rows are read again from the file: a change of the history
        // may no longer stand where the file puts its entry.
        forgetHistory();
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
        readOnlyNotice_ = ReadOnlyText;
        throw;
    } catch (const std::bad_alloc &) {
        tellTooLarge();
    } catch (const std::length_error &) {
        tellTooLarge();
    }
}

void TLockboxList::tellTooLarge()
{
    // A damaged or enormous vault, or a limit on the memory of the process:
    // none of its rows can be trusted to line up with the file.
    qint64 bytes = 0;
    try {
        bytes = file_.Bytes();
    } catch (const EInOutError &) {
    }
    readOnlyNotice_ = TooLargeText(bytes);
    tellReadOnly();
}

void TLockboxList::tellReadOnly(const EInOutError &failure)
{
    ShowErrorBox(failure.DisplayText());
    tellReadOnly();
}

void TLockboxList::tellReadOnly() const
{
    ShowMessageBox(readOnlyNotice_, QStringLiteral("警告"), MessageIcon::Warning);
    throw CommandEnded();
}

void TLockboxList::reload()
{
    vault::Records records;
    try {
        if (IsSealed()) {
            loadSealed(records);
        } else {
            file_.Seek(0);
            load(records);
        }
    } catch (...) {
        replaceRows(records);
        keepRowsInMemory();
        throw;
    }
    replaceRows(records);
    keepRowsInMemory();
}

void TLockboxList::replaceRows(vault::Records &records)
{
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
    records.clear();
    if (std::min(had, has) > 0)
        emit dataChanged(index(0, 0), index(std::min(had, has) - 1, 4));
}

QString TLockboxList::SealedDamagedText(const QString &path)
{
    return QStringLiteral("加密的密码箱文件已损坏，无法读出记录！！！\n%1\n"
                          "程序没有改动它；在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

void TLockboxList::UseSealed(const QString &path)
{
    sealedPath_ = path;
    readOnlyNotice_ = NotOpenedText(path);
    emit historyChanged();
}

namespace
{
// Keeps the entries out of swap where the system allows it: the whole
// storage, as rows added later and a deleted entry's bytes lie past the last
// row.
void keepInMemory(vault::Records &rows, bool keep)
{
    if (rows.capacity() == 0)
        return;
    const std::size_t bytes = rows.capacity() * sizeof(TLockboxRecord);
    if (keep)
        sodium_mlock(rows.data(), bytes);
    else
        ::munlock(rows.data(), bytes);
}

void fromPayload(const sealed::SecretBuffer &payload, vault::Records &into)
{
    const std::size_t count = payload.size() / sizeof(TLockboxRecord);
    into.reserve(std::size_t(mem::LargePageCapacity(qint64(count), sizeof(TLockboxRecord))));
    const auto *first = reinterpret_cast<const TLockboxRecord *>(payload.data());
    into.assign(first, first + count);
}
} // namespace

void TLockboxList::keepRowsInMemory()
{
    // Storage that grew is new storage: the lock of the old one did not
    // come with it.
    if (IsSealed() && !wiped_)
        keepInMemory(rows_, true);
}

void TLockboxList::OpenSealed(sealed::Key key, sealed::SecretBuffer &payload)
{
    vault::Records records;
    try {
        fromPayload(payload, records);
    } catch (...) {
        payload.clear();
        throw;
    }
    payload.clear();
    key_ = std::move(key);
    wiped_ = false;
    readOnlyNotice_.clear();
    // Every change writes the sealed file anew beside it and renames it into
    // place: in a folder that cannot be written (a backup on a read-only
    // disk, another user's folder) the entries are shown and nothing is
    // changed, as with a write-protected vault.
    const QByteArray folder = QFile::encodeName(QFileInfo(sealedPath_).path());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) != 0)
        readOnlyNotice_ = WriteProtectedText(sealedPath_);
    replaceRows(records);
    keepRowsInMemory();
    emit historyChanged();
}

void TLockboxList::Wipe()
{
    if (!IsSealed())
        return;
    keepInMemory(rows_, false);
    // The whole storage: a deleted entry's bytes may still lie past the last
    // row.
    sodium_memzero(rows_.data(), rows_.capacity() * sizeof(TLockboxRecord));
    key_.clear();
    wiped_ = true;
    readOnlyNotice_ = NotOpenedText(sealedPath_);
    // The history holds entries too: it goes with them.
    forgetHistory();
}

void TLockboxList::UseLegacy()
{
    if (!IsSealed())
        return;
    keepInMemory(rows_, false);
    key_.clear();
    sealedPath_.clear();
    wiped_ = false;
    Opened();
    emit historyChanged();
}

void TLockboxList::loadSealed(vault::Records &into)
{
    const sealed::SealedFile file = sealed::Read(sealedPath_);
    sealed::Unsealed opened = sealed::Unseal(file, key_);
    if (opened.status != sealed::Status::Opened) {
        readOnlyNotice_ = SealedDamagedText(sealedPath_);
        throw EInOutError(io::ReadBeyondEnd);
    }
    fromPayload(opened.payload, into);
    opened.payload.clear();
}

void TLockboxList::sealRows(qsizetype count, const std::function<void(TLockboxRecord *)> &fill)
{
    sealed::SecretBuffer next(std::size_t(count) * sizeof(TLockboxRecord));
    fill(reinterpret_cast<TLockboxRecord *>(next.data()));
    sealed::Seal(sealedPath_, key_, next.view());
}

bool TLockboxList::SealedPasswordMatches(const QByteArray &typed) const
{
    if (!key_.isValid())
        return false;
    const sealed::Key again = sealed::DeriveKey(typed, key_.salt(), key_.params());
    return sodium_memcmp(again.bytes().data(), key_.bytes().data(), sealed::KeyBytes) == 0;
}

void TLockboxList::ResealUnder(const QByteArray &password)
{
    refuseWhenReadOnly();
    sealed::Key next = sealed::NewKey(password, key_.params());
    try {
        sealed::Seal(sealedPath_, next, Bytes());
    } catch (const EInOutError &) {
        // A failure after the rename (the folder's flush) leaves the file
        // sealed under the new password: the changes that follow must seal
        // under it too, or they would bring the old password back unasked.
        try {
            const sealed::SealedFile now = sealed::Read(sealedPath_);
            if (now.status == sealed::Status::Opened && now.header.salt == next.salt())
                key_ = std::move(next);
        } catch (const EInOutError &) {
        }
        throw;
    }
    key_ = std::move(next);
}

QByteArrayView TLockboxList::Bytes() const
{
    return {reinterpret_cast<const char *>(rows_.data()),
            qsizetype(rows_.size() * sizeof(TLockboxRecord))};
}
