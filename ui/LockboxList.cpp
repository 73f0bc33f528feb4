#include "LockboxList.h"

#include "TextField.h"
#include "notebook/ConflictCopies.h"
#include "notebook/Merge.h"
#include "platform/FileServices.h"
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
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
    restamp();
    if (file_.IsWritable()) {
        readOnlyNotice_.clear();
        emit historyChanged();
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
    restamp();
    rememberBase();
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
    catchUpBeforeChange();
    appendRow(record);
    this->record(TChangeHistory::Kind::Add, int(rows_.size()) - 1, nullptr, &record);
    tellMerged();
}

void TLockboxList::Overwrite(int row, const TLockboxRecord &record)
{
    overwrite(row, record, TChangeHistory::Kind::Edit);
}

void TLockboxList::overwrite(int row, const TLockboxRecord &record, TChangeHistory::Kind kind)
{
    refuseWhenReadOnly();
    row = catchUpBeforeChange(row);
    const ScratchRecord before{rows_[row]};
    overwriteRow(row, record);
    // Saving an entry unchanged is no change of its own to take back.
    if (!sameBytes(before.record, record))
        this->record(kind, row, &before.record, &record);
    tellMerged();
}

void TLockboxList::Remove(int row)
{
    refuseWhenReadOnly();
    row = catchUpBeforeChange(row);
    const ScratchRecord before{rows_[row]};
    removeRow(row);
    record(TChangeHistory::Kind::Delete, row, &before.record, nullptr);
    tellMerged();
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
    catchUpBeforeChange();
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
    tellMerged();
    return shown;
}

int TLockboxList::Redo()
{
    refuseWhenReadOnly();
    catchUpBeforeChange();
    const TChangeHistory::Change *next = history_.NextRedo();
    if (!next)
        return -1;
    const TChangeHistory::Change &c = *next;
    const int count = int(rows_.size());
    const bool inRange = c.row >= 0 && c.row < count;
    int shown = c.row;
    switch (c.kind) {
    case TChangeHistory::Kind::Add:
        // An entry is added at the end, where the undo took it from, or
        // where that place went when the rows were merged since.
        if (c.row < 0 || c.row > count)
            refuseChange(RedoRefusedText);
        if (c.row == count)
            appendRow(c.after);
        else
            insertRow(c.row, c.after);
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
    tellMerged();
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

void TLockboxList::makeRoomForOne()
{
    // Before the file is written: memory that runs out afterwards would
    // leave the file holding an entry the rows do not.
    if (rows_.size() < rows_.capacity())
        return;
    try {
        rows_.reserve(std::max<std::size_t>(64, rows_.capacity() * 2));
    } catch (const std::bad_alloc &) {
        tellTooLarge();
    } catch (const std::length_error &) {
        tellTooLarge();
    }
    keepRowsInMemory();
}

void TLockboxList::appendRow(const TLockboxRecord &record)
{
    makeRoomForOne();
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
    makeRoomForOne();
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
        restamp();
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
    const QString &path = IsSealed() ? sealedPath_ : path_;
    try {
        if (IsSealed()) {
            loadSealed(records);
        } else {
            file_.Seek(0);
            vault::ShowLockbox(file_, records);
        }
    } catch (const EInOutError &) {
        // The rows stay as they were, the last the user saw; which of them
        // the file still holds is not known, so nothing more is written.
        readOnlyNotice_ = ReReadFailedText(path);
        emit historyChanged();
        throw;
    } catch (const std::bad_alloc &) {
        turnReadOnly(ReReadFailedText(path));
    } catch (const std::length_error &) {
        turnReadOnly(ReReadFailedText(path));
    }
    const std::vector<qint64> fromOld =
        notebook::merge::Follow(std::span<const TLockboxRecord>(rows_.data(), rows_.size()),
                                std::span<const TLockboxRecord>(records.data(), records.size()));
    applyRows(records, fromOld);
    restamp();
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

// Whether the sealed file may be replaced: the file writable by its owner
// (root included, who may write anything but should not replace a file made
// read-only) and the folder writable.
bool sealedWritable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (!(st.st_mode & S_IWUSR) || ::access(name.constData(), W_OK) != 0)
        return false;
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat ds {
    };
    if (::stat(dir.constData(), &ds) != 0 || !(ds.st_mode & S_IWUSR))
        return false;
    return ::access(dir.constData(), W_OK) == 0;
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
    replaceRows(records);
    keepRowsInMemory();
    restamp();
    rememberBase();
    // Like a write-protected LockboxF.qxe: a sealed file, or a folder (a
    // backup on a read-only disk, another user's folder), that cannot be
    // written opens for reading only; the rename of the next change would
    // otherwise replace a file its owner protected. The login tells it.
    if (!sealedWritable(sealedPath_))
        readOnlyNotice_ = WriteProtectedText(sealedPath_);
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
    keepInMemory(base_, false);
    sodium_memzero(base_.data(), base_.capacity() * sizeof(TLockboxRecord));
    base_ = vault::Records();
    baseKnown_ = false;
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
    // Until the vault file is open again (Opened()).
    readOnlyNotice_ = NotOpenedText(path_);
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
    // Sealed anew from what the file holds now, not from rows another
    // computer has changed since.
    catchUpBeforeChange();
    sealed::Key next = sealed::NewKey(password, key_.params());
    try {
        sealed::Seal(sealedPath_, next, Bytes());
    } catch (const EInOutError &) {
        // A failure after the rename (the folder's flush) leaves the file
        // sealed under the new password: the changes that follow must seal
        // under it too, or they would bring the old password back unasked.
        try {
            const sealed::SealedFile now = sealed::Read(sealedPath_);
            if (now.status == sealed::Status::Opened && now.header.salt == next.salt()) {
                key_ = std::move(next);
                restamp();
            }
        } catch (const EInOutError &) {
        }
        throw;
    }
    key_ = std::move(next);
    restamp();
    tellMerged();
}

QByteArrayView TLockboxList::Bytes() const
{
    return {reinterpret_cast<const char *>(rows_.data()),
            qsizetype(rows_.size() * sizeof(TLockboxRecord))};
}

QString TLockboxList::MergedText(qint64 added, qint64 removed)
{
    return QStringLiteral(
               "密码箱文件已被其他程序或另一台电脑修改，已合并：那边新增或修改了 %1 条记录，"
               "删除了 %2 条；您的修改已保存在合并后的密码箱里。")
        .arg(added)
        .arg(removed);
}

QString TLockboxList::ReReadFailedText(const QString &path)
{
    return QStringLiteral("密码箱文件已被其他程序或另一台电脑修改，但无法重新读出：\n%1\n"
                          "为免改错记录，列表保持原样，在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString TLockboxList::FileGoneText(const QString &path)
{
    return QStringLiteral("密码箱文件已不在数据文件夹里（被其他程序移走或删除）：\n%1\n"
                          "为免改错记录，在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString TLockboxList::OtherPasswordText(const QString &path)
{
    return QStringLiteral("加密的密码箱文件已在另一台电脑上用另一个主密码重新加密保存：\n%1\n"
                          "请用新的主密码重新登录！！！")
        .arg(path);
}

notebook::FileStamp TLockboxList::currentStamp() const
{
    if (IsSealed())
        return notebook::StampOf(sealedPath_, true);
    return notebook::StampOfDescriptor(file_.Descriptor());
}

void TLockboxList::restamp()
{
    stamp_ = currentStamp();
}

bool TLockboxList::ChangedOnDisk() const
{
    if (IsSealed()) {
        if (wiped_ || !key_.isValid())
            return false;
        return notebook::StampOf(sealedPath_, true) != stamp_;
    }
    if (!file_.IsOpen() || !stamp_.exists)
        return false;
    // A file renamed over ours, or ours removed: the descriptor holds a file
    // that no longer has the name.
    if (!notebook::StillNamed(file_.Descriptor(), path_))
        return true;
    return notebook::StampOfDescriptor(file_.Descriptor()) != stamp_;
}

void TLockboxList::readCurrent(vault::Records &into)
{
    if (IsSealed()) {
        const sealed::SealedFile file = sealed::Read(sealedPath_);
        sealed::Unsealed opened = sealed::Unseal(file, key_);
        if (opened.status == sealed::Status::WrongPassword) {
            readOnlyNotice_ = OtherPasswordText(sealedPath_);
            emit passwordChangedOnDisk();
            tellReadOnly();
        }
        if (opened.status != sealed::Status::Opened)
            turnReadOnly(SealedDamagedText(sealedPath_));
        fromPayload(opened.payload, into);
        opened.payload.clear();
        return;
    }
    if (!notebook::StillNamed(file_.Descriptor(), path_)) {
        if (!fs::FileExists(path_))
            turnReadOnly(FileGoneText(path_));
        try {
            file_.Close();
        } catch (const EInOutError &) {
        }
        file_.Open(path_, UntypedRecordFile::Access::ReadWriteOrRead);
    }
    file_.Seek(0);
    vault::ShowLockbox(file_, into);
}

bool TLockboxList::CatchUp()
{
    if (!ChangedOnDisk())
        return false;
    vault::Records next;
    try {
        readCurrent(next);
    } catch (const EInOutError &failure) {
        // The rows stay as they were: they are what the user last saw.
        readOnlyNotice_ = ReReadFailedText(IsSealed() ? sealedPath_ : path_);
        emit historyChanged();
        tellReadOnly(failure);
    } catch (const std::bad_alloc &) {
        turnReadOnly(ReReadFailedText(IsSealed() ? sealedPath_ : path_));
    } catch (const std::length_error &) {
        turnReadOnly(ReReadFailedText(IsSealed() ? sealedPath_ : path_));
    }
    if (!IsSealed() && !file_.IsWritable() && !ReadOnly())
        readOnlyNotice_ = WriteProtectedText(path_);
    const std::vector<qint64> fromOld =
        notebook::merge::Follow(std::span<const TLockboxRecord>(rows_.data(), rows_.size()),
                                std::span<const TLockboxRecord>(next.data(), next.size()));
    qint64 kept = 0;
    for (qint64 k : fromOld)
        kept += k >= 0 ? 1 : 0;
    mergedRemoved_ += qint64(rows_.size()) - kept;
    mergedAdded_ += qint64(next.size()) - kept;
    merged_ = true;
    applyRows(next, fromOld);
    restamp();
    emit historyChanged();
    return true;
}

void TLockboxList::applyRows(vault::Records &next, const std::vector<qint64> &fromOld)
{
    history_.Follow(fromOld, qint64(next.size()));
    // The rows of entries that went are taken out, back to front, then the
    // new ones put in, front to back: each step told to the views as it is
    // made, so that what they hold on to (the selection, an edit dialog's
    // row) follows its entry. Many scattered steps would each move the
    // rows behind them: the views are then given the whole list anew.
    int ranges = 0;
    for (std::size_t k = 0; k < fromOld.size(); ++k)
        if (fromOld[k] < 0 && (k == 0 || fromOld[k - 1] >= 0))
            ++ranges;
    for (std::size_t k = 0; k < fromOld.size(); ++k)
        if (fromOld[k] >= 0 && fromOld[k] != (k == 0 ? 0 : fromOld[k - 1] + 1))
            ++ranges;
    const auto finish = [&] {
        if (IsSealed())
            keepInMemory(rows_, false);
        sodium_memzero(rows_.data(), rows_.capacity() * sizeof(TLockboxRecord));
        rows_ = std::move(next);
        next.clear();
        keepRowsInMemory();
    };
    if (ranges > 64) {
        beginResetModel();
        finish();
        endResetModel();
        return;
    }
    for (qint64 k = qint64(fromOld.size()) - 1; k >= 0;) {
        if (fromOld[std::size_t(k)] >= 0) {
            --k;
            continue;
        }
        qint64 first = k;
        while (first > 0 && fromOld[std::size_t(first - 1)] < 0)
            --first;
        beginRemoveRows({}, int(first), int(k));
        rows_.erase(rows_.begin() + first, rows_.begin() + k + 1);
        endRemoveRows();
        k = first - 1;
    }
    // The rows left are the kept ones, in order: their new rows rise.
    std::vector<qint64> keptAt;
    keptAt.reserve(rows_.size());
    for (qint64 k : fromOld)
        if (k >= 0)
            keptAt.push_back(k);
    qint64 j = 0;
    std::size_t nextKept = 0;
    const auto count = qint64(next.size());
    while (j < count) {
        if (nextKept < keptAt.size() && keptAt[nextKept] == j) {
            ++nextKept;
            ++j;
            continue;
        }
        const qint64 until = nextKept < keptAt.size() ? keptAt[nextKept] : count;
        beginInsertRows({}, int(j), int(until - 1));
        rows_.insert(rows_.begin() + j, next.begin() + j, next.begin() + until);
        endInsertRows();
        j = until;
    }
    finish();
}

void TLockboxList::tellMerged()
{
    if (!merged_)
        return;
    merged_ = false;
    const QString text = MergedText(mergedAdded_, mergedRemoved_);
    mergedAdded_ = mergedRemoved_ = 0;
    ShowMessageBox(text, QStringLiteral("提示"), MessageIcon::None);
}

void TLockboxList::ForgetOutsideChanges()
{
    merged_ = false;
    mergedAdded_ = mergedRemoved_ = 0;
}

void TLockboxList::turnReadOnly(const QString &notice)
{
    readOnlyNotice_ = notice;
    emit historyChanged();
    tellReadOnly();
}

void TLockboxList::catchUpBeforeChange()
{
    CatchUp();
}

int TLockboxList::catchUpBeforeChange(int row)
{
    if (!ChangedOnDisk())
        return row;
    const ScratchRecord before{rows_[row]};
    const QPersistentModelIndex entry(index(row, 0));
    CatchUp();
    // The entry followed through the re-read only if its bytes stayed.
    if (!entry.isValid() || !sameBytes(rows_[entry.row()], before.record)) {
        ShowMessageBox(EntryChangedText, QStringLiteral("警告"), MessageIcon::Warning);
        throw CommandEnded();
    }
    return entry.row();
}

void TLockboxList::rememberBase()
{
    if (IsSealed())
        keepInMemory(base_, false);
    sodium_memzero(base_.data(), base_.capacity() * sizeof(TLockboxRecord));
    try {
        base_.assign(rows_.begin(), rows_.end());
        baseKnown_ = true;
    } catch (const std::bad_alloc &) {
        // Without it a conflict copy is merged two-way: nothing is lost.
        base_ = vault::Records();
        baseKnown_ = false;
    }
    if (IsSealed() && !wiped_)
        keepInMemory(base_, true);
}

QString TLockboxList::CopyOfferText(const QStringList &paths)
{
    return QStringLiteral("数据文件夹里有同步软件留下的冲突副本（两台电脑都修改了密码箱）：\n%1\n"
                          "要把副本里的记录合并进密码箱吗？两边的记录都会保留，"
                          "合并后副本改名为“….merged”。")
        .arg(paths.join(QLatin1Char('\n')));
}

QString TLockboxList::CopyOtherKeyText(const QString &path)
{
    return QStringLiteral("这个冲突副本是用另一个主密码加密保存的，程序打不开它：\n%1\n"
                          "请在终端里用“lockbox-cli merge”合并它，并输入它的主密码。")
        .arg(path);
}

QString TLockboxList::MergeCopy(const QString &path, bool sealed, bool sinceOpened)
{
    const bool threeWay = sinceOpened && baseKnown_;
    refuseWhenReadOnly();
    if (sealed != IsSealed())
        return sealed ? CopyOtherKeyText(path)
                      : QStringLiteral("这个冲突副本是未加密的密码箱，而密码箱已加密保存：\n%1\n"
                                       "请在终端里用“lockbox-cli merge”合并它。")
                            .arg(path);
    catchUpBeforeChange();
    ForgetOutsideChanges();
    vault::Records theirs;
    if (sealed) {
        const sealed::SealedFile file = sealed::Read(path);
        sealed::Unsealed opened = sealed::Unseal(file, key_);
        if (opened.status == sealed::Status::WrongPassword)
            return CopyOtherKeyText(path);
        if (opened.status != sealed::Status::Opened)
            return SealedDamagedText(path);
        fromPayload(opened.payload, theirs);
        opened.payload.clear();
    } else {
        LockboxRecordFile copy;
        copy.Open(path, UntypedRecordFile::Access::ReadOnly);
        vault::ShowLockbox(copy, theirs);
        copy.Close();
    }
    const std::span<const TLockboxRecord> mine(rows_.data(), rows_.size());
    const std::span<const TLockboxRecord> other(theirs.data(), theirs.size());
    notebook::merge::Result result =
        threeWay ? notebook::merge::ThreeWay({base_.data(), base_.size()}, mine, other)
                 : notebook::merge::TwoWay(mine, other);
    sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord));
    // The merged notebook is written whole, and only then is the copy moved
    // out of the way: a failure on the way leaves the copy to merge again.
    const std::span<const TLockboxRecord> merged(result.merged.data(), result.merged.size());
    change([&] {
        if (IsSealed()) {
            sealed::Seal(sealedPath_, key_,
                         QByteArrayView(reinterpret_cast<const char *>(merged.data()),
                                        qsizetype(merged.size_bytes())));
        } else {
            vault::WriteWhole(path_, merged);
            try {
                file_.Close();
            } catch (const EInOutError &) {
            }
            file_.Open(path_, UntypedRecordFile::Access::ReadWriteOrRead);
        }
    });
    forgetHistory();
    applyRows(result.merged, result.fromMine);
    restamp();
    rememberBase();
    emit rowsReplaced();
    QString told;
    try {
        notebook::MoveAside(path);
    } catch (const EInOutError &failure) {
        told = QStringLiteral(
                   "\n副本没能改名（%1），下次还会问是否合并它；再合并一次不会重复添加记录。")
                   .arg(failure.DisplayText());
    }
    QString text =
        QStringLiteral("冲突副本已合并进密码箱：从副本新增或修改了 %1 条记录，删除了 %2 条；"
                       "%3 条两边改得不同的记录两个版本都已保留，副本的版本备注里标有“（冲突）”。")
            .arg(result.added)
            .arg(result.removed)
            .arg(result.conflicts);
    if (!threeWay)
        text += QStringLiteral("\n程序不知道两边分开前的样子，副本里有而密码箱里没有的 %1 "
                               "条记录都已加回（其中可能有在这台电脑上删除过的记录）。")
                    .arg(result.cameBack);
    return text + told;
}
