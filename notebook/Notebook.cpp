#include "Notebook.h"

#include "notebook/ConflictCopies.h"
#include "notebook/FolderCheck.h"
#include "notebook/Merge.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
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
// Whether the folder of `path` may be written: new files made and renamed
// in it (root, who may write anything, keeps to the owner's mode bits).
bool folderWritable(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat ds {
    };
    if (::stat(dir.constData(), &ds) != 0 || !(ds.st_mode & S_IWUSR))
        return false;
    return ::access(dir.constData(), W_OK) == 0;
}

bool sealedWritable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (!(st.st_mode & S_IWUSR) || ::access(name.constData(), W_OK) != 0)
        return false;
    return folderWritable(path);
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
    // The record hashes follow the rows as the views do, one change at a
    // time; anything they cannot follow has them hashed anew when next
    // needed.
    connect(this, &Notebook::rowsAboutToBeInserted, this, [this](int first, int last) {
        insertFirst_ = first;
        insertLast_ = last;
    });
    connect(this, &Notebook::rowsInserted, this, [this] {
        const unsigned char *key = hashKey();
        const auto first = std::size_t(insertFirst_);
        const auto count = std::size_t(insertLast_ - insertFirst_ + 1);
        if (!hashesValid_ || first > hashes_.size() || hashes_.size() + count != rows_.size()) {
            hashesValid_ = false;
            return;
        }
        try {
            hashes_.insert(hashes_.begin() + qsizetype(first), count, lineage::Hash{});
            for (std::size_t k = first; k < first + count; ++k)
                hashes_[k] = lineage::HashOf(rows_[k], key);
        } catch (const std::bad_alloc &) {
            hashesValid_ = false;
        }
    });
    connect(this, &Notebook::rowsAboutToBeRemoved, this, [this](int first, int last) {
        if (!hashesValid_ || std::size_t(last) >= hashes_.size()) {
            hashesValid_ = false;
            return;
        }
        hashes_.erase(hashes_.begin() + first, hashes_.begin() + last + 1);
    });
    connect(this, &Notebook::rowsChanged, this, [this](int first, int last) {
        const unsigned char *key = hashKey();
        if (!hashesValid_ || hashes_.size() != rows_.size() || std::size_t(last) >= rows_.size()) {
            hashesValid_ = false;
            return;
        }
        for (int k = first; k <= last; ++k)
            hashes_[std::size_t(k)] = lineage::HashOf(rows_[std::size_t(k)], key);
    });
    // A re-read: the hashes of entries that stayed go with them (the same
    // bytes), those of the others are made anew.
    connect(this, &Notebook::rowsFollowed, this,
            [this](const std::vector<qint64> &fromOld, qint64 count) {
                if (!hashesValid_ || hashes_.size() != fromOld.size() ||
                    std::size_t(count) != rows_.size()) {
                    hashesValid_ = false;
                    return;
                }
                const unsigned char *key = hashKey();
                try {
                    lineage::Hashes next(std::size_t(count), lineage::Hash{});
                    std::vector<bool> filled(std::size_t(count), false);
                    for (std::size_t k = 0; k < fromOld.size(); ++k)
                        if (fromOld[k] >= 0 && fromOld[k] < count) {
                            next[std::size_t(fromOld[k])] = hashes_[k];
                            filled[std::size_t(fromOld[k])] = true;
                        }
                    for (std::size_t j = 0; j < next.size(); ++j)
                        if (!filled[j])
                            next[j] = lineage::HashOf(rows_[j], key);
                    hashes_ = std::move(next);
                } catch (const std::bad_alloc &) {
                    hashesValid_ = false;
                }
            });
}

void Notebook::SetStateDir(const QString &dir)
{
    stateDir_ = dir;
}

void Notebook::ForgetLineage()
{
    store().Forget();
    late_.clear();
    hashesValid_ = false;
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

QString Notebook::FolderWriteProtectedText(const QString &folder)
{
    return QStringLiteral("数据文件夹是只读的（写保护），程序无法在里面写入新的密码箱文件：\n%1\n"
                          "这个修改没有保存；在这里只能添加记录！！！")
        .arg(folder);
}

QString Notebook::FileGoneText(const QString &path)
{
    return QStringLiteral("密码箱文件已不在数据文件夹里（被其他程序移走或删除）：\n%1\n"
                          "为免改错记录，在重新启动程序之前不能做任何修改！！！")
        .arg(path);
}

QString Notebook::CopyTooLargeText(const QString &path, qint64 bytes)
{
    return QStringLiteral("这个冲突副本太大（%1 字节），内存放不下，无法合并：\n%2\n"
                          "程序没有改动它，也不会再问是否合并它，除非它又被改动。")
        .arg(bytes)
        .arg(path);
}

QString Notebook::CopyUnreadableText(const QString &path, const QString &failure)
{
    return QStringLiteral("这个冲突副本读不出来（%1），没有合并：\n%2\n"
                          "程序没有改动它，也不会再问是否合并它，除非它又被改动。")
        .arg(failure, path);
}

QString Notebook::CopyWrongPasswordText(const QString &path)
{
    return QStringLiteral("输入的主密码打不开这个冲突副本，没有合并：\n%1").arg(path);
}

QString Notebook::CameBackText(qint64 cameBack)
{
    return QStringLiteral("程序不知道那边的版本是从哪个版本改来的，这台电脑上有而那边没有的 %1 "
                          "条记录都已保留（其中可能有在那边删除过的记录）。")
        .arg(cameBack);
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
    noteChange(rows_.size(), 0, {&record, 1});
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
    noteChange(std::size_t(row), 1, {&record, 1});
    change([&] {
        if (IsSealed())
            sealRows(qsizetype(rows_.size()), [&](TLockboxRecord *to) {
                std::copy(rows_.begin(), rows_.end(), to);
                to[row] = record;
            });
        else
            // Written anew, not in place: a write cut between its system
            // calls (a kill, on a file system that moves few bytes a call)
            // would leave a record half old, half new.
            vault::Replace(file_, path_,
                           {Rows().first(std::size_t(row)), std::span(&record, 1),
                            Rows().subspan(std::size_t(row) + 1)});
    });
    rows_[std::size_t(row)] = record;
    emit rowsChanged(row, row);
}

void Notebook::RemoveRow(int row)
{
    // The row goes once the vault has dropped the entry, never before.
    noteChange(std::size_t(row), 1, {});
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
    noteChange(std::size_t(row), 0, {&record, 1});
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
    noteChange(rows_.size(), 0, records);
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
    noteChange(std::size_t(row), 0, records);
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
    noteChange(std::size_t(first), std::size_t(count), {});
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
    QList<lineage::StateId> parents;
    try {
        parents.append(mineId());
    } catch (const std::bad_alloc &) {
    }
    writeWhole(entries, fromOld, parents);
}

void Notebook::writeWhole(vault::Records &entries, const std::vector<qint64> &fromOld,
                          const QList<lineage::StateId> &parents)
{
    const std::span<const TLockboxRecord> whole(entries.data(), entries.size());
    if (FolderReplaced(path_))
        turnReadOnly(FolderReplacedText(path_));
    // Listed before the file is written, so that a sync tool finds the
    // lineage of the new file beside it or before it.
    lineage::Hashes next;
    bool hashed = false;
    try {
        lineage::HashAll(whole, hashKey(), next);
        const lineage::StateId id = lineage::IdOf(IsSealed(), next);
        store().Wrote(id, parents);
        store().Keep(id, IsSealed(), {next});
        hashed = true;
    } catch (const std::bad_alloc &) {
    }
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
    if (hashed) {
        hashes_ = std::move(next);
        hashesValid_ = true;
    }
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
    key_.clear();
    hashKey_.clear();
    hashes_.clear();
    hashesValid_ = false;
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
    // Under the new key every hash is another: the states kept before no
    // longer match anything.
    rememberBase();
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
    return fileChangedOnDisk() || lateLineageMayHaveArrived();
}

bool Notebook::fileChangedOnDisk() const
{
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
    if (FolderReplaced(path_)) {
        if (readOnlyNotice_ == FolderReplacedText(path_))
            return false;
        turnReadOnly(FolderReplacedText(path_));
    }
    if (!fileChangedOnDisk())
        return takeOutLateDeletions(follow);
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
    // A file cut inside a record: its whole records are merged two-way,
    // never taken as the other side's deletions.
    const bool partial = !IsSealed() && currentStamp().size % vault::RecordSize != 0;
    const std::span<const TLockboxRecord> mine(rows_.data(), rows_.size());
    const std::span<const TLockboxRecord> theirs(next.data(), next.size());
    lineage::StateId mineState{};
    lineage::StateId theirsState{};
    lineage::Hashes theirsHashes;
    lineage::Hashes baseHashes;
    std::optional<lineage::StateId> base;
    bool traced = false;
    try {
        mineState = mineId();
        lineage::HashAll(theirs, hashKey(), theirsHashes);
        theirsState = lineage::IdOf(IsSealed(), theirsHashes);
        base = findBase(mineState, theirsState, theirsHashes, partial, baseHashes);
        traced = true;
    } catch (const std::bad_alloc &) {
    }
    const auto takeTheirs = [&](vault::Records &rows, const std::vector<qint64> &fromOld,
                                qint64 added, qint64 removed) {
        mergedRemoved_ += removed;
        mergedAdded_ += added;
        merged_ = true;
        applyRows(rows, fromOld);
        if (follow)
            *follow = int(fromOld[std::size_t(*follow)]);
        restamp();
        if (traced) {
            hashes_ = std::move(theirsHashes);
            hashesValid_ = true;
        }
        rememberBase();
        emit stateChanged();
    };
    // Made on top of the rows (or nothing to merge into, or nothing can be
    // written): what the file holds is taken.
    if (!traced || ReadOnly() || theirsState == mineState || (base && *base == mineState)) {
        const std::vector<qint64> fromOld = merge::Follow(mine, theirs);
        qint64 kept = 0;
        for (qint64 k : fromOld)
            kept += k >= 0 ? 1 : 0;
        takeTheirs(next, fromOld, qint64(next.size()) - kept, qint64(rows_.size()) - kept);
        return true;
    }
    merge::Result result;
    if (base) {
        vault::Records baseRecords;
        lineage::BaseRecords(baseHashes, mine, hashes_, theirs, theirsHashes, baseRecords);
        result = merge::ThreeWay({baseRecords.data(), baseRecords.size()}, mine, theirs);
        sodium_memzero(baseRecords.data(), baseRecords.capacity() * sizeof(TLockboxRecord));
    } else {
        result = merge::TwoWay(mine, theirs);
        if (!partial) {
            late_.push_back({theirsState, mineState});
            rememberLate();
            lineageSeen_ = lineageSignature();
        }
        // This computer's entries the other side lacks: kept, perhaps
        // deleted there.
        cameBack_ += qint64(result.merged.size()) - qint64(next.size());
    }
    // What the file holds is the merge already: nothing to write.
    if (result.merged.size() == next.size() &&
        std::memcmp(result.merged.data(), next.data(), next.size() * sizeof(TLockboxRecord)) == 0) {
        sodium_memzero(next.data(), next.capacity() * sizeof(TLockboxRecord));
        takeTheirs(result.merged, result.fromMine, result.added, result.removed);
        return true;
    }
    sodium_memzero(next.data(), next.capacity() * sizeof(TLockboxRecord));
    store().Keep(theirsState, IsSealed(), {theirsHashes});
    mergedAdded_ += result.added;
    mergedRemoved_ += result.removed;
    merged_ = true;
    mergeWritten_ = true;
    writeWhole(result.merged, result.fromMine, {mineState, theirsState});
    if (follow)
        *follow = int(result.fromMine[std::size_t(*follow)]);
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
    QString text = MergedText(mergedAdded_, mergedRemoved_);
    if (cameBack_ > 0)
        text += QLatin1Char('\n') + CameBackText(cameBack_);
    mergedAdded_ = mergedRemoved_ = cameBack_ = 0;
    mergeWritten_ = false;
    return text;
}

void Notebook::ForgetOutsideChanges()
{
    mergeWritten_ = false;
    cameBack_ = 0;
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

void Notebook::rememberLate()
{
    std::vector<std::pair<lineage::StateId, lineage::StateId>> waiting;
    for (const LateArrival &late : late_)
        waiting.push_back({late.theirs, late.mine});
    store().SetWaiting(waiting);
}

void Notebook::rememberBase()
{
    if (wiped_)
        return;
    // A notebook read afresh takes up the two-way merges that wait for
    // their lineage, made before it started too.
    if (late_.empty())
        for (const auto &[theirs, mine] : store().Waiting())
            late_.push_back({theirs, mine});
    try {
        ensureHashes();
        store().Keep(lineage::IdOf(IsSealed(), hashes_), IsSealed(), {hashes_});
    } catch (const std::bad_alloc &) {
        // Without it a later merge may be two-way: nothing is lost.
    }
}

lineage::Store &Notebook::store()
{
    store_.Use(stateDir_.isEmpty() ? lineage::DefaultStateDir() : stateDir_,
               QFileInfo(path_).absolutePath());
    return store_;
}

const unsigned char *Notebook::hashKey()
{
    if (hashesSealed_ != IsSealed()) {
        hashesSealed_ = IsSealed();
        hashesValid_ = false;
    }
    if (!IsSealed() || !key_.isValid()) {
        if (hashKey_.isSet()) {
            hashKey_.clear();
            hashesValid_ = false;
        }
        return nullptr;
    }
    lineage::HashKey now;
    now.derive(key_.bytes().data());
    if (!hashKey_.isSet() || sodium_memcmp(now.data(), hashKey_.data(), 32) != 0) {
        hashKey_.derive(key_.bytes().data());
        hashesValid_ = false;
    }
    return hashKey_.data();
}

void Notebook::ensureHashes()
{
    const unsigned char *key = hashKey();
    if (hashesValid_ && hashes_.size() == rows_.size())
        return;
    lineage::HashAll({rows_.data(), rows_.size()}, key, hashes_);
    hashesValid_ = true;
}

lineage::StateId Notebook::mineId()
{
    ensureHashes();
    return lineage::IdOf(IsSealed(), hashes_);
}

void Notebook::noteChange(std::size_t first, std::size_t removed,
                          std::span<const TLockboxRecord> inserted)
{
    if (wiped_)
        return;
    // Not even the lineage goes into a folder this program did not lock.
    if (FolderReplaced(path_))
        turnReadOnly(FolderReplacedText(path_));
    // A vault in the clear changes in place only by one entry appended or
    // the last ones cut; anything else is a new file written in the folder,
    // which a folder that may not be written refuses before anything is.
    const bool inPlace = (removed == 0 && inserted.size() == 1 && first == rows_.size()) ||
                         (inserted.empty() && first + removed == rows_.size());
    if (!IsSealed() && !inPlace && !folderWritable(path_))
        throw Refusal(FolderWriteProtectedText(QFileInfo(path_).absolutePath()));
    try {
        ensureHashes();
        lineage::Hashes added;
        lineage::HashAll(inserted, hashKey(), added);
        const std::span<const lineage::Hash> now(hashes_.data(), hashes_.size());
        const auto [before, after] = lineage::IdsAround(IsSealed(), now, first, removed, added);
        store().Wrote(after, {before});
        store().Keep(after, IsSealed(),
                     {now.subspan(0, first), added, now.subspan(first + removed)});
    } catch (const std::bad_alloc &) {
        // A change without its lineage: a later merge with it is two-way.
    }
}

std::optional<lineage::StateId> Notebook::findBase(const lineage::StateId &mine,
                                                   const lineage::StateId &theirs,
                                                   const lineage::Hashes &theirsHashes, bool cut,
                                                   lineage::Hashes &baseHashes)
{
    lineage::Store &kept = store();
    // The arriving state is known too, by the hashes in hand: when the rows
    // came from it, it is the base, and the merge keeps the rows.
    QHash<QByteArray, quint64> known = kept.KnownStates();
    if (!known.contains(lineage::KeyOf(theirs)))
        known.insert(lineage::KeyOf(theirs), 0);
    lineage::Graph graph;
    graph.Read(kept.DataDir());
    if (!kept.KnownDeviceHex().isEmpty())
        graph.Add(lineage::FileName(kept.KnownDeviceHex()), kept.Written());
    // The whole records of a file cut inside a record are a state only when
    // a computer wrote them as one (a kill inside a later append): what
    // they lack is then what that computer deleted, not what the cut took.
    if (cut && !graph.Lists(theirs))
        return std::nullopt;
    // A state both sides came from: a state known here that only theirs
    // came from holds what this computer never had, and what mine lacks of
    // it would be taken as deleted.
    for (const lineage::StateId &id : graph.Bases(mine, theirs, known)) {
        if (kept.Load(id, baseHashes))
            return id;
        if (id == theirs) {
            baseHashes = theirsHashes;
            return id;
        }
    }
    return std::nullopt;
}

QByteArray Notebook::lineageSignature() const
{
    // Other computers' lineage files: this computer's own changes with each
    // of its writes.
    QByteArray signature;
    const QString own =
        store_.KnownDeviceHex().isEmpty() ? QString() : lineage::FileName(store_.KnownDeviceHex());
    const QFileInfoList files =
        QDir(QFileInfo(path_).absolutePath())
            .entryInfoList({QStringLiteral("LockboxF*")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : files) {
        if (!lineage::IsLineageName(file.fileName()) || file.fileName() == own)
            continue;
        signature += file.fileName().toUtf8() + '\0' + QByteArray::number(file.size()) + '\0' +
                     QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\n';
    }
    return signature;
}

bool Notebook::lateLineageMayHaveArrived() const
{
    return !late_.empty() && !ReadOnly() && !wiped_ && lineageSignature() != lineageSeen_;
}

bool Notebook::takeOutLateDeletions(int *follow)
{
    if (!lateLineageMayHaveArrived())
        return false;
    lineageSeen_ = lineageSignature();
    lineage::Store &kept = store();
    const QHash<QByteArray, quint64> known = kept.KnownStates();
    lineage::Graph graph;
    graph.Read(kept.DataDir());
    if (!kept.KnownDeviceHex().isEmpty())
        graph.Add(lineage::FileName(kept.KnownDeviceHex()), kept.Written());
    // The hashes to take out, with how many times.
    std::map<lineage::Hash, qint64> toRemove;
    const auto records = [](const lineage::Hashes &hashes) {
        vault::Records r;
        r.reserve(hashes.size());
        for (const lineage::Hash &h : hashes)
            r.push_back(lineage::HashRecord(h));
        return r;
    };
    const auto counts = [](const vault::Records &r) {
        std::map<QByteArray, qint64> c;
        for (const TLockboxRecord &record : r)
            ++c[QByteArray(reinterpret_cast<const char *>(&record), sizeof record)];
        return c;
    };
    for (auto it = late_.begin(); it != late_.end();) {
        // The merge lists the arrival as a parent of the rows: that is no
        // base, the state both came from before it is.
        QHash<QByteArray, quint64> before = known;
        before.remove(lineage::KeyOf(it->theirs));
        const QList<lineage::StateId> reached = graph.Bases(it->mine, it->theirs, before);
        lineage::Hashes base;
        bool found = false;
        for (const lineage::StateId &id : reached)
            if ((found = kept.Load(id, base)))
                break;
        if (!found) {
            ++it;
            continue;
        }
        lineage::Hashes mineHashes;
        lineage::Hashes theirsHashes;
        if (kept.Load(it->mine, mineHashes) && kept.Load(it->theirs, theirsHashes)) {
            const vault::Records b = records(base);
            const vault::Records m = records(mineHashes);
            const vault::Records t = records(theirsHashes);
            const merge::Result two = merge::TwoWay({m.data(), m.size()}, {t.data(), t.size()});
            const merge::Result three =
                merge::ThreeWay({b.data(), b.size()}, {m.data(), m.size()}, {t.data(), t.size()});
            std::map<QByteArray, qint64> inTwo = counts(two.merged);
            std::map<QByteArray, qint64> inThree = counts(three.merged);
            std::map<QByteArray, qint64> inBase = counts(b);
            for (const auto &[bytes, n] : inBase) {
                const qint64 extra = std::min(n, inTwo[bytes] - inThree[bytes]);
                if (extra <= 0)
                    continue;
                lineage::Hash h;
                std::memcpy(h.data(), bytes.constData() + 1, h.size());
                toRemove[h] += extra;
            }
        }
        it = late_.erase(it);
    }
    rememberLate();
    if (toRemove.empty())
        return false;
    lineage::StateId mineState{};
    try {
        mineState = mineId();
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Taken out only where the rows still hold the entry unchanged.
    std::vector<bool> out(rows_.size(), false);
    qint64 removed = 0;
    for (std::size_t k = 0; k < hashes_.size(); ++k) {
        const auto found = toRemove.find(hashes_[k]);
        if (found == toRemove.end() || found->second == 0)
            continue;
        --found->second;
        out[k] = true;
        ++removed;
    }
    if (removed == 0)
        return false;
    vault::Records next;
    next.reserve(rows_.size() - std::size_t(removed));
    std::vector<qint64> fromOld(rows_.size(), -1);
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (!out[k]) {
            fromOld[k] = qint64(next.size());
            next.push_back(rows_[k]);
        }
    mergedRemoved_ += removed;
    merged_ = true;
    mergeWritten_ = true;
    writeWhole(next, fromOld, {mineState});
    if (follow)
        *follow = int(fromOld[std::size_t(*follow)]);
    emit stateChanged();
    return true;
}

QString Notebook::MergeCopy(const QString &path, bool sealed, bool sinceOpened,
                            const CopyPassword &askPassword, CopyOutcome *outcome)
{
    Q_UNUSED(sinceOpened);
    if (outcome)
        *outcome = CopyOutcome::Left;
    RefuseWhenReadOnly();
    CatchUp();
    ForgetOutsideChanges();
    vault::Records theirs;
    bool partial = false;
    bool otherKey = false;
    const qint64 bytes = QFileInfo(path).size();
    // More than the memory of the machine can hold is not read at all.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && bytes / 2 > qint64(pages) / 4 * qint64(pageSize))
        return CopyTooLargeText(path, bytes);
    try {
        if (sealed) {
            const sealed::SealedFile file = sealed::Read(path);
            sealed::Unsealed opened;
            if (IsSealed())
                opened = sealed::Unseal(file, key_);
            if (file.status == sealed::Status::Opened &&
                (!IsSealed() || opened.status == sealed::Status::WrongPassword)) {
                if (!askPassword)
                    return CopyOtherKeyText(path);
                std::optional<QByteArray> typed = askPassword(path);
                if (!typed)
                    return QStringLiteral("没有输入这个冲突副本的主密码，副本没有合并：\n%1\n"
                                          "程序没有改动它，也不会再问是否合并它，除非它又被改动。")
                        .arg(path);
                sealed::Opened other = sealed::Open(path, *typed);
                sodium_memzero(typed->data(), std::size_t(typed->size()));
                if (other.status == sealed::Status::WrongPassword)
                    return CopyWrongPasswordText(path);
                opened.status = other.status;
                opened.payload = std::move(other.payload);
                otherKey = true;
            }
            if (opened.status != sealed::Status::Opened)
                return QStringLiteral("这个加密的冲突副本已损坏，无法读出记录，没有合并：\n%1\n"
                                      "程序没有改动它，也不会再问是否合并它，除非它又被改动。")
                    .arg(path);
            fromPayload(opened.payload, theirs);
            opened.payload.clear();
        } else {
            LockboxRecordFile copy;
            copy.Open(path, UntypedRecordFile::Access::ReadOnly);
            struct stat st {
            };
            partial = ::fstat(copy.Descriptor(), &st) == 0 && st.st_size % vault::RecordSize != 0;
            vault::ShowLockbox(copy, theirs);
            copy.Close();
        }
    } catch (const EInOutError &failure) {
        sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord));
        return CopyUnreadableText(path, failure.DisplayText());
    } catch (const std::bad_alloc &) {
        return CopyTooLargeText(path, bytes);
    } catch (const std::length_error &) {
        return CopyTooLargeText(path, bytes);
    }
    const std::span<const TLockboxRecord> mine(rows_.data(), rows_.size());
    const std::span<const TLockboxRecord> other(theirs.data(), theirs.size());
    // Another form or another master password: no state of theirs can be
    // matched with one known here.
    const bool crossForm = sealed != IsSealed() || otherKey;
    lineage::StateId mineState{};
    lineage::StateId theirsState{};
    lineage::Hashes theirsHashes;
    lineage::Hashes baseHashes;
    std::optional<lineage::StateId> base;
    merge::Result result;
    try {
        mineState = mineId();
        lineage::HashAll(other, hashKey(), theirsHashes);
        theirsState = lineage::IdOf(IsSealed(), theirsHashes);
        if (!crossForm)
            base = findBase(mineState, theirsState, theirsHashes, partial, baseHashes);
        if (base) {
            vault::Records baseRecords;
            lineage::BaseRecords(baseHashes, mine, hashes_, other, theirsHashes, baseRecords);
            result = merge::ThreeWay({baseRecords.data(), baseRecords.size()}, mine, other);
            sodium_memzero(baseRecords.data(), baseRecords.capacity() * sizeof(TLockboxRecord));
        } else {
            result = merge::TwoWay(mine, other);
        }
    } catch (const std::bad_alloc &) {
        sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord));
        return CopyTooLargeText(path, bytes);
    }
    sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord));
    // The merged notebook is written whole, and only then is the copy moved
    // out of the way: a failure on the way leaves the copy to merge again.
    // The copy's state is kept before the merge: the merge is the newer of
    // the two, should the same entries come back as a state again.
    store().Keep(theirsState, IsSealed(), {theirsHashes});
    writeWhole(result.merged, result.fromMine, {mineState, theirsState});
    if (!base && !crossForm && !partial) {
        late_.push_back({theirsState, mineState});
        rememberLate();
        lineageSeen_ = lineageSignature();
    }
    if (outcome)
        *outcome = CopyOutcome::Merged;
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
    if (partial && !base)
        text += QStringLiteral("\n这个副本在一条记录的中间断了（不是完整的记录），只合并了它完整的 "
                               "%1 条记录；副本里缺的记录没有当作删除。")
                    .arg(qint64(other.size()));
    else if (crossForm)
        text +=
            QStringLiteral("\n副本和密码箱的保存方式或主密码不同，程序无法知道两边分开前的样子。");
    if (!base)
        text += QStringLiteral("\n程序不知道两边分开前的样子，副本里有而密码箱里没有的 %1 "
                               "条记录都已加回（其中可能有在这台电脑上删除过的记录）。")
                    .arg(result.cameBack);
    return text + told;
}

} // namespace notebook
