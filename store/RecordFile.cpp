#include "RecordFile.h"

#include "platform/IoError.h"

void RecordFile::requireOpen() const
{
    if (!file_.IsOpen())
        throw EInOutError(io::FileNotOpen);
}

void RecordFile::Open(const QString &path)
{
    file_.Open(path);
    position_ = 0;
}

void RecordFile::Create(const QString &path)
{
    file_.Create(path);
    position_ = 0;
}

void RecordFile::Read(void *record)
{
    const qint64 got = file_.ReadAt(position_ * recordSize_, record, recordSize_);
    ++position_;
    if (got < recordSize_)
        throw EInOutError(io::ReadBeyondEnd);
}

void RecordFile::Write(const void *record)
{
    const qint64 put = file_.WriteAt(position_ * recordSize_, record, recordSize_);
    ++position_;
    if (put < recordSize_)
        throw EInOutError(io::DiskFull);
}

void RecordFile::Seek(qint64 k)
{
    requireOpen();
    position_ = k;
}

qint64 RecordFile::Size()
{
    return file_.Length() / recordSize_;
}

bool RecordFile::Eof()
{
    return position_ >= Size();
}

void RecordFile::Truncate()
{
    file_.Truncate(position_ * recordSize_);
}

void RecordFile::Flush()
{
    file_.Flush();
}

void RecordFile::Close()
{
    file_.Close();
}
