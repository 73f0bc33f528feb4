#include "Notebook.h"

#include "notebook/ConflictCopies.h"
#include "notebook/FolderCheck.h"
#include "notebook/Merge.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

namespace notebook
{

Refusal::Refusal(QString notice, QString failure, bool hasFailure)
    : notice_(std::move(notice)), failure_(std::move(failure)), hasFailure_(hasFailure),
      what_(notice_.toUtf8())
{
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

// The key of the hashes that tell, after a lock, whether a row read again
// holds the same entry: derived from the notebook's key, which the lock
// wipes, so that the hashes kept while locked mean nothing without the
// master password; the same password gives the same key at the next login.
using EntryHashKey = std::array<unsigned char, crypto_shorthash_KEYBYTES>;
EntryHashKey entryHashKey(const sealed::Key &key)
{
    EntryHashKey out{};
    static_assert(crypto_shorthash_KEYBYTES >= crypto_kdf_BYTES_MIN);
    if (key.isValid())
        crypto_kdf_derive_from_key(out.data(), out.size(), 1, "LBfollow",
                                   reinterpret_cast<const unsigned char *>(key.bytes().data()));
    return out;
}

// SipHash: the login hashes every entry read, and a hundred thousand of them
// must not hold it up.
Notebook::EntryHash entryHash(const TLockboxRecord &record, const EntryHashKey &key)
{
    static_assert(crypto_shorthash_BYTES == std::tuple_size_v<Notebook::EntryHash>);
    Notebook::EntryHash out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char *>(&record), sizeof record,
                     key.data());
    return out;
}

void fromPayload(const sealed::SecretBuffer &payload, vault::Records &into)
{
    const std::size_t count = payload.size() / sizeof(TLockboxRecord);
    into.reserve(std::size_t(mem::LargePageCapacity(qint64(count), sizeof(TLockboxRecord))));
    const auto *first = reinterpret_cast<const TLockboxRecord *>(payload.data());
    into.assign(first, first + count);
}
} // namespace

struct Notebook::PendingLoad {
    std::thread worker;
    vault::Records records;
    std::exception_ptr failure;
};

Notebook::Notebook(LockboxRecordFile &file, const QString &path, QObject *parent)
    : QObject(parent), file_(file), path_(path), readOnlyNotice_(NotOpenedText(path))
{
}

Notebook::~Notebook()
{
    if (pending_)
        pending_->worker.join();
}

QString Notebook::NotOpenedText(const QString &path)
{
    return QStringLiteral("无法打开密码箱文件！！！\n%1\n在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString Notebook::WriteProtectedText(const QString &path)
{
    return QStringLiteral("密码箱文件是只读的（写保护）！！！\n%1\n"
                          "可以查看记录，但不能添加、修改或删除！！！")
        .arg(path);
}

QString Notebook::TooLargeText(qint64 bytes)
{
    return QStringLiteral("密码箱文件太大（%1 字节），内存放不下，无法打开！！！"
                          "为免改错记录，在重新启动程序之前不能做任何修改！！！")
        .arg(bytes);
}

QString Notebook::SealedDamagedText(const QString &path)
{
    return QStringLiteral("加密的密码箱文件已损坏，无法读出记录！！！\n%1\n"
                          "程序没有改动它；在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString Notebook::MergedText(qint64 added, qint64 removed)
{
    return QStringLiteral(
               "密码箱文件已被其他程序或另一台电脑修改，已合并：那边新增或修改了 %1 条记录，"
               "删除了 %2 条；您的修改已保存在合并后的密码箱里。")
        .arg(added)
        .arg(removed);
}

QString Notebook::ReReadFailedText(const QString &path)
{
    return QStringLiteral("密码箱文件已被其他程序或另一台电脑修改，但无法重新读出：\n%1\n"
                          "为免改错记录，列表保持原样，在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString Notebook::FileGoneText(const QString &path)
{
    return QStringLiteral("密码箱文件已不在数据文件夹里（被其他程序移走或删除）：\n%1\n"
                          "为免改错记录，在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString Notebook::OtherPasswordText(const QString &path)
{
    return QStringLiteral("加密的密码箱文件已在另一台电脑上用另一个主密码重新加密保存：\n%1\n"
                          "请用新的主密码重新登录！！！")
        .arg(path);
}

QString Notebook::CopyOtherKeyText(const QString &path)
{
    return QStringLiteral("这个冲突副本是用另一个主密码加密保存的，程序打不开它：\n%1\n"
                          "请在终端里用“lockbox-cli merge”合并它，并输入它的主密码。")
        .arg(path);
}

bool Notebook::Opened()
{
    restamp();
    if (file_.IsWritable()) {
        readOnlyNotice_.clear();
        emit stateChanged();
        return true;
    }
    readOnlyNotice_ = WriteProtectedText(path_);
    return false;
}

void Notebook::NotOpened()
{
    readOnlyNotice_ = NotOpenedText(path_);
}

void Notebook::Load()
{
    vault::Records records;
    std::exception_ptr failure;
    readRecords(records, failure);
    takeLoaded(records, failure);
    restamp();
}

void Notebook::LoadBehind()
{
    if (pending_)
        return;
    restamp();
    pending_ = std::make_unique<PendingLoad>();
    PendingLoad *pending = pending_.get();
    pending->worker =
        std::thread([this, pending] { readRecords(pending->records, pending->failure); });
}

void Notebook::FinishLoad()
{
    if (!pending_)
        return;
    pending_->worker.join();
    const std::unique_ptr<PendingLoad> done = std::move(pending_);
    takeLoaded(done->records, done->failure);
}

void Notebook::readRecords(vault::Records &into, std::exception_ptr &failure)
{
    try {
        vault::ShowLockbox(file_, into);
    } catch (...) {
        failure = std::current_exception();
    }
}

void Notebook::takeLoaded(vault::Records &records, const std::exception_ptr &failure)
{
    // Rows read before a failure stay, as on the screen before.
    const auto handOver = [&] {
        if (records.empty())
            return;
        emit rowsAboutToBeInserted(int(rows_.size()), int(rows_.size() + records.size() - 1));
        if (rows_.empty())
            rows_ = std::move(records);
        else
            rows_.insert(rows_.end(), records.begin(), records.end());
        records.clear();
        emit rowsInserted();
    };
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const EInOutError &error) {
        // Row k would no longer be entry k for the commands that follow.
        readOnlyNotice_ = ReadOnlyText;
        handOver();
        throw Refusal(readOnlyNotice_, error.DisplayText(), true);
    } catch (const std::bad_alloc &) {
        refuseTooLarge();
    } catch (const std::length_error &) {
        refuseTooLarge();
    }
    handOver();
    rememberBase();
}

void Notebook::RefuseWhenReadOnly() const
{
    if (ReadOnly())
        refuse();
}

void Notebook::refuse() const
{
    throw Refusal(readOnlyNotice_);
}

void Notebook::turnReadOnly(const QString &notice)
{
    readOnlyNotice_ = notice;
    emit stateChanged();
    refuse();
}

void Notebook::makeRoomForOne()
{
    // Before the file is written: memory that runs out afterwards would
    // leave the file holding an entry the rows do not.
    if (rows_.size() < rows_.capacity())
        return;
    reserveRows(std::max<std::size_t>(64, rows_.capacity() * 2));
    keepRowsInMemory();
}

void Notebook::AppendRow(const TLockboxRecord &record)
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
    emit rowsAboutToBeInserted(int(rows_.size()), int(rows_.size()));
    rows_.push_back(record);
    keepRowsInMemory();
    emit rowsInserted();
}

void Notebook::OverwriteRow(int row, const TLockboxRecord &record)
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
    rows_[std::size_t(row)] = record;
    emit rowsChanged(row, row);
}

void Notebook::RemoveRow(int row)
{
    // The row goes once the vault has dropped the entry, never before.
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()) - 1, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + row, to);
                std::copy(rows_.begin() + row + 1, rows_.end(), to + row);
            });
        else if (row + 1 == int(rows_.size()))
            // The last one: one cut, which a kill leaves undone or done.
            vault::CutAfter(file_, row);
        else
            // Moving the later records up in place is many writes: a kill
            // between them would leave a neighbour twice. A new file beside
            // it, renamed over it, is one step.
            vault::Replace(file_, path_,
                           {Rows().first(std::size_t(row)), Rows().subspan(std::size_t(row) + 1)});
    });
    emit rowsAboutToBeRemoved(row, row);
    rows_.erase(rows_.begin() + row);
    emit rowsRemoved();
}

void Notebook::InsertRow(int row, const TLockboxRecord &record)
{
    makeRoomForOne();
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()) + 1, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + row, to);
                to[row] = record;
                std::copy(rows_.begin() + row, rows_.end(), to + row + 1);
            });
        else if (row == int(rows_.size()))
            vault::Append(file_, record);
        else
            vault::Replace(file_, path_,
                           {Rows().first(std::size_t(row)), std::span(&record, 1),
                            Rows().subspan(std::size_t(row))});
    });
    // The rows after it move down and keep their identity: an open edit
    // dialog follows its entry.
    emit rowsAboutToBeInserted(row, row);
    rows_.insert(rows_.begin() + row, record);
    keepRowsInMemory();
    emit rowsInserted();
}

void Notebook::AppendRows(std::span<const TLockboxRecord> records)
{
    if (records.empty())
        return;
    // Storage for them all before the file is written, as makeRoomForOne.
    reserveRows(rows_.size() + records.size());
    keepRowsInMemory();
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size() + records.size()), [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.end(), to);
                std::copy(records.begin(), records.end(), to + rows_.size());
            });
        else if (records.size() == 1)
            vault::Append(file_, records.front());
        else
            // All or nothing, whatever stops the program: a kill between
            // the writes of an append in place would leave part of them.
            vault::Replace(file_, path_, {Rows(), records});
    });
    emit rowsAboutToBeInserted(int(rows_.size()), int(rows_.size() + records.size() - 1));
    rows_.insert(rows_.end(), records.begin(), records.end());
    keepRowsInMemory();
    emit rowsInserted();
}

void Notebook::InsertRows(int row, std::span<const TLockboxRecord> records)
{
    if (records.empty())
        return;
    if (row == int(rows_.size())) {
        AppendRows(records);
        return;
    }
    reserveRows(rows_.size() + records.size());
    keepRowsInMemory();
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size() + records.size()), [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + row, to);
                std::copy(records.begin(), records.end(), to + row);
                std::copy(rows_.begin() + row, rows_.end(), to + row + records.size());
            });
        else
            vault::Replace(
                file_, path_,
                {Rows().first(std::size_t(row)), records, Rows().subspan(std::size_t(row))});
    });
    emit rowsAboutToBeInserted(row, row + int(records.size()) - 1);
    rows_.insert(rows_.begin() + row, records.begin(), records.end());
    keepRowsInMemory();
    emit rowsInserted();
}

void Notebook::RemoveRows(int first, int count)
{
    if (count <= 0)
        return;
    const int end = first + count;
    change([&] {
        if (IsSealed()) {
            sealRows(qsizetype(rows_.size()) - count, [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.begin() + first, to);
                std::copy(rows_.begin() + end, rows_.end(), to + first);
            });
        } else if (end == int(rows_.size())) {
            // The last rows: the vault is cut short in one step.
            vault::CutAfter(file_, first);
        } else {
            vault::Replace(file_, path_,
                           {Rows().first(std::size_t(first)), Rows().subspan(std::size_t(end))});
        }
    });
    emit rowsAboutToBeRemoved(first, end - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + end);
    emit rowsRemoved();
}

void Notebook::WriteWhole(vault::Records &entries, const std::vector<qint64> &fromOld)
{
    const std::span<const TLockboxRecord> whole(entries.data(), entries.size());
    change([&] {
        if (IsSealed()) {
            sealed::Seal(sealedPath_, key_,
                         QByteArrayView(reinterpret_cast<const char *>(whole.data()),
                                        qsizetype(whole.size_bytes())));
        } else {
            vault::WriteWhole(path_, whole);
            try {
                file_.Close();
            } catch (const EInOutError &) {
            }
            file_.Open(path_, UntypedRecordFile::Access::ReadWriteOrRead);
        }
    });
    emit changesForgotten();
    applyRows(entries, fromOld);
    restamp();
    rememberBase();
}

void Notebook::change(const std::function<void()> &write)
{
    // Only into the folder this program locked.
    if (FolderReplaced(path_))
        turnReadOnly(FolderReplacedText(path_));
    try {
        write();
        restamp();
    } catch (const EInOutError &failure) {
        // The rows are read again from the file: a change of the history
        // may no longer stand where the file puts its entry.
        emit changesForgotten();
        try {
            reload();
        } catch (const EInOutError &) {
            throw Refusal(readOnlyNotice_, failure.DisplayText(), true);
        }
        throw;
    }
}

void Notebook::reserveRows(std::size_t count)
{
    try {
        rows_.reserve(count);
    } catch (const std::bad_alloc &) {
        refuseTooLarge();
    } catch (const std::length_error &) {
        refuseTooLarge();
    }
}

void Notebook::refuseTooLarge()
{
    // A damaged or enormous vault, or a limit on the memory of the process:
    // none of its rows can be trusted to line up with the file.
    qint64 bytes = 0;
    try {
        bytes = file_.Bytes();
    } catch (const EInOutError &) {
    }
    readOnlyNotice_ = TooLargeText(bytes);
    refuse();
}

void Notebook::reload()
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
        emit stateChanged();
        throw;
    } catch (const std::bad_alloc &) {
        turnReadOnly(ReReadFailedText(path));
    } catch (const std::length_error &) {
        turnReadOnly(ReReadFailedText(path));
    }
    const std::vector<qint64> fromOld =
        merge::Follow(std::span<const TLockboxRecord>(rows_.data(), rows_.size()),
                      std::span<const TLockboxRecord>(records.data(), records.size()));
    applyRows(records, fromOld);
    restamp();
}

void Notebook::UseSealed(const QString &path)
{
    sealedPath_ = path;
    readOnlyNotice_ = NotOpenedText(path);
    emit stateChanged();
}

void Notebook::keepRowsInMemory()
{
    // Storage that grew is new storage: the lock of the old one did not
    // come with it.
    if (IsSealed() && !wiped_)
        keepInMemory(rows_, true);
}

void Notebook::OpenSealed(sealed::Key key, sealed::SecretBuffer &payload)
{
    openSealed(std::move(key), payload, {});
}

void Notebook::OpenSealed(sealed::Opened &opened)
{
    const QByteArray nonce(reinterpret_cast<const char *>(opened.nonce.data()),
                           qsizetype(opened.nonce.size()));
    openSealed(std::move(opened.key), opened.payload, nonce);
}

std::vector<qint64> Notebook::followAtLogin(const vault::Records &records,
                                            const sealed::Key &key) const
{
    const std::span<const TLockboxRecord> next(records.data(), records.size());
    if (!wiped_)
        return merge::Follow(std::span<const TLockboxRecord>(rows_.data(), rows_.size()), next);
    if (wipedHashes_.size() != rows_.size())
        return std::vector<qint64>(rows_.size(), -1);
    EntryHashKey hashKey = entryHashKey(key);
    std::vector<EntryHash> now(next.size());
    for (std::size_t k = 0; k < next.size(); ++k)
        now[k] = entryHash(next[k], hashKey);
    sodium_memzero(hashKey.data(), hashKey.size());
    // Most logins find the file as it was locked.
    if (now == wipedHashes_) {
        std::vector<qint64> same(now.size());
        std::iota(same.begin(), same.end(), qint64(0));
        return same;
    }
    // The hashes lined up as records of their own: equal hashes, equal
    // entries.
    const auto asRecords = [](const std::vector<EntryHash> &hashes) {
        std::vector<TLockboxRecord> out(hashes.size());
        for (std::size_t k = 0; k < hashes.size(); ++k)
            std::memcpy(static_cast<void *>(&out[k]), hashes[k].data(), hashes[k].size());
        return out;
    };
    return merge::Follow(asRecords(wipedHashes_), asRecords(now));
}

void Notebook::openSealed(sealed::Key key, sealed::SecretBuffer &payload,
                          const QByteArray &readNonce)
{
    vault::Records records;
    try {
        fromPayload(payload, records);
    } catch (...) {
        payload.clear();
        throw;
    }
    payload.clear();
    const std::vector<qint64> fromOld = followAtLogin(records, key);
    key_ = std::move(key);
    wiped_ = false;
    wipedHashes_ = {};
    readOnlyNotice_.clear();
    applyRows(records, fromOld);
    restamp();
    // The stamp is of the file in place now, which a sync tool may have put
    // there while the key was derived: then it is not the one read, and the
    // next check must find it changed.
    if (!readNonce.isEmpty() && stamp_.nonce != readNonce)
        stamp_.nonce = readNonce;
    rememberBase();
    // Like a write-protected LockboxF.qxe: a sealed file, or a folder (a
    // backup on a read-only disk, another user's folder), that cannot be
    // written opens for reading only; the rename of the next change would
    // otherwise replace a file its owner protected. The login tells it.
    if (!sealedWritable(sealedPath_))
        readOnlyNotice_ = WriteProtectedText(sealedPath_);
    emit stateChanged();
}

void Notebook::Wipe()
{
    if (!IsSealed())
        return;
    if (!wiped_) {
        EntryHashKey hashKey = entryHashKey(key_);
        wipedHashes_.resize(rows_.size());
        for (std::size_t k = 0; k < rows_.size(); ++k)
            wipedHashes_[k] = entryHash(rows_[k], hashKey);
        sodium_memzero(hashKey.data(), hashKey.size());
    }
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
    emit changesForgotten();
}

void Notebook::UseLegacy()
{
    if (!IsSealed())
        return;
    keepInMemory(rows_, false);
    key_.clear();
    sealedPath_.clear();
    wiped_ = false;
    // Until the vault file is open again (Opened()).
    readOnlyNotice_ = NotOpenedText(path_);
    emit stateChanged();
}

void Notebook::loadSealed(vault::Records &into)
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

void Notebook::sealRows(qsizetype count, const std::function<void(TLockboxRecord *)> &fill)
{
    sealed::SecretBuffer next(std::size_t(count) * sizeof(TLockboxRecord));
    fill(reinterpret_cast<TLockboxRecord *>(next.data()));
    sealed::Seal(sealedPath_, key_, next.view());
}

bool Notebook::SealedPasswordMatches(const QByteArray &typed) const
{
    if (!key_.isValid())
        return false;
    const sealed::Key again = sealed::DeriveKey(typed, key_.salt(), key_.params());
    return sodium_memcmp(again.bytes().data(), key_.bytes().data(), sealed::KeyBytes) == 0;
}

void Notebook::ResealUnder(const QByteArray &password, const sealed::KdfParams &params)
{
    RefuseWhenReadOnly();
    // Sealed anew from what the file holds now, not from rows another
    // computer has changed since.
    CatchUp();
    sealed::Key next = sealed::NewKey(password, params);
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
}

QByteArrayView Notebook::Bytes() const
{
    return {reinterpret_cast<const char *>(rows_.data()),
            qsizetype(rows_.size() * sizeof(TLockboxRecord))};
}

FileStamp Notebook::currentStamp() const
{
    if (IsSealed())
        return StampOf(sealedPath_, true);
    return StampOfDescriptor(file_.Descriptor());
}

void Notebook::restamp()
{
    stamp_ = currentStamp();
}

bool Notebook::ChangedOnDisk() const
{
    // Another folder at the data folder's path is never caught up with: the
    // check that follows turns the notebook read-only, once.
    if (FolderReplaced(path_))
        return readOnlyNotice_ != FolderReplacedText(path_);
    if (IsSealed()) {
        if (wiped_ || !key_.isValid())
            return false;
        return StampOf(sealedPath_, true) != stamp_;
    }
    if (!file_.IsOpen() || !stamp_.exists)
        return false;
    // A file renamed over ours, or ours removed: the descriptor holds a file
    // that no longer has the name.
    if (!StillNamed(file_.Descriptor(), path_))
        return true;
    return StampOfDescriptor(file_.Descriptor()) != stamp_;
}

void Notebook::readCurrent(vault::Records &into)
{
    if (IsSealed()) {
        const sealed::SealedFile file = sealed::Read(sealedPath_);
        sealed::Unsealed opened = sealed::Unseal(file, key_);
        if (opened.status == sealed::Status::WrongPassword) {
            readOnlyNotice_ = OtherPasswordText(sealedPath_);
            emit passwordChangedOnDisk();
            refuse();
        }
        if (opened.status != sealed::Status::Opened)
            turnReadOnly(SealedDamagedText(sealedPath_));
        fromPayload(opened.payload, into);
        opened.payload.clear();
        return;
    }
    if (!StillNamed(file_.Descriptor(), path_)) {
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

bool Notebook::CatchUp()
{
    return catchUp(nullptr);
}

bool Notebook::catchUp(int *follow)
{
    if (!ChangedOnDisk())
        return false;
    if (FolderReplaced(path_))
        turnReadOnly(FolderReplacedText(path_));
    vault::Records next;
    try {
        readCurrent(next);
    } catch (const EInOutError &failure) {
        // The rows stay as they were: they are what the user last saw.
        readOnlyNotice_ = ReReadFailedText(IsSealed() ? sealedPath_ : path_);
        emit stateChanged();
        throw Refusal(readOnlyNotice_, failure.DisplayText(), true);
    } catch (const std::bad_alloc &) {
        turnReadOnly(ReReadFailedText(IsSealed() ? sealedPath_ : path_));
    } catch (const std::length_error &) {
        turnReadOnly(ReReadFailedText(IsSealed() ? sealedPath_ : path_));
    }
    if (!IsSealed() && !file_.IsWritable() && !ReadOnly())
        readOnlyNotice_ = WriteProtectedText(path_);
    const std::vector<qint64> fromOld =
        merge::Follow(std::span<const TLockboxRecord>(rows_.data(), rows_.size()),
                      std::span<const TLockboxRecord>(next.data(), next.size()));
    qint64 kept = 0;
    for (qint64 k : fromOld)
        kept += k >= 0 ? 1 : 0;
    mergedRemoved_ += qint64(rows_.size()) - kept;
    mergedAdded_ += qint64(next.size()) - kept;
    merged_ = true;
    applyRows(next, fromOld);
    if (follow)
        *follow = int(fromOld[std::size_t(*follow)]);
    restamp();
    emit stateChanged();
    return true;
}

void Notebook::applyRows(vault::Records &next, const std::vector<qint64> &fromOld)
{
    // One change, however many places moved: told range by range, each
    // range would move the rows behind it, and thousands of scattered
    // changes would take seconds to tell.
    const auto count = qint64(next.size());
    emit rowsAboutToFollow(fromOld, count);
    if (IsSealed())
        keepInMemory(rows_, false);
    sodium_memzero(rows_.data(), rows_.capacity() * sizeof(TLockboxRecord));
    rows_ = std::move(next);
    next.clear();
    keepRowsInMemory();
    emit rowsFollowed(fromOld, count);
}

QString Notebook::TakeMergedText()
{
    if (!merged_)
        return {};
    merged_ = false;
    const QString text = MergedText(mergedAdded_, mergedRemoved_);
    mergedAdded_ = mergedRemoved_ = 0;
    return text;
}

void Notebook::ForgetOutsideChanges()
{
    merged_ = false;
    mergedAdded_ = mergedRemoved_ = 0;
}

int Notebook::CatchUpToRow(int row)
{
    if (!ChangedOnDisk())
        return row;
    const ScratchRecord before{rows_[std::size_t(row)]};
    int now = row;
    if (!catchUp(&now))
        now = row;
    // The entry followed through the re-read only if its bytes stayed.
    if (now < 0 || !sameBytes(rows_[std::size_t(now)], before.record))
        throw Refusal(EntryChangedText);
    return now;
}

void Notebook::rememberBase()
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

QString Notebook::MergeCopy(const QString &path, bool sealed, bool sinceOpened)
{
    const bool threeWay = sinceOpened && baseKnown_;
    RefuseWhenReadOnly();
    if (sealed != IsSealed())
        return sealed ? CopyOtherKeyText(path)
                      : QStringLiteral("这个冲突副本是未加密的密码箱，而密码箱已加密保存：\n%1\n"
                                       "请在终端里用“lockbox-cli merge”合并它。")
                            .arg(path);
    CatchUp();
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
    merge::Result result = threeWay ? merge::ThreeWay({base_.data(), base_.size()}, mine, other)
                                    : merge::TwoWay(mine, other);
    sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord));
    // The merged notebook is written whole, and only then is the copy moved
    // out of the way: a failure on the way leaves the copy to merge again.
    WriteWhole(result.merged, result.fromMine);
    emit rowsReplaced();
    QString told;
    try {
        MoveAside(path);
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

} // namespace notebook
