// Files of fixed-size records: positions, sizes, the bytes on disk, and the
// code and message of every way a file operation can fail.
#include "StoreKit.h"
#include "store/RecordFile.h"
#include "store/Settings.h"
#include "store/Vault.h"
#include "support/FaultInjector.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

namespace
{
// Tests RecordFile on real files in a temporary folder. A typical test writes known bytes with
// kit::WriteBytes, moves through a File by record number, and then reads the file back by its
// path, so that both the object's view and the disk are checked. Failures come from real
// conditions, from lowered resource limits, or from a FaultInjector, which makes chosen file
// operations fail or move fewer bytes while it lives. kit::Run turns the result of an operation
// into an Outcome whose code is 0 on success. Positions and sizes count records of R bytes; limits
// and transfer caps count bytes.
constexpr qint64 R = 165;

// Record k of a fixture: R bytes that tell the records apart.
QByteArray rec(int k)
{
    // One letter fills the record: rec(0) is all 'A', rec(7) all 'H'. Fixtures use the low numbers
    // and writes mostly the higher ones, so a record in the wrong place shows in a byte
    // comparison.
    return QByteArray(R, char('A' + k));
}

QByteArray records(int n)
{
    QByteArray out;
    for (int k = 0; k < n; ++k)
        out += rec(k);
    return out;
}

// A record of R bytes, kept as it lies on disk.
struct Raw {
    // An array of char has no padding and an alignment of one, so a Raw is exactly R bytes and can
    // be laid over any place in a byte array, as rawBlock does.
    char bytes[R];
};
using File = RecordFile<Raw>;

Raw raw(const QByteArray &bytes)
{
    // Zeroed first, so input shorter than R is padded with zeros; longer input is cut at R.
    Raw r{};
    std::memcpy(r.bytes, bytes.constData(), std::size_t(std::min<qint64>(bytes.size(), R)));
    return r;
}

QByteArray bytesOf(const Raw &r)
{
    return QByteArray(r.bytes, R);
}

QByteArray readRecord(File &f)
{
    // If Read throws, the bytes it did deliver are lost with r. A test that wants them after a
    // failure calls Read on its own buffer.
    Raw r{};
    f.Read(r);
    return bytesOf(r);
}

void writeRecord(File &f, const QByteArray &r)
{
    f.Write(raw(r));
}

// Records back to back in a byte array, as a block transfer takes them.
Raw *rawBlock(QByteArray &bytes)
{
    // data() gives the array its own copy of shared bytes before handing out the pointer. The
    // array must hold the whole block and must not be resized or destroyed during the transfer.
    return reinterpret_cast<Raw *>(bytes.data());
}

const Raw *rawBlock(const QByteArray &bytes)
{
    return reinterpret_cast<const Raw *>(bytes.constData());
}

// The record's type fixes how many bytes a read or a write moves: a record of
// another type does not compile.
template <typename F, typename Record>
concept Reads = requires(F f, Record r)
{
    // The compiler checks only whether this call is valid; it never runs.
    f.Read(r);
};
// The record is const here, so the concept also demands that Write accept one it may not change.
template <typename F, typename Record>
concept Writes = requires(F f, const Record r)
{
    f.Write(r);
};
// The positive case gives the refusals below their meaning: a concept that held for no type would
// satisfy them too.
static_assert(Reads<File, Raw> && Writes<File, Raw>);
static_assert(!Reads<File, TLockboxRecord> && !Writes<File, TLockboxRecord>);
static_assert(!Reads<LockboxRecordFile, TConfigRecord> &&
              !Writes<LockboxRecordFile, TConfigRecord>);
static_assert(!Reads<ConfigRecordFile, TLockboxRecord> &&
              !Writes<ConfigRecordFile, TLockboxRecord>);
// Bare pointers are refused as well, so an untyped buffer cannot slip in where a record belongs.
static_assert(!Reads<LockboxRecordFile, char *> && !Writes<LockboxRecordFile, const void *>);

// Lowers a resource limit while it lives.
class ScopedLimit
{
public:
    ScopedLimit(int resource, rlim_t soft) : resource_(resource)
    {
        ::getrlimit(resource_, &old_);
        // Only the soft limit is lowered. The hard limit stays as it was, which lets an
        // unprivileged process raise the soft one again in the destructor.
        rlimit lowered = old_;
        lowered.rlim_cur = soft;
        ::setrlimit(resource_, &lowered);
    }
    ~ScopedLimit() { ::setrlimit(resource_, &old_); }

private:
    int resource_;
    rlimit old_{};
};

// A 16 KiB tmpfs, when this machine lets the test mount one.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &at) : path_(at)
    {
        // The mount point must exist before the mount. Mounting needs privileges, so a refusal is
        // an expected outcome: mounted() then says false and the test takes another way.
        QDir().mkpath(at);
        mounted_ = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0,
                           "size=16k,mode=0700") == 0;
    }
    ~SmallFileSystem()
    {
        // Unmounts only what was mounted here. MNT_DETACH takes the file system out of the tree
        // even while something still uses it, so that the temporary folder can be removed.
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a filler file until the file system has no free page left.
    void fill() const
    {
        QFile filler(path_ + QStringLiteral("/filler"));
        // Unbuffered, so that the result of each write is the kernel's answer; a buffer could
        // accept a page the file system has no room for.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            qFatal("cannot create the filler file");
        const QByteArray page(4096, 'f');
        // Ends at the first write that fails or moves less than a whole page.
        while (filler.write(page) == page.size()) {
        }
    }

private:
    QString path_;
    bool mounted_ = false;
};
} // namespace

class TestRecordFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt calls this before each test function and each of its data rows, so every row starts with
    // an empty folder.
    void init();

    void openReadsFromTheStart();
    void openAndCreateFailures_data();
    void openAndCreateFailures();
    void createEmptiesAnExistingFile();
    void sizeCountsWholeRecords_data();
    void sizeCountsWholeRecords();
    void readAtTheEndFails();
    void readOfAPartialTailKeepsItsBytes();
    void writeReplacesOnlyItsRecordAtOnce();
    void writeAtTheEndExtendsTheFile();
    void writeAfterSeekingBeyondTheEnd();
    void readBlockTakesWholeRecords_data();
    void readBlockTakesWholeRecords();
    void writeBlockReplacesItsRecords_data();
    void writeBlockReplacesItsRecords();
    void blockTransferFailures_data();
    void blockTransferFailures();
    void shortTransfersAreContinued_data();
    void shortTransfersAreContinued();
    void truncateCutsAtThePosition_data();
    void truncateCutsAtThePosition();
    void operationsOnAFileThatIsNotOpen_data();
    void operationsOnAFileThatIsNotOpen();
    void reopenAfterClose();
    void failuresOfTheOperatingSystem_data();
    void failuresOfTheOperatingSystem();
    void failedCloseStillCloses();
    void tooManyOpenFiles();
    void diskFull_data();
    void diskFull();
    void fileTheUserMayNotWrite_data();
    void fileTheUserMayNotWrite();

private:
    QString path(const QString &name) const { return dir_->path() + QLatin1Char('/') + name; }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestRecordFile::init()
{
    // Replacing the pointer destroys the previous folder object, and with it the files of the row
    // before.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir_->isValid(), "no temporary folder");
}

void TestRecordFile::openReadsFromTheStart()
{
    kit::WriteBytes(path("f"), records(2));
    File f;
    f.Open(path("f"));
    QCOMPARE(f.Position(), 0);
    QCOMPARE(f.Size(), 2);
    QCOMPARE(readRecord(f), rec(0));
    QCOMPARE(f.Position(), 1);
    QCOMPARE(readRecord(f), rec(1));
    QVERIFY2(f.Eof(), "two records read from a two-record file, yet not at end");
    // Opening and reading must leave the bytes as they were.
    QCOMPARE(kit::ReadBytes(path("f")), records(2));
}

void TestRecordFile::openAndCreateFailures_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("open a missing file") << false << "missing" << 2 << "File not found.";
    // The kernel answers ENOENT for a missing file and for a missing folder alike, so the errno
    // alone cannot lead to both 2 and 3. This row and the one above pin the distinction.
    QTest::newRow("open in a missing folder") << false << "nodir/f" << 3 << "Invalid filename.";
    QTest::newRow("create in a missing folder") << true << "nodir/f" << 3 << "Invalid filename.";
    // Here the parent exists but is a plain file, which counts as a missing folder too.
    QTest::newRow("create below a plain file") << true << "plain/f" << 3 << "Invalid filename.";
    // EISDIR has no code of its own, so its number is shown.
    QTest::newRow("open a folder")
        << false << "folder" << EISDIR << QStringLiteral("I/O error %1.").arg(EISDIR);
}

void TestRecordFile::openAndCreateFailures()
{
    QFETCH(bool, create);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, text);
    kit::WriteBytes(path("plain"), "x");
    QDir(dir_->path()).mkdir(QStringLiteral("folder"));
    File f;
    const auto got = kit::Run([&] { create ? f.Create(path(name)) : f.Open(path(name)); });
    QVERIFY2(got.code == code && got.text == text, qPrintable(kit::Describe(got)));
    QVERIFY2(!f.IsOpen(), "a failed open left a file open");
}

void TestRecordFile::createEmptiesAnExistingFile()
{
    // A fixed umask makes the mode check below independent of the environment. Under 022 a file
    // created with 0666 would come out as 0644, so 0600 can only come from the mode that Create
    // asks for.
    const mode_t old = ::umask(022);
    kit::WriteBytes(path("old"), records(2));
    File f;
    f.Create(path("old"));
    QCOMPARE(f.Position(), 0);
    QCOMPARE(f.Size(), 0);
    QCOMPARE(kit::ReadBytes(path("old")).size(), 0);

    // f still holds "old" here: Create moves the object to another file without a Close in
    // between.
    f.Create(path("new"));
    ::umask(old);
    QVERIFY2(kit::Mode(path("new")) == 0600,
             qPrintable(QString::number(kit::Mode(path("new")), 8)));
}

void TestRecordFile::sizeCountsWholeRecords_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("size");
    // The size is the length divided by 165, rounded down: 331 bytes give 2 with one byte over,
    // and 494 bytes, one short of three records, also give 2.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte short of a record") << 164 << 0;
    QTest::newRow("one record") << 165 << 1;
    QTest::newRow("two records") << 330 << 2;
    QTest::newRow("two records and one byte") << 331 << 2;
    QTest::newRow("one byte short of three") << 494 << 2;
}

void TestRecordFile::sizeCountsWholeRecords()
{
    QFETCH(int, length);
    QFETCH(int, size);
    kit::WriteBytes(path("f"), QByteArray(length, 'x'));
    File f;
    f.Open(path("f"));
    QCOMPARE(f.Size(), size);
    f.Seek(size);
    QVERIFY2(f.Eof(), "at P = size, yet not at end");
    // An empty file has no last record, and size - 1 would be negative.
    if (size > 0) {
        f.Seek(size - 1);
        QVERIFY2(!f.Eof(), "at the last record, yet at end");
    }
}

void TestRecordFile::readAtTheEndFails()
{
    kit::WriteBytes(path("f"), records(1));
    File f;
    f.Open(path("f"));
    readRecord(f);
    const auto got = kit::Run([&] { readRecord(f); });
    QVERIFY2(got.code == 100 && got.text == "Read beyond end of file.",
             qPrintable(kit::Describe(got)));
    // The failed read still moves the position on by one record, from 1 to 2. A caller that wants
    // to try again has to seek back first.
    QCOMPARE(f.Position(), 2);
}

void TestRecordFile::readOfAPartialTailKeepsItsBytes()
{
    kit::WriteBytes(path("f"), records(2) + "z");
    File f;
    f.Open(path("f"));
    readRecord(f);
    readRecord(f);
    // Eof counts whole records: one byte is left to read, yet the file is at its end.
    QVERIFY2(f.Eof(), "a 331-byte file has two records");
    Raw buf{};
    const auto got = kit::Run([&] { f.Read(buf); });
    QVERIFY2(got.code == 100, qPrintable(kit::Describe(got)));
    // The one byte that was there has reached the buffer although the read failed with code 100;
    // the rest of the buffer keeps the zeros it started with.
    QCOMPARE(bytesOf(buf).at(0), 'z');
    QCOMPARE(bytesOf(buf).mid(1), QByteArray(R - 1, '\0'));
    QCOMPARE(f.Position(), 3);
}

void TestRecordFile::writeReplacesOnlyItsRecordAtOnce()
{
    kit::WriteBytes(path("f"), records(3));
    File f;
    f.Open(path("f"));
    f.Seek(1);
    writeRecord(f, rec(7));
    QCOMPARE(f.Position(), 2);
    // Read through another handle while this one stays open: nothing may be
    // waiting in a buffer.
    QCOMPARE(kit::ReadBytes(path("f")), rec(0) + rec(7) + rec(2));
}

void TestRecordFile::writeAtTheEndExtendsTheFile()
{
    kit::WriteBytes(path("f"), records(2));
    File f;
    f.Open(path("f"));
    // Seeking to the size puts the position just behind the last record, where a write appends.
    f.Seek(f.Size());
    writeRecord(f, rec(5));
    QCOMPARE(f.Size(), 3);
    QCOMPARE(kit::ReadBytes(path("f")), records(2) + rec(5));
}

void TestRecordFile::writeAfterSeekingBeyondTheEnd()
{
    File f;
    f.Create(path("f"));
    f.Seek(2);
    QVERIFY2(f.Eof(), "beyond the end, yet not at end");
    writeRecord(f, rec(1));
    // The two records skipped were never written. The gap reads as 330 zero bytes, with the new
    // record behind it.
    QCOMPARE(kit::ReadBytes(path("f")), QByteArray(2 * R, '\0') + rec(1));
}

void TestRecordFile::readBlockTakesWholeRecords_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("got");
    // The file: records 0, 1 and 2, then "zz".
    QTest::newRow("a block inside the file") << 0 << 2 << records(2);
    QTest::newRow("a block up to the last whole record") << 1 << 2 << rec(1) + rec(2);
    // Four records are asked for from record 1, 660 bytes, but only 332 are left: two whole
    // records and "zz". The result counts the two.
    QTest::newRow("a block past the end stops at the partial tail") << 1 << 4 << rec(1) + rec(2);
    // With only "zz" left the result is no records and no failure, unlike Read, which fails on a
    // partial record.
    QTest::newRow("only the partial tail is left") << 3 << 2 << QByteArray();
    QTest::newRow("beyond the end") << 5 << 1 << QByteArray();
}

void TestRecordFile::readBlockTakesWholeRecords()
{
    QFETCH(int, at);
    QFETCH(int, count);
    QFETCH(QByteArray, got);
    kit::WriteBytes(path("f"), records(3) + "zz");
    File f;
    f.Open(path("f"));
    f.Seek(at);
    QByteArray buf(count * R, '\0');
    const qint64 whole = f.ReadBlock(rawBlock(buf), count);
    QCOMPARE(buf.left(whole * R), got);
    QCOMPARE(whole * R, got.size());
    // The position moves by the whole records read and not by the count asked for, so a following
    // ReadBlock starts at the partial tail.
    QCOMPARE(f.Position(), at + whole);
}

void TestRecordFile::writeBlockReplacesItsRecords_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("after");
    const QByteArray block = rec(7) + rec(8);
    QTest::newRow("inside the file") << 0 << block + rec(2);
    // Starting at record 2 of three, the block replaces one record and adds another.
    QTest::newRow("over the end extends the file") << 2 << records(2) + block;
    QTest::newRow("at the end") << 3 << records(3) + block;
}

void TestRecordFile::writeBlockReplacesItsRecords()
{
    QFETCH(int, at);
    QFETCH(QByteArray, after);
    kit::WriteBytes(path("f"), records(3));
    File f;
    f.Open(path("f"));
    f.Seek(at);
    const QByteArray block = rec(7) + rec(8);
    f.WriteBlock(rawBlock(block), 2);
    QCOMPARE(f.Position(), at + 2);
    // Read through another handle: nothing may be waiting in a buffer.
    QCOMPARE(kit::ReadBytes(path("f")), after);
}

// How a block transfer fails.
enum class BlockFailure {
    Injected,      // every transfer of its kind fails with `err`
    FileSizeLimit, // the first write stops at the limit, the next gets EFBIG
    FillsPartWay,  // the first write call moves 40 bytes, the next gets `err`
};

void TestRecordFile::blockTransferFailures_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<BlockFailure>("how");
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("after");
    // What the file holds after a write that stops part way: 495 old bytes, a whole record and 40
    // bytes of the next, 700 in all. The part already written stays; nothing is rolled back.
    const QByteArray cutShort = records(3) + rec(7) + rec(8).left(40);
    QTest::newRow("read, the disk fails")
        << false << BlockFailure::Injected << EIO << "I/O error 5." << records(3);
    QTest::newRow("write, no space")
        << true << BlockFailure::Injected << ENOSPC << "Disk full." << records(3);
    QTest::newRow("write, the disk fills inside its second record")
        << true << BlockFailure::FillsPartWay << ENOSPC << "Disk full." << cutShort;
    QTest::newRow("write, the disk fails inside its second record")
        << true << BlockFailure::FillsPartWay << EIO << "I/O error 5." << cutShort;
    // The rest of the write is tried, and the kernel's reason is told.
    QTest::newRow("write, the file size limit inside its second record")
        << true << BlockFailure::FileSizeLimit << EFBIG
        << QStringLiteral("I/O error %1.").arg(EFBIG) << cutShort;
}

void TestRecordFile::blockTransferFailures()
{
    QFETCH(bool, write);
    QFETCH(BlockFailure, how);
    QFETCH(int, err);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);
    kit::WriteBytes(path("f"), records(3));
    File f;
    f.Open(path("f"));
    // Writes start at the end, so cutShort is the old file plus what got through. The read starts
    // at 1, where two whole records follow, so only the injected error can make it fail.
    f.Seek(write ? 3 : 1);
    QByteArray block = rec(7) + rec(8);
    kit::Outcome got;
    if (how == BlockFailure::Injected) {
        FaultInjector faults;
        faults.failAll(write ? fs::FileOp::Write : fs::FileOp::Read, err);
        got = kit::Run([&] {
            write ? f.WriteBlock(rawBlock(block), 2) : void(f.ReadBlock(rawBlock(block), 2));
        });
    } else if (how == BlockFailure::FillsPartWay) {
        FaultInjector faults;
        // The block is 330 bytes. The first call moves 205, one record and 40 bytes, and the
        // second call, for the remaining 125, gets the error.
        faults.capTransfers(R + 40);
        faults.failNth(2, err);
        got = kit::Run([&] { f.WriteBlock(rawBlock(block), 2); });
        // Two writes exactly: the rest is tried once, and an error is not tried again.
        QCOMPARE(faults.ops(), QList<fs::FileOp>({fs::FileOp::Write, fs::FileOp::Write}));
    } else {
        // Past the limit the kernel also raises SIGXFSZ, which would end the
        // test.
        struct sigaction ign {
        }, old{};
        // With the signal ignored the process lives on, and the write returns EFBIG instead.
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ign, &old);
        {
            // The limit is 700 bytes and the write starts at 495, so 205 bytes fit. The inner
            // block lifts the limit before the old signal handling comes back.
            const ScopedLimit limit(RLIMIT_FSIZE, 4 * R + 40);
            got = kit::Run([&] { f.WriteBlock(rawBlock(block), 2); });
        }
        ::sigaction(SIGXFSZ, &old, nullptr);
    }
    // Only the text is compared, because err holds the errno, which may differ from the program's
    // code: ENOSPC shows as "Disk full."
    QVERIFY2(got.text == text, qPrintable(kit::Describe(got)));
    QCOMPARE(kit::ReadBytes(path("f")), after);
}

// What one transfer does, for the short-transfer table.
enum class Transfer { ReadRecord, WriteRecord, ReadBlock, WriteBlock, ReadToThePartialTail };

void TestRecordFile::shortTransfersAreContinued_data()
{
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("calls"); // system calls the transfer takes
    const struct {
        const char *name;
        Transfer transfer;
        int bytes;     // the bytes it moves
        bool meetsEnd; // a last read that brings nothing
    } transfers[] = {
        {"read a record", Transfer::ReadRecord, int(R), false},
        {"write a record", Transfer::WriteRecord, int(R), false},
        {"read a block of two", Transfer::ReadBlock, int(2 * R), false},
        {"write a block of two", Transfer::WriteBlock, int(2 * R), false},
        {"read a block up to a partial tail", Transfer::ReadToThePartialTail, int(R + 2), true},
    };
    for (const auto &t : transfers)
        for (const int cap : {1, 7, int(R) - 1}) {
            // The bytes divided by the cap, rounded up, and one call more where a read must come
            // back empty to show the end. 165 bytes at 7 a call take 24 calls; 167 bytes at 164 a
            // call take 2, and the empty one makes 3.
            const int calls = (t.bytes + cap - 1) / cap + (t.meetsEnd ? 1 : 0);
            QTest::addRow("%s, %d bytes a call", t.name, cap) << t.transfer << cap << calls;
        }
}

// A file system that moves fewer bytes than asked in the middle of a file
// (FUSE, network file systems) gives the same records as one that moves all.
void TestRecordFile::shortTransfersAreContinued()
{
    QFETCH(Transfer, transfer);
    QFETCH(int, cap);
    QFETCH(int, calls);
    kit::WriteBytes(path("f"), records(3) + "zz");
    File f;
    f.Open(path("f"));
    // From record 2 there remain 165 bytes and "zz", the 167 bytes counted in the table for the
    // partial tail.
    f.Seek(transfer == Transfer::ReadToThePartialTail ? 2 : 1);
    QByteArray block(2 * R, '\0');
    const QByteArray written = rec(7) + rec(8);
    QByteArray expected;
    QByteArray file = records(3) + "zz";
    // Both stay at -1 for the transfers that return no count, so one comparison serves every case.
    qint64 whole = -1, wholeExpected = -1;
    // Created after Open and Seek, so the calls counted at the end are those of the transfer
    // alone.
    FaultInjector faults;
    faults.capTransfers(cap);
    const auto got = kit::Run([&] {
        switch (transfer) {
        case Transfer::ReadRecord:
            expected = rec(1);
            block = readRecord(f);
            break;
        case Transfer::WriteRecord:
            file = rec(0) + rec(7) + rec(2) + "zz";
            writeRecord(f, rec(7));
            break;
        case Transfer::ReadBlock:
            expected = rec(1) + rec(2);
            wholeExpected = 2;
            whole = f.ReadBlock(rawBlock(block), 2);
            break;
        case Transfer::WriteBlock:
            file = rec(0) + written + "zz";
            f.WriteBlock(rawBlock(written), 2);
            break;
        case Transfer::ReadToThePartialTail:
            expected = rec(2);
            wholeExpected = 1;
            whole = f.ReadBlock(rawBlock(block), 2);
            // The partial tail may have reached the buffer behind the whole record. Only the
            // record counts, so the rest is cut off before the comparison.
            block.truncate(R);
            break;
        }
    });
    QVERIFY2(got.code == 0, qPrintable(kit::Describe(got)));
    QCOMPARE(whole, wholeExpected);
    // The write cases set no expected block; they are judged by the file's bytes below.
    if (!expected.isEmpty())
        QCOMPARE(block, expected);
    QCOMPARE(kit::ReadBytes(path("f")), file);
    QCOMPARE(faults.ops().size(), calls);
}

void TestRecordFile::truncateCutsAtThePosition_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("at size - 1 drops the last record") << 2 << records(2);
    QTest::newRow("at 0 empties the file") << 0 << QByteArray();
    QTest::newRow("at 1 keeps one") << 1 << records(1);
    QTest::newRow("at size changes nothing") << 3 << records(3);
}

void TestRecordFile::truncateCutsAtThePosition()
{
    QFETCH(int, at);
    QFETCH(QByteArray, left);
    kit::WriteBytes(path("f"), records(3));
    File f;
    f.Open(path("f"));
    f.Seek(at);
    f.Truncate();
    // The position stays where it was, which is now the end of the file, so a following write
    // would append.
    QCOMPARE(f.Position(), at);
    QCOMPARE(kit::ReadBytes(path("f")), left);
}

void TestRecordFile::operationsOnAFileThatIsNotOpen_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("code");
    // On a file that is not open the two writes fail with 5, access denied; the other operations
    // fail with 103.
    const struct {
        const char *op;
        int code;
    } ops[] = {{"read", 103},  {"write", 5},  {"read block", 103}, {"write block", 5},
               {"seek", 103},  {"size", 103}, {"at end", 103},     {"truncate", 103},
               {"flush", 103}, {"close", 103}};
    for (const auto &o : ops) {
        QTest::addRow("%s, never opened", o.op) << o.op << false << o.code;
        // A file that was open and then closed must answer just like one that never was.
        QTest::addRow("%s, closed", o.op) << o.op << true << o.code;
    }
}

void TestRecordFile::operationsOnAFileThatIsNotOpen()
{
    QFETCH(QString, op);
    QFETCH(bool, closed);
    QFETCH(int, code);
    kit::WriteBytes(path("f"), records(2));
    File f;
    if (closed) {
        f.Open(path("f"));
        f.Close();
    }
    Raw buf = raw(rec(9));
    const auto got = kit::Run([&] {
        if (op == "read")
            f.Read(buf);
        else if (op == "write")
            f.Write(buf);
        else if (op == "read block")
            f.ReadBlock(&buf, 1);
        else if (op == "write block")
            f.WriteBlock(&buf, 1);
        else if (op == "seek")
            f.Seek(1);
        else if (op == "size")
            f.Size();
        else if (op == "at end")
            f.Eof();
        else if (op == "truncate")
            f.Truncate();
        else if (op == "flush")
            f.Flush();
        else
            f.Close();
    });
    // The expected text is built from the code by the same io functions the program uses; the
    // wording itself is pinned in the I/O error tests.
    QVERIFY2(got.code == code && got.text == io::WithFullStop(io::MessageForCode(code)),
             qPrintable(kit::Describe(got)));
    QCOMPARE(kit::ReadBytes(path("f")), records(2));
}

void TestRecordFile::reopenAfterClose()
{
    kit::WriteBytes(path("f"), records(2));
    File f;
    f.Open(path("f"));
    // Moves away from the start, so that position 0 after reopening shows a reset and not a
    // leftover.
    f.Seek(2);
    f.Close();
    f.Open(path("f"));
    QCOMPARE(f.Position(), 0);
    QCOMPARE(readRecord(f), rec(0));
    f.Close();
    f.Create(path("f"));
    QCOMPARE(f.Size(), 0);
}

void TestRecordFile::failuresOfTheOperatingSystem_data()
{
    // The operation travels as an int, which Qt can store without declaring fs::FileOp as a
    // meta-type; the test casts it back.
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    using Op = fs::FileOp;
    QTest::newRow("open, not allowed") << int(Op::Open) << EACCES << 5 << "File access denied.";
    QTest::newRow("open, read-only file system")
        << int(Op::Open) << EROFS << 5 << "File access denied.";
    QTest::newRow("open, process out of handles")
        << int(Op::Open) << EMFILE << 4 << "Too many open files.";
    QTest::newRow("open, system out of handles")
        << int(Op::Open) << ENFILE << 4 << "Too many open files.";
    QTest::newRow("create, not permitted")
        << int(Op::Create) << EPERM << 5 << "File access denied.";
    QTest::newRow("create, no room for the entry")
        << int(Op::Create) << ENOSPC << 101 << "Disk full.";
    QTest::newRow("read, no such device")
        << int(Op::Read) << ENXIO << ENXIO << QStringLiteral("I/O error %1.").arg(ENXIO);
    QTest::newRow("write, no space") << int(Op::Write) << ENOSPC << 101 << "Disk full.";
    QTest::newRow("write, over quota") << int(Op::Write) << EDQUOT << 101 << "Disk full.";
    QTest::newRow("write, read-only file system")
        << int(Op::Write) << EROFS << 5 << "File access denied.";
    QTest::newRow("write, file too large")
        << int(Op::Write) << EFBIG << EFBIG << QStringLiteral("I/O error %1.").arg(EFBIG);
    QTest::newRow("truncate, not permitted")
        << int(Op::Truncate) << EPERM << 5 << "File access denied.";
    QTest::newRow("size, overflow") << int(Op::Size) << EOVERFLOW << EOVERFLOW
                                    << QStringLiteral("I/O error %1.").arg(EOVERFLOW);
    // A file system may put off the real write, so a lack of space can first be reported on close,
    // or on flush as in the rows below.
    QTest::newRow("close, no space to flush") << int(Op::Close) << ENOSPC << 101 << "Disk full.";
    // EIO happens to have the number of the access denied code, but an errno without a code of its
    // own must show as a number.
    QTest::newRow("flush, the disk fails") << int(Op::Flush) << EIO << EIO << "I/O error 5.";
    QTest::newRow("flush, no space for delayed blocks")
        << int(Op::Flush) << ENOSPC << 101 << "Disk full.";
    QTest::newRow("flush, over quota") << int(Op::Flush) << EDQUOT << 101 << "Disk full.";
}

void TestRecordFile::failuresOfTheOperatingSystem()
{
    QFETCH(int, op);
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, text);
    kit::WriteBytes(path("f"), records(3));
    File f;
    FaultInjector faults;
    // Set before the file is opened. Only the operation named in the row fails, so for the later
    // operations Open and Seek still go through.
    faults.failAll(fs::FileOp(op), err);
    Raw buf = raw(rec(9));
    const auto got = kit::Run([&] {
        switch (fs::FileOp(op)) {
        case fs::FileOp::Open:
            f.Open(path("f"));
            break;
        case fs::FileOp::Create:
            f.Create(path("f"));
            break;
        default:
            f.Open(path("f"));
            // At record 1 a write or truncate that took effect would change the file, which gives
            // the comparison of the bytes at the end its force.
            f.Seek(1);
            if (fs::FileOp(op) == fs::FileOp::Read)
                f.Read(buf);
            else if (fs::FileOp(op) == fs::FileOp::Write)
                f.Write(buf);
            else if (fs::FileOp(op) == fs::FileOp::Truncate)
                f.Truncate();
            else if (fs::FileOp(op) == fs::FileOp::Size)
                f.Size();
            else if (fs::FileOp(op) == fs::FileOp::Flush)
                f.Flush();
            else
                f.Close();
        }
    });
    QVERIFY2(got.code == code && got.text == text, qPrintable(kit::Describe(got)));
    // The operation reached the system once: it was not tried again after the failure, and no
    // other step of the test used it.
    QCOMPARE(faults.ops().count(fs::FileOp(op)), 1);
    QCOMPARE(kit::ReadBytes(path("f")), records(3));
}

void TestRecordFile::failedCloseStillCloses()
{
    kit::WriteBytes(path("f"), records(1));
    File f;
    f.Open(path("f"));
    {
        // The inner block ends the injection, so the second Close below is judged without it.
        FaultInjector faults;
        faults.failAll(fs::FileOp::Close, EIO);
        QVERIFY2(kit::Run([&] { f.Close(); }).code != 0, "the injected close failure was lost");
    }
    // The object must let go of its handle even when close reports an error. Linux releases the
    // descriptor in that case too, and closing the same number again could hit a file opened
    // since.
    QVERIFY2(!f.IsOpen(), "the handle outlived a failed close");
    // The second Close finds no open file and fails with 103, not with the injected error.
    const auto again = kit::Run([&] { f.Close(); });
    QVERIFY2(again.code == 103, qPrintable(kit::Describe(again)));
}

void TestRecordFile::tooManyOpenFiles()
{
    kit::WriteBytes(path("f"), records(1));
    File f;
    kit::Outcome got;
    {
        // A limit of 0 refuses new descriptors and leaves those already open usable. The block
        // lifts it again before anything else needs to open a file.
        const ScopedLimit noHandles(RLIMIT_NOFILE, 0);
        got = kit::Run([&] { f.Open(path("f")); });
    }
    QVERIFY2(got.code == 4 && got.text == "Too many open files.", qPrintable(kit::Describe(got)));
}

void TestRecordFile::diskFull_data()
{
    QTest::addColumn<bool>("midRecord");
    QTest::newRow("no room at all") << false;
    QTest::newRow("room for part of the record") << true;
}

void TestRecordFile::diskFull()
{
    QFETCH(bool, midRecord);
    // A real full file system where a tmpfs can be mounted; otherwise
    // /dev/full, which refuses every write with ENOSPC, and a write that
    // gets through in part before the rest meets ENOSPC.
    const SmallFileSystem small(path("small"));
    File f;
    kit::Outcome got;
    qint64 failedAt = -1;
    // Logs which way this run takes, since it depends on the machine's rights.
    qInfo("real case on %s", small.mounted() ? "a full tmpfs"
                             : midRecord     ? "a write cut short, then ENOSPC"
                                             : "/dev/full");
    if (small.mounted()) {
        f.Create(path("small/vault"));
        // The first record makes the vault take its page before the filler uses up the rest;
        // afterwards the vault can grow only within that page.
        writeRecord(f, rec(0));
        small.fill();
        // The vault's one page has room for records 1 to 23; record 24 gets
        // 136 of its bytes, record 25 none.
        const qint64 last = midRecord ? 24 : 25;
        // A 4096-byte page holds 24 records, 0 to 23, in 3960 bytes, leaving 136. Writing on from
        // 1 meets the end inside record 24, while record 25 starts at byte 4125, past the page, so
        // no byte of it fits.
        f.Seek(midRecord ? 1 : last);
        while (got.code == 0 && f.Position() <= last) {
            // Noted before the write, because a failing transfer may move the position. When the
            // loop ends on a failure, this is the record that did not fit.
            failedAt = f.Position();
            got = kit::Run([&] { writeRecord(f, rec(1)); });
        }
        QCOMPARE(failedAt, last);
    } else if (!midRecord) {
        f.Open(QStringLiteral("/dev/full"));
        got = kit::Run([&] { writeRecord(f, rec(1)); });
    } else {
        // A file system that takes the first 40 bytes, then has no room for
        // the rest, through the fault seam.
        f.Create(path("vault"));
        // Written before the injector exists, so the counting of calls starts with the next
        // record.
        writeRecord(f, rec(0));
        FaultInjector faults;
        faults.capTransfers(40);
        // The first call moves 40 of the 165 bytes; the second, for the other 125, gets ENOSPC.
        faults.failNth(2, ENOSPC);
        got = kit::Run([&] { writeRecord(f, rec(1)); });
        // The 40 bytes stay in the file behind the whole record, as with a block that is cut
        // short.
        QCOMPARE(kit::ReadBytes(path("vault")), rec(0) + rec(1).left(40));
    }
    QVERIFY2(got.code == 101 && got.text == "Disk full.", qPrintable(kit::Describe(got)));

    // The same through the fault seam, whatever this machine allows.
    File g;
    g.Create(path("injected"));
    FaultInjector faults;
    faults.failAll(fs::FileOp::Write, ENOSPC);
    const auto injected = kit::Run([&] { writeRecord(g, rec(0)); });
    QVERIFY2(injected.code == 101 && injected.text == "Disk full.",
             qPrintable(kit::Describe(injected)));
}

void TestRecordFile::fileTheUserMayNotWrite_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("open") << "open";
    QTest::newRow("create over it") << "create";
}

void TestRecordFile::fileTheUserMayNotWrite()
{
    QFETCH(QString, op);
    // The probe runs as a user who owns nothing here, so the folder must let
    // it in and the file must keep it from writing.
    kit::Chmod(dir_->path(), 0755);
    // The file must be filled before the next line takes the right to write away.
    kit::WriteBytes(path("ro"), records(1));
    kit::Chmod(path("ro"), 0444);
    // Permission bits do not stop root, so the attempt is made by a separate probe program under
    // another user. The result is empty where this machine cannot run it that way.
    auto got = kit::RunUnprivileged(QStringLiteral(LOCKBOX_STORE_PROBE), {op, path("ro")});
    if (!got) {
        qInfo("cannot run as an unprivileged user here; injecting EACCES instead");
        FaultInjector faults;
        // The injected EACCES stands for the refusal, so this way checks only how it is reported
        // and not the permission bits.
        faults.failAll(op == "open" ? fs::FileOp::Open : fs::FileOp::Create, EACCES);
        File f;
        got = kit::Run([&] { op == "open" ? f.Open(path("ro")) : f.Create(path("ro")); });
    }
    QVERIFY2(got->code == 5 && got->text == "File access denied.", qPrintable(kit::Describe(*got)));
    // For "create" this matters most: the refusal must come before the existing file is emptied.
    QCOMPARE(kit::ReadBytes(path("ro")), records(1));
}

QTEST_GUILESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
