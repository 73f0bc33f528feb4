#include "Vault.h"

#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "platform/Memory.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vault
{

namespace
{
// The file a vault that is a symbolic link names, written anew in its own
// folder, so that the link keeps naming the notebook; the path itself
// otherwise, a dangling link included.
QString fileOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}
} // namespace

void OpenOrCreate(LockboxRecordFile &file, const QString &path)
{
    // Stale: the program that wrote it was killed before its rename, and the
    // vault is the file it would have replaced.
    fs::RemoveFile(TempPathFor(fileOf(path)));
    if (fs::FileExists(path))
        file.Open(path, LockboxRecordFile::Access::ReadWriteOrRead);
    else
        file.Create(path);
}

void ShowLockbox(LockboxRecordFile &file, Records &records, qint64 blockRecords)
{
    // The size is asked once: nothing else writes the file during a load.
    const qint64 size = file.Size();
    const qint64 left = size - file.Position();
    if (left <= 0)
        return;
    records.reserve(
        std::size_t(mem::LargePageCapacity(qint64(records.size()) + left, sizeof(TLockboxRecord))));
    std::vector<TLockboxRecord> block(std::size_t(std::min(blockRecords, left)));
    while (file.Position() < size) {
        const qint64 want = std::min(qint64(block.size()), size - file.Position());
        const qint64 got = file.ReadBlock(block.data(), want);
        records.insert(records.end(), block.begin(), block.begin() + got);
        if (got < want)
            throw EInOutError(io::ReadBeyondEnd);
    }
}

void Append(LockboxRecordFile &file, const TLockboxRecord &record)
{
    file.Seek(file.Size());
    file.Write(record);
    file.Flush();
}

void AppendAll(LockboxRecordFile &file, std::span<const TLockboxRecord> records, bool *restored)
{
    if (restored)
        *restored = true;
    const qint64 oldSize = file.Size();
    try {
        file.Seek(oldSize);
        for (const TLockboxRecord &record : records)
            file.Write(record);
        file.Flush();
    } catch (const EInOutError &) {
        try {
            file.Seek(oldSize);
            file.Truncate();
        } catch (const EInOutError &) {
            if (restored)
                *restored = false;
        }
        throw;
    }
}

void Overwrite(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record)
{
    file.Seek(index);
    file.Write(record);
    file.Flush();
}

void CutAfter(LockboxRecordFile &file, qint64 count)
{
    file.Seek(count);
    file.Truncate();
    file.Flush();
}

void DeleteLockbox(LockboxRecordFile &file, qint64 index, qint64 blockRecords)
{
    const qint64 size = file.Size();
    if (size == 0 || index < 0 || index >= size)
        return;
    // Front to back, each block read before anything is written over it:
    // between two transfers the file holds every other entry in order, plus
    // one copy of a neighbour.
    std::vector<TLockboxRecord> block(
        std::size_t(std::clamp(size - index - 1, qint64(1), blockRecords)));
    for (qint64 k = index + 1; k < size;) {
        const qint64 count = std::min(qint64(block.size()), size - k);
        file.Seek(k);
        if (file.ReadBlock(block.data(), count) < count)
            throw EInOutError(io::ReadBeyondEnd);
        file.Seek(k - 1);
        file.WriteBlock(block.data(), count);
        k += count;
    }
    file.Seek(file.Size() - 1);
    file.Truncate();
    file.Flush();
}

void InsertLockbox(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record,
                   qint64 blockRecords)
{
    const qint64 size = file.Size();
    if (index < 0 || index > size)
        return;
    // Back to front, each block read before anything is written over it:
    // between two transfers the file holds every entry in order, plus one
    // copy of a neighbour, as the delete leaves it. The last record moves
    // first and alone, as it is the only write that makes the file grow: a
    // full disk cuts a write short there, and a block cut short past the end
    // would already have written over the record it had not yet moved.
    std::vector<TLockboxRecord> block(
        std::size_t(std::clamp(size - index, qint64(1), blockRecords)));
    for (qint64 end = size; end > index;) {
        const qint64 count = end == size ? 1 : std::min(qint64(block.size()), end - index);
        const qint64 k = end - count;
        file.Seek(k);
        if (file.ReadBlock(block.data(), count) < count)
            throw EInOutError(io::ReadBeyondEnd);
        file.Seek(k + 1);
        file.WriteBlock(block.data(), count);
        end = k;
    }
    file.Seek(index);
    file.Write(record);
    file.Flush();
}

} // namespace vault

namespace vault
{

QString TempPathFor(const QString &path)
{
    return path + QStringLiteral(".tmp");
}

void Replace(LockboxRecordFile &file, const QString &name,
             std::initializer_list<std::span<const TLockboxRecord>> pieces)
{
    // A vault that may only be read is not replaced behind its owner's back.
    if (file.IsOpen() && !file.IsWritable())
        throw EInOutError(io::AccessDenied);
    const QString path = fileOf(name);
    const QString temp = TempPathFor(path);
    // A file left there by a kill is ours to drop; a link planted there is
    // removed, never followed.
    fs::RemoveFile(temp);
    LockboxRecordFile next;
    try {
        next.CreateNew(temp);
        // An administrator's run on a user's folder must not leave the user
        // a notebook they may not write.
        fs::KeepOwner(next.Descriptor(), path);
        for (const std::span<const TLockboxRecord> piece : pieces)
            if (!piece.empty())
                next.WriteBlock(piece.data(), qint64(piece.size()));
        // On the disk before its name is: a power cut after the rename
        // finds the new entries under it, not an empty or partial file.
        next.Flush();
        fs::ReplaceFile(temp, path);
    } catch (const EInOutError &) {
        if (next.IsOpen()) {
            try {
                next.Close();
            } catch (const EInOutError &) {
            }
        }
        fs::RemoveFile(temp);
        throw;
    }
    // The new file is the vault from the rename on; the old one closes as
    // `next` goes.
    file.TakeOver(next);
    fs::SyncDir(QFileInfo(path).absolutePath());
}

void WriteWhole(const QString &path, std::span<const TLockboxRecord> records)
{
    LockboxRecordFile file;
    Replace(file, path, {records});
}

} // namespace vault
