#pragma once
#include "platform/FileServices.h"

#include <QString>

// An open file of fixed-size records of R bytes with a current position P,
// counted in records. Record k occupies bytes k*R to k*R + R - 1; there is no
// header. Every read and write is one transfer of exactly R bytes at P.
// Failures throw EInOutError.
class RecordFile
{
public:
    explicit RecordFile(qint64 recordSize) : recordSize_(recordSize) {}

    qint64 RecordSize() const { return recordSize_; }
    qint64 Position() const { return position_; }
    bool IsOpen() const { return file_.IsOpen(); }

    // Existing file, for reading and writing; P = 0.
    void Open(const QString &path);
    // Creates the file, or empties it; P = 0.
    void Create(const QString &path);
    // Reads R bytes at P into record; P + 1. Fewer than R bytes left fails
    // with 100 after the bytes that were there have been copied.
    void Read(void *record);
    // Writes R bytes at P; P + 1. A short write fails with 101.
    void Write(const void *record);
    void Seek(qint64 k);
    // Whole records in the file; a partial tail does not count.
    qint64 Size();
    bool Eof();
    // Cuts the file at P.
    void Truncate();
    // Waits until everything written is on the disk. Every command that
    // writes ends with it, so that what it reports done survives a power cut.
    void Flush();
    void Close();

    template <typename Record> void ReadRecord(Record &r) { Read(&r); }
    template <typename Record> void WriteRecord(const Record &r) { Write(&r); }

private:
    void requireOpen() const;

    BinaryFile file_;
    qint64 recordSize_;
    qint64 position_ = 0;
};
