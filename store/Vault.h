#pragma once
#include "FixedText.h"
#include "RecordFile.h"

#include "platform/Memory.h"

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
// but not written opens for reading only (see IsWritable()).
void OpenOrCreate(LockboxRecordFile &file, const QString &path);
// Reads every record from P to the end, in blocks of `blockRecords`, and
// appends them to `records` in order, in storage reserved once for all of
// them. A partial record at the end of the file is not read. A failure stops
// the load: the records before the failing block stay in `records` (of a
// block cut short by the file shrinking, its whole records too), and the
// EInOutError propagates.
void ShowLockbox(LockboxRecordFile &file, Records &records, qint64 blockRecords = BlockRecords);
void Append(LockboxRecordFile &file, const TLockboxRecord &record);
// Appends the records, then flushes once. All or nothing: a failure part
// way cuts the file back to its size before and the EInOutError
// propagates; `restored`, when given, tells whether that cut succeeded.
void AppendAll(LockboxRecordFile &file, std::span<const TLockboxRecord> records,
               bool *restored = nullptr);
void Overwrite(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record);
// Moves every later record one place towards the front, `blockRecords` at a
// time, front to back, and cuts the file. An index out of range changes
// nothing.
void DeleteLockbox(LockboxRecordFile &file, qint64 index, qint64 blockRecords = BlockRecords);
// Puts `record` at `index` (0 to the number of records): every later record
// moves one place towards the end, the last one alone (the file grows by
// that write only), then `blockRecords` at a time, back to front; then the
// record is written into the gap. An index out of range changes nothing.
void InsertLockbox(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record,
                   qint64 blockRecords = BlockRecords);
// Writes a whole vault under `path` in one step: the records into a new
// file beside it (LockboxF.qxe.tmp, made afresh with mode 0600, never
// through a link), flushed, renamed over `path`, and the folder flushed. A
// crash leaves the old file or the new one, never a mix. For replacing the
// entries with a merge of two copies; the commands write in place. Throws
// EInOutError; the old file is then as it was, unless only the folder's
// flush failed.
void WriteWhole(const QString &path, std::span<const TLockboxRecord> records);
// The temporary file WriteWhole writes first.
QString TempPathFor(const QString &path);
} // namespace vault
