#pragma once
#include "platform/FileServices.h"

#include <QString>

#include <type_traits>

// An open file of fixed-size records of R bytes with a current position P,
// counted in records. Record k occupies bytes k*R to k*R + R - 1; there is no
// header. Every read and write is one transfer of whole records at P: one
// record, or a block of them for the vault's load and delete. Nothing is
// buffered. Failures throw EInOutError.
//
// What does not depend on the record's type lives here, once; the reads and
// writes are offered only by RecordFile<Record>, whose record type fixes R.
class UntypedRecordFile
{
public:
    UntypedRecordFile(const UntypedRecordFile &) = delete;
    UntypedRecordFile &operator=(const UntypedRecordFile &) = delete;

    qint64 RecordSize() const { return recordSize_; }
    qint64 Position() const { return position_; }
    bool IsOpen() const { return file_.IsOpen(); }
    // False once opened for reading only; see BinaryFile::Access.
    bool IsWritable() const { return file_.IsWritable(); }
    int Descriptor() const { return file_.Descriptor(); }

    using Access = BinaryFile::Access;
    // Existing file, for reading and writing unless `access` says otherwise;
    // P = 0.
    void Open(const QString &path, Access access = Access::ReadWrite);
    // Creates the file, or empties it; P = 0.
    void Create(const QString &path);
    // Creates a new file with mode 0600 where nothing has the name, never
    // through a link (BinaryFile::CreateNew); P = 0.
    void CreateNew(const QString &path);
    // Goes on with the file `other` (of the same record size) has open, which is left with the one
    // this held (closed when `other` closes or goes); P = 0.
    void TakeOver(UntypedRecordFile &other) noexcept;
    void Seek(qint64 k);
    // Whole records in the file; a partial tail does not count.
    qint64 Size();
    // The file's length in bytes, a partial tail included.
    qint64 Bytes();
    bool Eof();
    // Cuts the file at P.
    void Truncate();
    // Waits until everything written is on the disk. Every command that
    // writes ends with it, so that what it reports done survives a power cut.
    void Flush();
    void Close();

protected:
    explicit UntypedRecordFile(qint64 recordSize) : recordSize_(recordSize) {}
    ~UntypedRecordFile() = default;

    // Reads R bytes at P into record; P + 1. Fewer than R bytes left fails
    // with 100 after the bytes that were there have been copied.
    void ReadBytes(void *record);
    // Writes R bytes at P; P + 1. A short write fails with 101.
    void WriteBytes(const void *record);
    // Reads `count` records at P (count * R bytes) in one transfer. Returns
    // how many whole records arrived, fewer than `count` only where the file
    // ends, and P moves past them; bytes of a record cut short are not
    // counted.
    qint64 ReadBlockBytes(void *records, qint64 count);
    // Writes `count` records at P in one transfer; P + count. A short write
    // fails with 101.
    void WriteBlockBytes(const void *records, qint64 count);

private:
    void requireOpen() const;

    BinaryFile file_;
    qint64 recordSize_;
    qint64 position_ = 0;
};

// A file of `Record`s, each stored as its sizeof(Record) bytes as they lie in
// memory. Reading into, or writing from, a record of another type does not
// compile.
template <typename Record> class RecordFile : public UntypedRecordFile
{
    static_assert(std::is_trivially_copyable_v<Record>,
                  "a record is stored as its bytes, so it must be trivially copyable");

public:
    RecordFile() : UntypedRecordFile(qint64(sizeof(Record))) {}

    void Read(Record &record) { ReadBytes(&record); }
    void Write(const Record &record) { WriteBytes(&record); }
    // Blocks of records, each one transfer; see ReadBlockBytes and
    // WriteBlockBytes.
    qint64 ReadBlock(Record *records, qint64 count) { return ReadBlockBytes(records, count); }
    void WriteBlock(const Record *records, qint64 count) { WriteBlockBytes(records, count); }
};
