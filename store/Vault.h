#pragma once
#include "FixedText.h"
#include "RecordFile.h"

#include "platform/Memory.h"

#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

// One vault entry: five texts, 165 bytes on disk with no gaps.
struct TLockboxRecord {
    FixedText<20> Website;
    FixedText<50> Address;
    FixedText<20> UserName;
    FixedText<20> Password;
    FixedText<50> Remark;
};
static_assert(sizeof(TLockboxRecord) == 165);
static_assert(std::is_trivially_copyable_v<TLockboxRecord>);

// The vault file, LockboxF.qxe.
using LockboxRecordFile = RecordFile<TLockboxRecord>;

namespace vault
{
// The entries in memory, record k at index k. A large vault's storage is
// mapped in large pages: filling it then costs a few page faults, not one for
// every 4 KiB.
using Records = std::vector<TLockboxRecord, mem::LargePageAllocator<TLockboxRecord>>;

inline constexpr qint64 RecordSize = sizeof(TLockboxRecord);
inline constexpr const char *FileName = "/LockboxF.qxe";
// Records per transfer of the load and the delete: the whole records that fit
// in 64 KiB. A buffer that size stays in the processor's cache and costs few
// page faults, and 100,000 entries still take only a few hundred transfers.
inline constexpr qint64 BlockRecords = (qint64(64) << 10) / RecordSize;

// Opens the vault, or creates an empty one; P = 0. A vault that may be read
// but not written opens for reading only (see IsWritable()). A temporary
// file beside it (TempPathFor) is what a program killed while writing a
// whole vault left: never the notebook, and it holds entries, so it is
// removed. Called only by the holder of the data folder's lock.
void OpenOrCreate(LockboxRecordFile &file, const QString &path);
// Reads every record from P to the end, in blocks of `blockRecords`, and
// appends them to `records` in order, in storage reserved once for all of
// them. A partial record at the end of the file is not read. A failure stops
// the load: the records before the failing block stay in `records` (of a
// block cut short by the file shrinking, its whole records too), and the
// EInOutError propagates.
void ShowLockbox(LockboxRecordFile &file, Records &records, qint64 blockRecords = BlockRecords);
// Appends one record in one write, then flushes: a program killed at any
// point leaves the vault without it or with it whole.
void Append(LockboxRecordFile &file, const TLockboxRecord &record);
// Appends the records, then flushes once. A failure part way cuts the file
// back to its size before and the EInOutError propagates; `restored`, when
// given, tells whether that cut succeeded. A program killed part way leaves
// part of them: the notebook writes several records with Replace.
void AppendAll(LockboxRecordFile &file, std::span<const TLockboxRecord> records,
               bool *restored = nullptr);
// Writes one record over record `index` in one write, then flushes.
void Overwrite(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record);
// Cuts the vault after its first `count` records in one ftruncate, then
// flushes: the delete of the last entries, one step that a kill leaves
// undone or done.
void CutAfter(LockboxRecordFile &file, qint64 count);
// Moves every later record one place towards the front, `blockRecords` at a
// time, front to back, and cuts the file. An index out of range changes
// nothing. In place, in many steps: a program killed part way leaves a
// neighbour twice; the notebook deletes with Replace.
void DeleteLockbox(LockboxRecordFile &file, qint64 index, qint64 blockRecords = BlockRecords);
// Puts `record` at `index` (0 to the number of records): every later record
// moves one place towards the end, the last one alone (the file grows by
// that write only), then `blockRecords` at a time, back to front; then the
// record is written into the gap. An index out of range changes nothing.
// In place, in many steps, as the delete.
void InsertLockbox(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record,
                   qint64 blockRecords = BlockRecords);
// Writes a whole vault under `path` in one step: the records, the pieces
// one after another, into a new file beside it (TempPathFor, made afresh
// with mode 0600, never through a link), flushed, renamed over `path`, and
// the folder flushed. A program killed or a power cut at any point leaves
// the old file or the new one under `path`, never a mix; what it may leave
// beside it is the temporary file, removed by the next OpenOrCreate or
// Replace. From the rename on `file` holds the new file, open for reading
// and writing, without opening it again (the one-copy lock is on the
// folder, not on this file); before it, `file` and `path` are as they
// were. Throws EInOutError, the temporary file removed; after the rename
// only the folder's flush can fail. A vault that is a symbolic link has the
// file it names written anew beside that file: the link stays. For every
// change of the notebook that is more than one write of one record.
void Replace(LockboxRecordFile &file, const QString &path,
             std::initializer_list<std::span<const TLockboxRecord>> pieces);
// Replace for a caller that holds no descriptor of the vault, or opens it
// again afterwards.
void WriteWhole(const QString &path, std::span<const TLockboxRecord> records);
// The temporary file WriteWhole writes first.
QString TempPathFor(const QString &path);
} // namespace vault
