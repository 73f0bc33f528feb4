#pragma once
#include "FixedText.h"
#include "RecordFile.h"

#include <functional>
#include <type_traits>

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
inline constexpr qint64 RecordSize = sizeof(TLockboxRecord);
inline constexpr const char *FileName = "/LockboxF.qxe";

// Opens the vault, or creates an empty one; P = 0.
void OpenOrCreate(LockboxRecordFile &file, const QString &path);
// Reads every record from P to the end and hands each to `add`, in order.
// A failure stops the load; what was handed on stays handed on.
void ShowLockbox(LockboxRecordFile &file, const std::function<void(const TLockboxRecord &)> &add);
void Append(LockboxRecordFile &file, const TLockboxRecord &record);
void Overwrite(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record);
// Moves every later record one place towards the front and cuts the file.
// An index out of range changes nothing.
void DeleteLockbox(LockboxRecordFile &file, qint64 index);
} // namespace vault
