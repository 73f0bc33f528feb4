/*
 * Turns a position counted in records into byte offsets for positioned reads and writes, so the
 * current place lives in position_ and not in the file. Opening, creating or taking over a file
 * sets it back to 0. Transfers move it on, and Truncate cuts the file where it stands.
 */
#include "RecordFile.h"

#include "platform/IoError.h"

void UntypedRecordFile::requireOpen() const
{
    if (!file_.IsOpen())
        throw EInOutError(io::FileNotOpen);
}

void UntypedRecordFile::Open(const QString &path, Access access)
{
    file_.Open(path, access);
    position_ = 0;
}

void UntypedRecordFile::Create(const QString &path)
{
    file_.Create(path);
    position_ = 0;
}

void UntypedRecordFile::CreateNew(const QString &path)
{
    file_.CreateNew(path);
    position_ = 0;
}

void UntypedRecordFile::TakeOver(UntypedRecordFile &other) noexcept
{
    file_.Swap(other.file_);
    position_ = 0;
    other.position_ = 0;
}

void UntypedRecordFile::ReadBytes(void *record)
{
    const qint64 got = file_.ReadAt(position_ * recordSize_, record, recordSize_);
    // Moves on even when the read falls short and throws below.
    ++position_;
    if (got < recordSize_)
        throw EInOutError(io::ReadBeyondEnd);
}

void UntypedRecordFile::WriteBytes(const void *record)
{
    const qint64 put = file_.WriteAt(position_ * recordSize_, record, recordSize_);
    ++position_;
    if (put < recordSize_)
        throw EInOutError(io::DiskFull);
}

qint64 UntypedRecordFile::ReadBlockBytes(void *records, qint64 count)
{
    const qint64 got = file_.ReadAt(position_ * recordSize_, records, count * recordSize_);
    // The division drops a record cut short: with 100-byte records, 250 bytes read count as 2, and
    // the next read starts at byte 200.
    const qint64 whole = got / recordSize_;
    position_ += whole;
    return whole;
}

void UntypedRecordFile::WriteBlockBytes(const void *records, qint64 count)
{
    const qint64 bytes = count * recordSize_;
    const qint64 put = file_.WriteAt(position_ * recordSize_, records, bytes);
    position_ += count;
    if (put < bytes)
        throw EInOutError(io::DiskFull);
}

void UntypedRecordFile::Seek(qint64 k)
{
    requireOpen();
    // The position may lie at or past the end; Eof is then true.
    position_ = k;
}

qint64 UntypedRecordFile::Bytes()
{
    return file_.Length();
}

qint64 UntypedRecordFile::Size()
{
    return file_.Length() / recordSize_;
}

bool UntypedRecordFile::Eof()
{
    return position_ >= Size();
}

void UntypedRecordFile::Truncate()
{
    file_.Truncate(position_ * recordSize_);
}

void UntypedRecordFile::Flush()
{
    file_.Flush();
}

void UntypedRecordFile::Close()
{
    file_.Close();
}
