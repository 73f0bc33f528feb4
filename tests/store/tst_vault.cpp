// The vault file: 165-byte entries back to back, loaded, appended,
// overwritten, deleted and put back at a position as the entry list asks.
#include "StoreKit.h"
#include "platform/Cp936.h"
#include "store/Vault.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::Entry;
using fixture::Gbk;
using Rows = QList<QStringList>;

namespace
{
// Entry k of a fixture vault, with Chinese in it.
QByteArray e(int k)
{
    // row() spells the same five texts as QStrings. The two must change together, because tests
    // write entries made here and compare what is loaded with row(k).
    const QByteArray n = QByteArray::number(k);
    return Entry(Gbk("网站") + n, "https://site" + n + ".cn", "user" + n, "pw" + n,
                 Gbk("备注") + n);
}

// The decoded counterpart of e(k), in the field order that recordOf() and rowsOf() use: website,
// address, user name, password, remark.
QStringList row(int k)
{
    const QString n = QString::number(k);
    return {QStringLiteral("网站") + n, QStringLiteral("https://site%1.cn").arg(n),
            QStringLiteral("user") + n, QStringLiteral("pw") + n, QStringLiteral("备注") + n};
}

// Joins entries in the order given, repeats included, so the state of a half-done move can be
// spelled out: entries({0, 1, 1, 2}) is 660 bytes with entry 1 in it twice.
QByteArray entries(std::initializer_list<int> ks)
{
    QByteArray out;
    for (int k : ks)
        out += e(k);
    return out;
}

// Entries 0 to count - 1.
QByteArray firstEntries(int count)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += e(k);
    return out;
}

// Takes exactly five texts in the order of row(); a shorter list would index past the end of b.
// Nothing is trimmed here, so overlong texts reach Assign() whole, and the cutting seen in
// appendWritesTheLayout() is Assign()'s work.
TLockboxRecord recordOf(const QStringList &texts)
{
    QList<QByteArray> b;
    for (const QString &t : texts)
        b.append(cp936::Encode(t).value());
    TLockboxRecord r;
    r.Website.Assign(b[0]);
    r.Address.Assign(b[1]);
    r.UserName.Assign(b[2]);
    r.Password.Assign(b[3]);
    r.Remark.Assign(b[4]);
    return r;
}

// Shows what a reader of the list would see. Bytes behind a text's end are not visible in this
// form, so tests that care about every stored byte compare bytesOf() instead.
Rows rowsOf(const vault::Records &records)
{
    Rows rows;
    for (const TLockboxRecord &r : records)
        rows.append({cp936::Decode(r.Website.Text()), cp936::Decode(r.Address.Text()),
                     cp936::Decode(r.UserName.Text()), cp936::Decode(r.Password.Text()),
                     cp936::Decode(r.Remark.Text())});
    return rows;
}

// The records as they lie in memory, back to back.
QByteArray bytesOf(const vault::Records &records)
{
    // Reading the array as plain bytes relies on TLockboxRecord being exactly RecordSize bytes
    // with no padding, and on the records lying contiguously. The count is widened to qsizetype
    // before the multiplication.
    return QByteArray(reinterpret_cast<const char *>(records.data()),
                      qsizetype(records.size()) * vault::RecordSize);
}

// Loads every entry as the list shows it.
Rows load(LockboxRecordFile &file)
{
    // The records live only in this call, so a load that throws gives the caller nothing. Tests
    // that check what a broken load keeps call ShowLockbox() with their own records instead.
    vault::Records records;
    vault::ShowLockbox(file, records);
    return rowsOf(records);
}

// Runs `act` before the n-th read from now, once, while it lives.
class BeforeNthRead
{
public:
    // The count starts at construction. With n = 2 the first read takes left_ to 1 and passes, the
    // second takes it to 0 and runs act_, and later reads go below zero and never match again.
    BeforeNthRead(int n, std::function<int()> act) : left_(n), act_(std::move(act))
    {
        // The && keeps other operations from touching left_. What act_ returns becomes the hook's
        // answer: an errno makes the read fail, 0 lets it go on.
        fs::SetFaultHook(
            [this](fs::FileOp op) { return op == fs::FileOp::Read && --left_ == 0 ? act_() : 0; });
    }
    // The hook holds a pointer to this object, so it has to be removed before the object dies; a
    // later read would otherwise use a dead counter.
    ~BeforeNthRead() { fs::SetFaultHook({}); }

private:
    // Reads still to come up to and including the chosen one; negative once that one has passed.
    int left_;
    // Returns the errno the read shall fail with, or 0 to let it proceed after a side effect such
    // as cutting the file.
    std::function<int()> act_;
};
} // namespace

// Qt Test runs the private slots in turn. A slot ending in _data fills the table for the test of
// the same name, and init() and cleanup() run around every row, so no row sees the folder or the
// open file of another.
class TestVault : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openOrCreateMakesAnEmptyVault();
    void openOrCreateKeepsAnExistingVault();
    void appendWritesTheLayout_data();
    void appendWritesTheLayout();
    void loadReadsWholeEntries_data();
    void loadReadsWholeEntries();
    void loadAcrossBlocks_data();
    void loadAcrossBlocks();
    void appendGoesAtTheEnd_data();
    void appendGoesAtTheEnd();
    void appendAfterEditGoesAtTheEnd();
    void deleteAndInsertMoveLaterEntries_data();
    void deleteAndInsertMoveLaterEntries();
    void deleteThenInsertGivesTheFileBack_data();
    void deleteThenInsertGivesTheFileBack();
    void deletingTheLastEntryOnlyTruncates();
    void loadStopsPartWay_data();
    void loadStopsPartWay();
    void failedWritesAndCuts_data();
    void failedWritesAndCuts();
    void killedPartWay_data();
    void killedPartWay();
    void insertIntoAFileThatCannotGrow_data();
    void insertIntoAFileThatCannotGrow();
    void changesEndWithAFlush_data();
    void changesEndWithAFlush();
    void appendAllIsAllOrNothing_data();
    void appendAllIsAllOrNothing();
    void closedVault_data();
    void closedVault();
    void createInAMissingFolder();
    void replaceFailingAtEachStep_data();
    void replaceFailingAtEachStep();
    void replaceNeverFollowsALinkAtItsTemporaryName();
    void replaceRefusesAVaultOpenForReadingOnly();
    void openOrCreateRemovesAStaleTemporaryFile();
    void replaceKeepsTheOwner();
    void replaceWritesTheFileALinkNames();

private:
    // Puts the given bytes at the vault's path and opens file_ on them. Tests that need a
    // different way of opening, or a file beside the vault first, write the bytes themselves.
    void open(const QByteArray &bytes);

    // Declared before file_ so that, should both die with the object, the file is destroyed before
    // the folder it lies in. cleanup() keeps the same order.
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<LockboxRecordFile> file_;
};

void TestVault::init()
{
    data_ = std::make_unique<TempDataDir>();
    QVERIFY2(data_->isValid(), "no temporary folder");
    // The folder has to exist before a vault can be made in it; createInAMissingFolder() shows the
    // error that comes otherwise.
    QDir().mkpath(data_->dataDir());
    file_ = std::make_unique<LockboxRecordFile>();
}

void TestVault::cleanup()
{
    // The file object goes first, so its descriptor is no longer held when the temporary folder is
    // taken away.
    file_.reset();
    data_.reset();
}

void TestVault::open(const QByteArray &bytes)
{
    // The bytes are in place before the opening, so OpenOrCreate() meets an existing file even
    // when they are empty.
    data_->writeVault(bytes);
    vault::OpenOrCreate(*file_, data_->vaultPath());
}

void TestVault::openOrCreateMakesAnEmptyVault()
{
    // Under mask 022 a file asked for with mode 0666 would come out as 0644. The 0600 below must
    // therefore come from the vault code itself and not from a strict mask in the environment. The
    // mask belongs to the whole process, so the old one is put back.
    const mode_t old = ::umask(022);
    vault::OpenOrCreate(*file_, data_->vaultPath());
    ::umask(old);
    QVERIFY2(QFileInfo(data_->vaultPath()).isFile(), "no vault file was created");
    QCOMPARE(data_->readVault().size(), 0);
    QCOMPARE(kit::Mode(data_->vaultPath()), 0600);
    QCOMPARE(load(*file_), Rows());
}

void TestVault::openOrCreateKeepsAnExistingVault()
{
    open(entries({0, 1}));
    // Position() counts records, not bytes: 0 after the opening, 2 once both entries are loaded.
    QCOMPARE(file_->Position(), 0);
    QCOMPARE(load(*file_), (Rows{row(0), row(1)}));
    QCOMPARE(file_->Position(), 2);
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::appendWritesTheLayout_data()
{
    // The five texts as they would be typed, in the order recordOf() expects.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QByteArray>("bytes");
    const QString zhong = QStringLiteral("中");
    QTest::newRow("ascii") << QStringList{"QQ", "https://mail.qq.com", "bob", "s3cret", "x"}
                           << Entry("QQ", "https://mail.qq.com", "bob", "s3cret", "x");
    QTest::newRow("chinese") << QStringList{"网易邮箱", "mail.163.com", "张三", "密码", "常用"}
                             << Entry(Gbk("网易邮箱"), "mail.163.com", Gbk("张三"), Gbk("密码"),
                                      Gbk("常用"));
    QTest::newRow("empty fields") << QStringList{"", "", "", "", ""} << Entry("", "", "", "", "");
    // The capacities are 20, 50, 20, 20 and 50 bytes. With one length byte before each field that
    // makes 21 + 51 + 21 + 21 + 51 = 165, the size of an entry.
    QTest::newRow("every field at its capacity")
        << QStringList{QString(20, 'w'), QString(50, 'a'), QString(20, 'u'), QString(20, 'p'),
                       QString(50, 'r')}
        << Entry(QByteArray(20, 'w'), QByteArray(50, 'a'), QByteArray(20, 'u'), QByteArray(20, 'p'),
                 QByteArray(50, 'r'));
    QTest::newRow("longer texts are cut to capacity")
        << QStringList{QString(21, 'w'), QString(60, 'a'), QString(25, 'u'), QString(21, 'p'),
                       QString(51, 'r')}
        << Entry(QByteArray(20, 'w'), QByteArray(50, 'a'), QByteArray(20, 'u'), QByteArray(20, 'p'),
                 QByteArray(50, 'r'));
    // The character takes two bytes. After 19 letters it would end at byte 21 of 20, so it is
    // dropped whole and the length is 19. Eleven of them are 22 bytes and are cut to ten. In the
    // remark, 1 + 25 * 2 = 51 is one byte too many, so 24 stay and the text is 49 bytes long.
    QTest::newRow("a chinese character across the edge is left out")
        << QStringList{QString(19, 'w') + zhong, QString(49, 'a') + zhong, zhong.repeated(11),
                       QString(19, 'p') + zhong, QStringLiteral("r") + zhong.repeated(25)}
        << Entry(QByteArray(19, 'w'), QByteArray(49, 'a'), Gbk("中").repeated(10),
                 QByteArray(19, 'p'), "r" + Gbk("中").repeated(24));
}

void TestVault::appendWritesTheLayout()
{
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, bytes);
    vault::OpenOrCreate(*file_, data_->vaultPath());
    vault::Append(*file_, recordOf(typed));
    QCOMPARE(data_->readVault().toHex(), bytes.toHex());

    // What the list shows after a reload is what was stored.
    LockboxRecordFile again;
    // A second file object on the same path reads what reached the file, not something the first
    // object might still hold.
    vault::OpenOrCreate(again, data_->vaultPath());
    // A field is a length byte followed by its text. The length is taken as quint8 because plain
    // char may be signed.
    const auto field = [&](int offset) {
        return cp936::Decode(bytes.mid(offset + 1, quint8(bytes[offset])));
    };
    // The offsets are running sums of the field sizes: 0, 0 + 21 = 21, 21 + 51 = 72, 72 + 21 = 93,
    // 93 + 21 = 114.
    QCOMPARE(load(again), (Rows{{field(0), field(21), field(72), field(93), field(114)}}));
}

void TestVault::loadReadsWholeEntries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QByteArray padded = e(0);
    // Index 1 skips the length byte, and 20 - 5 = 15 bytes of the field are left. Replacing 15
    // bytes with 15 keeps the entry at 165, and the length byte still says 5.
    padded.replace(1 + 5, 15, QByteArray(15, 'x')); // after the 5 bytes of "网站0"
    QByteArray damaged = Entry(QByteArray(20, 'w'), "", "", "", "");
    // The length byte now claims 255 bytes in a field of 20. Taken at its word it would run into
    // the following fields.
    damaged[0] = char(0xFF);
    QTest::newRow("empty file") << QByteArray() << Rows{};
    QTest::newRow("three entries") << entries({0, 1, 2}) << Rows{row(0), row(1), row(2)};
    QTest::newRow("bytes after a text are ignored") << padded << Rows{row(0)};
    QTest::newRow("damaged length byte reads as the capacity")
        << damaged << Rows{{QString(20, 'w'), "", "", "", ""}};
    // The website is 19 letters and one lead byte, with a valid length of 20. The lone half has no
    // character to give, so decoding leaves it out and 19 letters show.
    QTest::newRow("text ending in a lone lead byte, as older copies wrote")
        << Entry(QByteArray(19, 'w') + char(0xD6), "", "", "", Gbk("备注") + char(0xB1))
        << Rows{{QString(19, 'w'), "", "", "", QStringLiteral("备注")}};
    // 331 bytes hold two whole entries and one byte over. The tail is neither an entry nor an
    // error.
    QTest::newRow("partial tail is not loaded") << entries({0, 1}) + "z" << Rows{row(0), row(1)};
    QTest::newRow("non-empty file shorter than an entry") << QByteArray(100, 'z') << Rows{};
}

void TestVault::loadReadsWholeEntries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    open(bytes);
    QCOMPARE(load(*file_), rows);
    // The position stops behind the last whole entry, before a partial tail if there is one.
    QCOMPARE(file_->Position(), rows.size());
    // Loading must not tidy up: a partial tail or a damaged length byte is still in the file
    // afterwards.
    QCOMPARE(data_->readVault(), bytes);
}

void TestVault::loadAcrossBlocks_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("tail"); // bytes of a partial record after the entries
    // Records asked for in one read. Small values bring the block edges into files of a few
    // entries.
    QTest::addColumn<int>("block");
    QTest::newRow("exactly one block") << 4 << 0 << 4;
    QTest::newRow("one entry more than a block") << 5 << 0 << 4;
    QTest::newRow("two whole blocks") << 8 << 0 << 4;
    QTest::newRow("one entry a block") << 3 << 0 << 1;
    // The whole entries fill the first block exactly, so the tail starts where a second read
    // would. It must not be asked for as a record, which would fail as a read past the end.
    QTest::newRow("partial tail where the next block would start") << 4 << 100 << 4;
    // One byte short of a sixth entry: the second block holds entry 4 and 164 bytes that must not
    // count.
    QTest::newRow("partial tail inside the last block") << 5 << 164 << 4;
    QTest::newRow("a block larger than the file") << 3 << 1 << int(vault::BlockRecords);
    // Over 1 MiB of records: the storage is mapped in large pages.
    QTest::newRow("many blocks, storage in large pages") << 7000 << 100 << int(vault::BlockRecords);
}

void TestVault::loadAcrossBlocks()
{
    QFETCH(int, count);
    QFETCH(int, tail);
    QFETCH(int, block);
    QByteArray whole;
    for (int k = 0; k < count; ++k)
        whole += e(k);
    open(whole + QByteArray(tail, 'z'));
    vault::Records records;
    vault::ShowLockbox(*file_, records, block);
    // Compared as raw bytes, so a block stored at a wrong place or a byte lost at a block edge
    // shows up, unused bytes behind the texts included.
    QCOMPARE(bytesOf(records), whole);
    QCOMPARE(file_->Position(), count);
    QCOMPARE(data_->readVault(), whole + QByteArray(tail, 'z'));
}

void TestVault::appendGoesAtTheEnd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("empty vault") << QByteArray() << e(9);
    QTest::newRow("after two entries") << entries({0, 1}) << entries({0, 1, 9});
    // The file has 332 bytes, so two whole entries. The new one starts at byte 330, covers the two
    // stray bytes and ends at 495. Starting at the file's real end would put it off the 165-byte
    // grid.
    QTest::newRow("over a partial tail") << entries({0, 1}) + "zz" << entries({0, 1, 9});
    QTest::newRow("over a file shorter than an entry") << QByteArray(100, 'z') << e(9);
}

void TestVault::appendGoesAtTheEnd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    open(before);
    // Loaded first, as the list does, so that Append() starts from a file that has already been
    // read to its last whole entry.
    load(*file_);
    vault::Append(*file_, recordOf(row(9)));
    QCOMPARE(data_->readVault(), after);
}

void TestVault::appendAfterEditGoesAtTheEnd()
{
    open(entries({0, 1, 2}));
    load(*file_);
    // This moves the file's position to the front. If Append() wrote there instead of seeking the
    // end itself, entry 9 would land on entry 0 or 1.
    vault::Overwrite(*file_, 0, recordOf(row(7)));
    QCOMPARE(data_->readVault(), entries({7, 1, 2}));
    vault::Append(*file_, recordOf(row(9)));
    QCOMPARE(data_->readVault(), entries({7, 1, 2, 9}));
}

void TestVault::deleteAndInsertMoveLaterEntries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("index");
    // Records moved by one read and write; the result in the file must not depend on it.
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("after");
    const QByteArray three = entries({0, 1, 2});
    const QByteArray seven = entries({0, 1, 2, 3, 4, 5, 6});
    const int b = int(vault::BlockRecords);
    QTest::newRow("first of three") << "delete" << three << 0 << b << entries({1, 2});
    QTest::newRow("middle of three") << "delete" << three << 1 << b << entries({0, 2});
    QTest::newRow("last of three") << "delete" << three << 2 << b << entries({0, 1});
    QTest::newRow("the only entry") << "delete" << e(0) << 0 << b << QByteArray();
    // Entry 1 moves to place 0 and the file is cut to one entry, 165 bytes, so the stray bytes are
    // cut off along with the old copy.
    QTest::newRow("partial tail goes with the last entry")
        << "delete" << entries({0, 1}) + "zz" << 0 << b << e(1);
    // Delete takes 0 to size - 1. Other indexes are ignored without an error, as this row and the
    // next show.
    QTest::newRow("index at size changes nothing") << "delete" << three << 3 << b << three;
    QTest::newRow("negative index changes nothing") << "delete" << three << -1 << b << three;
    QTest::newRow("empty vault") << "delete" << QByteArray() << 0 << b << QByteArray();
    // Size counts whole entries: 332 bytes give 2, so index 2 is out of range. As nothing is
    // deleted, the tail stays too.
    QTest::newRow("index of the partial tail changes nothing")
        << "delete" << entries({0, 1}) + "zz" << 2 << b << entries({0, 1}) + "zz";
    QTest::newRow("one entry a block") << "delete" << three << 0 << 1 << entries({1, 2});
    // 7 - 1 - 2 = 4 entries follow the deleted one, one full block, so no empty second block may
    // be read.
    QTest::newRow("the later entries are exactly one block")
        << "delete" << seven << 2 << 4 << entries({0, 1, 3, 4, 5, 6});
    // Five entries follow index 1: a block of four and a block of one.
    QTest::newRow("one entry more than a block")
        << "delete" << seven << 1 << 4 << entries({0, 2, 3, 4, 5, 6});
    QTest::newRow("three blocks, the last one short")
        << "delete" << seven << 0 << 2 << entries({1, 2, 3, 4, 5, 6});
    QTest::newRow("blocks and a partial tail")
        << "delete" << seven + "zz" << 0 << 4 << entries({1, 2, 3, 4, 5, 6});
    // Insert puts entry 9 at the index; the later entries move one place
    // towards the end, the last one first on its own, then in blocks.
    QTest::newRow("insert at the front") << "insert" << three << 0 << b << entries({9, 0, 1, 2});
    QTest::newRow("insert in the middle") << "insert" << three << 1 << b << entries({0, 9, 1, 2});
    // Insert takes one index more than delete: at size it is an append, and nothing has to move.
    QTest::newRow("insert at the end") << "insert" << three << 3 << b << entries({0, 1, 2, 9});
    QTest::newRow("insert at -1 changes nothing") << "insert" << three << -1 << b << three;
    QTest::newRow("insert past the end changes nothing") << "insert" << three << 4 << b << three;
    QTest::newRow("insert into an empty vault") << "insert" << QByteArray() << 0 << b << e(9);
    QTest::newRow("insert at 1 of an empty vault changes nothing")
        << "insert" << QByteArray() << 1 << b << QByteArray();
    // Entry 1 moves to byte 330, over the stray bytes, and ends at 495, so no tail is left to cut.
    QTest::newRow("insert over a partial tail")
        << "insert" << entries({0, 1}) + "zz" << 0 << b << entries({9, 0, 1});
    QTest::newRow("insert at the end over a partial tail")
        << "insert" << entries({0, 1}) + "zz" << 2 << b << entries({0, 1, 9});
    QTest::newRow("insert, one entry a block")
        << "insert" << three << 0 << 1 << entries({9, 0, 1, 2});
    QTest::newRow("insert, blocks of two")
        << "insert" << seven << 0 << 2 << entries({9, 0, 1, 2, 3, 4, 5, 6});
    // Entries 2 to 6 move: entry 6 on its own, then the other four as one full block.
    QTest::newRow("insert, exactly one block after the last entry")
        << "insert" << seven << 2 << 4 << entries({0, 1, 9, 2, 3, 4, 5, 6});
    // Six entries move: the last on its own, then five, which is one more than a block of four
    // takes.
    QTest::newRow("insert, one entry more than a block after the last")
        << "insert" << seven << 1 << 4 << entries({0, 9, 1, 2, 3, 4, 5, 6});
    QTest::newRow("insert, a block larger than the file")
        << "insert" << seven << 3 << b << entries({0, 1, 2, 9, 3, 4, 5, 6});
}

void TestVault::deleteAndInsertMoveLaterEntries()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, before);
    QFETCH(int, index);
    QFETCH(int, block);
    QFETCH(QByteArray, after);
    open(before);
    // Whatever is not "delete" is taken as an insert of entry 9, which no starting file here
    // contains, so its place in the result is unmistakable.
    if (command == "delete")
        vault::DeleteLockbox(*file_, index, block);
    else
        vault::InsertLockbox(*file_, index, recordOf(row(9)), block);
    QCOMPARE(data_->readVault(), after);
}

void TestVault::deleteThenInsertGivesTheFileBack_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("block");
    const int b = int(vault::BlockRecords);
    QTest::newRow("the first of seven, one entry a block") << 7 << 0 << 1;
    QTest::newRow("the first of seven, blocks of two") << 7 << 0 << 2;
    QTest::newRow("the middle of seven, blocks of two") << 7 << 3 << 2;
    QTest::newRow("the last of seven, blocks of two") << 7 << 6 << 2;
    QTest::newRow("the second of seven, blocks of three") << 7 << 1 << 3;
    QTest::newRow("the only entry") << 1 << 0 << b;
    // At most 397 entries of 165 bytes fit into 64 KiB, so the 999 later entries need several
    // blocks and the full-size path is run more than once.
    QTest::newRow("the first of 1000, blocks of 64 KiB") << 1000 << 0 << b;
    QTest::newRow("entry 200 of 1000, the last block short") << 1000 << 200 << b;
}

// The undo of a delete: the entry read before it goes, put back where it
// was.
void TestVault::deleteThenInsertGivesTheFileBack()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(int, block);
    const QByteArray before = firstEntries(count);
    open(before);
    vault::Records records;
    vault::ShowLockbox(*file_, records);
    // A copy taken before the delete; afterwards the file no longer has this entry anywhere.
    const TLockboxRecord deleted = records[std::size_t(index)];
    vault::DeleteLockbox(*file_, index, block);
    // Checked between the two steps, because a delete that failed to cut the file could be hidden
    // by the insert that follows.
    QCOMPARE(data_->readVault().size(), (count - 1) * vault::RecordSize);
    vault::InsertLockbox(*file_, index, deleted, block);
    QVERIFY2(data_->readVault() == before, "the file differs from the one before the delete");
}

void TestVault::deletingTheLastEntryOnlyTruncates()
{
    open(entries({0, 1, 2}));
    // With no failure set it just records the operations. It is made after the opening, so what
    // the opening did is not in the list.
    FaultInjector faults;
    vault::DeleteLockbox(*file_, 2);
    QVERIFY2(!faults.ops().contains(fs::FileOp::Write) && !faults.ops().contains(fs::FileOp::Read),
             "deleting the last entry moved records");
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::loadStopsPartWay_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("cutTo"); // bytes the file is cut to before the second read, or -1
    QTest::addColumn<int>("err");   // errno of the second read, or 0
    QTest::addColumn<int>("loaded");
    QTest::addColumn<QString>("failure");
    // Another program may cut the shared file while it loads; the whole
    // entries read so far stay.
    QTest::newRow("cut after the first entry, one entry a block")
        << 1 << 165 << 0 << 1 << "Read beyond end of file.";
    QTest::newRow("cut at the end of the first block")
        << 2 << 330 << 0 << 2 << "Read beyond end of file.";
    // The file is cut to 577 bytes. The second block wants entries 2 and 3 from byte 330 on, where
    // 247 bytes are left: entry 2 whole and 82 bytes of entry 3. So three entries count as loaded
    // and the error is still reported.
    QTest::newRow("cut inside the second block's second entry")
        << 2 << 3 * 165 + 82 << 0 << 3 << "Read beyond end of file.";
    // A failing disk: the entries of the blocks before stay.
    QTest::newRow("the second block fails") << 2 << -1 << EIO << 2 << "I/O error 5.";
    QTest::newRow("the second entry fails, one entry a block")
        << 1 << -1 << EIO << 1 << "I/O error 5.";
}

void TestVault::loadStopsPartWay()
{
    QFETCH(int, block);
    QFETCH(int, cutTo);
    QFETCH(int, err);
    QFETCH(int, loaded);
    QFETCH(QString, failure);
    const QByteArray five = entries({0, 1, 2, 3, 4});
    open(five);
    // Owned by the test and not by the failing call, so the entries loaded before the error can
    // still be looked at.
    vault::Records records;
    kit::Outcome got;
    {
        const QByteArray path = QFile::encodeName(data_->vaultPath());
        // For a cut the file is shortened by path, past the vault's own file layer, and 0 is
        // returned so that the real read meets the shorter file. With cutTo at -1 the file stays
        // as it is and the read fails with err.
        const BeforeNthRead second(2, [&] {
            if (cutTo >= 0)
                ::truncate(path.constData(), cutTo);
            return err;
        });
        got = kit::Run([&] { vault::ShowLockbox(*file_, records, block); });
    }
    QVERIFY2(got.text == failure, qPrintable(kit::Describe(got)));
    QCOMPARE(bytesOf(records), five.left(loaded * vault::RecordSize));
}

void TestVault::failedWritesAndCuts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("count"); // entries in the vault, 0 to count - 1
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("block");
    // Counted from 1, starting with the first operation after the vault has been opened.
    QTest::addColumn<int>("failingOp");
    QTest::addColumn<QByteArray>("after");
    // Operations reaching the system, in order. Append: size, write, flush.
    // Overwrite: write, flush. Delete of entry 0 of three, one entry a block:
    // size, read 1, write 0, read 2, write 1, size, truncate, flush.
    QTest::newRow("append") << "append" << 3 << 0 << 1 << 2 << entries({0, 1, 2});
    // Operation 1 is the write itself, so entry 1 is still the old one.
    QTest::newRow("overwrite") << "overwrite" << 3 << 1 << 1 << 1 << entries({0, 1, 2});
    QTest::newRow("delete, first move") << "delete" << 3 << 0 << 1 << 3 << entries({0, 1, 2});
    // Operation 5 is the second write. Entry 1 already lies at place 0 and its old copy at place 1
    // is not yet overwritten, hence 1, 1, 2: entry 0 is gone as asked and no other entry is lost.
    QTest::newRow("delete, second move leaves a duplicate")
        << "delete" << 3 << 0 << 1 << 5 << entries({1, 1, 2});
    // Both moves are done and only the truncate fails, so entry 2 stands at its new place and at
    // its old one.
    QTest::newRow("delete, the cut leaves the old last entry")
        << "delete" << 3 << 0 << 1 << 7 << entries({1, 2, 2});
    // A failed flush leaves the change in the file, not known to be on the disk.
    QTest::newRow("append, the flush") << "append" << 3 << 0 << 1 << 3 << entries({0, 1, 2, 9});
    QTest::newRow("overwrite, the flush") << "overwrite" << 3 << 1 << 1 << 2 << entries({0, 9, 2});
    QTest::newRow("delete, the flush") << "delete" << 3 << 0 << 1 << 8 << entries({1, 2});
    // Delete of entry 0 of five, blocks of two: size, read 1-2, write 0-1,
    // read 3-4, write 2-3, size, truncate, flush.
    const int b = int(vault::BlockRecords);
    QTest::newRow("delete in blocks, the first block's write")
        << "delete" << 5 << 0 << 2 << 3 << entries({0, 1, 2, 3, 4});
    // The first block has put entries 1 and 2 at places 0 and 1. Place 2 still holds entry 2,
    // which gives 1, 2, 2, 3, 4. The next row fails at the write after this read and finds the
    // same file, since a read changes nothing.
    QTest::newRow("delete in blocks, the second block's read")
        << "delete" << 5 << 0 << 2 << 4 << entries({1, 2, 2, 3, 4});
    QTest::newRow("delete in blocks, the second block's write")
        << "delete" << 5 << 0 << 2 << 5 << entries({1, 2, 2, 3, 4});
    // Entries 1 to 4 are in places 0 to 3, and the fifth place still holds the old entry 4.
    QTest::newRow("delete in blocks, the cut")
        << "delete" << 5 << 0 << 2 << 7 << entries({1, 2, 3, 4, 4});
    // All later entries in one block: size, read 1-2, write 0-1, size, truncate, flush.
    QTest::newRow("delete in one block, its write")
        << "delete" << 3 << 0 << b << 3 << entries({0, 1, 2});
    QTest::newRow("delete in one block, the cut")
        << "delete" << 3 << 0 << b << 5 << entries({1, 2, 2});

    // Insert of entry 9, every operation in turn: the file keeps every entry
    // in order, at most one of them twice, until the last write puts entry 9
    // in; after that only the flush is left.
    struct Op {
        // The operation that fails. The bytes in after are therefore what the operations before it
        // have left, without its own effect.
        const char *name;
        QByteArray after;
    };
    const auto insertRows = [](const char *what, int count, int index, int block,
                               const QList<Op> &ops) {
        // The place in the list is the operation's number, n + 1 as failures count from 1. A list
        // has to name every operation in order; one left out would shift the rows behind it.
        for (int n = 0; n < ops.size(); ++n)
            QTest::addRow("insert %s, %s", what, ops[n].name)
                << "insert" << count << index << block << n + 1 << ops[n].after;
    };
    // The moves run from the end to the front. Going forward, entry 0 written to place 1 would
    // destroy entry 1 before it was read. Here each write lands on a place whose entry has already
    // been copied on, or past the end.
    insertRows("at 0 of three, one entry a block", 3, 0, 1,
               {{"the size", entries({0, 1, 2})},
                {"reading entry 2", entries({0, 1, 2})},
                {"writing it one place on", entries({0, 1, 2})},
                {"reading entry 1", entries({0, 1, 2, 2})},
                {"writing it one place on", entries({0, 1, 2, 2})},
                {"reading entry 0", entries({0, 1, 1, 2})},
                {"writing it one place on", entries({0, 1, 1, 2})},
                {"writing the new entry", entries({0, 0, 1, 2})},
                {"the flush", entries({9, 0, 1, 2})}});
    // Entry 4 goes alone to place 5 and makes the file longer. After that the blocks 2-3 and 0-1
    // are written inside the file's new size.
    insertRows("at 0 of five, blocks of two", 5, 0, 2,
               {{"the size", entries({0, 1, 2, 3, 4})},
                {"reading the last entry", entries({0, 1, 2, 3, 4})},
                {"writing it one place on, the file growing", entries({0, 1, 2, 3, 4})},
                {"reading entries 2 and 3", entries({0, 1, 2, 3, 4, 4})},
                {"writing them one place on", entries({0, 1, 2, 3, 4, 4})},
                {"reading entries 0 and 1", entries({0, 1, 2, 2, 3, 4})},
                {"writing them one place on", entries({0, 1, 2, 2, 3, 4})},
                {"writing the new entry", entries({0, 0, 1, 2, 3, 4})},
                {"the flush", entries({9, 0, 1, 2, 3, 4})}});
    insertRows("at 0 of five in one block", 5, 0, b,
               {{"the size", entries({0, 1, 2, 3, 4})},
                {"reading the last entry", entries({0, 1, 2, 3, 4})},
                {"writing it one place on, the file growing", entries({0, 1, 2, 3, 4})},
                {"reading entries 0 to 3", entries({0, 1, 2, 3, 4, 4})},
                {"writing them one place on", entries({0, 1, 2, 3, 4, 4})},
                {"writing the new entry", entries({0, 0, 1, 2, 3, 4})},
                {"the flush", entries({9, 0, 1, 2, 3, 4})}});
    // Nothing lies behind the index, so no entry is read or moved and three operations are left.
    insertRows("at the end of three", 3, 3, b,
               {{"the size", entries({0, 1, 2})},
                {"writing the new entry", entries({0, 1, 2})},
                {"the flush", entries({0, 1, 2, 9})}});
}

// Each row fails once with a full disk and once with a failing one.
void TestVault::failedWritesAndCuts()
{
    QFETCH(QString, command);
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(int, block);
    QFETCH(int, failingOp);
    QFETCH(QByteArray, after);
    for (const int err : {ENOSPC, EIO}) {
        // Written again for each errno, because the first round may have left a changed vault.
        data_->writeVault(firstEntries(count));
        LockboxRecordFile file;
        vault::OpenOrCreate(file, data_->vaultPath());
        // Made after the opening, so that operation 1 is the first one of the command under test.
        FaultInjector faults;
        faults.failNth(failingOp, err);
        const auto got = kit::Run([&] {
            if (command == "append")
                vault::Append(file, recordOf(row(9)));
            else if (command == "overwrite")
                vault::Overwrite(file, index, recordOf(row(9)));
            else if (command == "delete")
                vault::DeleteLockbox(file, index, block);
            else
                vault::InsertLockbox(file, index, recordOf(row(9)), block);
        });
        // The expected code and text come from the same errno mapping the file layer reports with,
        // so the table needs no column for them.
        const EInOutError want = EInOutError::FromErrno(err);
        QVERIFY2(got.code == want.ErrorCode() && got.text == want.DisplayText(),
                 qPrintable(kit::Describe(got)));
        QCOMPARE(data_->readVault(), after);
    }
}

void TestVault::killedPartWay_data()
{
    // One table for both tests: a row added for failures is also run as a kill, and the expected
    // bytes have to hold for both.
    failedWritesAndCuts_data();
}

// The program ended at the same points: a kill leaves what a failure leaves,
// with no clean-up on the way out to help it.
void TestVault::killedPartWay()
{
    QFETCH(QString, command);
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(int, block);
    QFETCH(int, failingOp);
    QFETCH(QByteArray, after);
    data_->writeVault(firstEntries(count));
    QProcess probe;
    // The command runs in a process of its own, as this one has to survive the kill. Entry 9 goes
    // along as hex, because its raw bytes are not plain text for an argument.
    probe.start(LOCKBOX_VAULT_PROBE,
                {command, data_->vaultPath(), QString::number(index), QString::number(block),
                 QString::number(failingOp), QString::fromLatin1(e(9).toHex())});
    QVERIFY2(probe.waitForFinished(30000), "the probe did not end");
    // Ending by a signal is part of the test. A normal exit would mean the chosen operation was
    // never reached, and the file check below would then prove nothing about a kill.
    QVERIFY2(probe.exitStatus() == QProcess::CrashExit,
             "the probe was not killed: " + probe.readAllStandardOutput() +
                 probe.readAllStandardError());
    QCOMPARE(data_->readVault(), after);
}

void TestVault::insertIntoAFileThatCannotGrow_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("block");
    const int b = int(vault::BlockRecords);
    QTest::newRow("at 0, one entry a block") << 0 << 1;
    QTest::newRow("at 0, blocks of two") << 0 << 2;
    QTest::newRow("at 0, one block") << 0 << b;
    QTest::newRow("in the middle, blocks of two") << 2 << 2;
    QTest::newRow("at the end") << 5 << b;
}

// A full disk cuts a write short where the file grows: the system writes
// what fits below the limit and fails the rest. The limit on the file's size
// does the same in earnest. Only one record goes past the end, moved on its
// own: a block of several cut short there would lose the record it had
// already written over.
void TestVault::insertIntoAFileThatCannotGrow()
{
    QFETCH(int, index);
    QFETCH(int, block);
    const QByteArray five = firstEntries(5);
    open(five);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a write goes past the limit. Ignored, the write
    // fails with EFBIG instead and the vault code gets to handle it.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // The limit is the vault's present size, 5 * 165 = 825 bytes, so the first write past the end
    // has no room at all. Only the soft limit is lowered; an ordinary process may raise that again
    // up to the hard one.
    limit.rlim_cur = rlim_t(five.size());
    QVERIFY2(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "the file size limit could not be set");
    const auto got =
        kit::Run([&] { vault::InsertLockbox(*file_, index, recordOf(row(9)), block); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal are put back before the checks, because a failing check returns at once and
    // would leave both in force for the tests that follow.
    std::signal(SIGXFSZ, oldSignal);
    const EInOutError want = EInOutError::FromErrno(EFBIG);
    QVERIFY2(got.code == want.ErrorCode() && got.text == want.DisplayText(),
             qPrintable(kit::Describe(got)));
    // The write that makes the file grow is the first write of an insert, so when it fails no
    // entry has been moved yet.
    QCOMPARE(data_->readVault(), five);
}

void TestVault::changesEndWithAFlush_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("index");
    // Whether the command changes the file. One that is out of range, or only reads, must not cost
    // a flush.
    QTest::addColumn<bool>("flushes");
    QTest::newRow("append") << "append" << 0 << true;
    QTest::newRow("append three at once") << "append all" << 0 << true;
    QTest::newRow("overwrite") << "overwrite" << 1 << true;
    QTest::newRow("delete, moving entries") << "delete" << 0 << true;
    QTest::newRow("delete, only the cut") << "delete" << 2 << true;
    QTest::newRow("delete out of range changes nothing") << "delete" << 3 << false;
    QTest::newRow("insert at the front") << "insert" << 0 << true;
    QTest::newRow("insert at the end") << "insert" << 3 << true;
    QTest::newRow("insert at -1 changes nothing") << "insert" << -1 << false;
    QTest::newRow("insert past the end changes nothing") << "insert" << 4 << false;
    QTest::newRow("load reads only") << "load" << 0 << false;
}

void TestVault::changesEndWithAFlush()
{
    QFETCH(QString, command);
    QFETCH(int, index);
    QFETCH(bool, flushes);
    open(entries({0, 1, 2}));
    // Placed after the opening, so a flush made while opening would not be counted for the
    // command.
    FaultInjector faults;
    if (command == "append")
        vault::Append(*file_, recordOf(row(9)));
    else if (command == "append all")
        vault::AppendAll(*file_, std::vector<TLockboxRecord>{recordOf(row(7)), recordOf(row(8)),
                                                             recordOf(row(9))});
    else if (command == "overwrite")
        vault::Overwrite(*file_, index, recordOf(row(9)));
    else if (command == "delete")
        vault::DeleteLockbox(*file_, index);
    else if (command == "insert")
        vault::InsertLockbox(*file_, index, recordOf(row(9)));
    else
        load(*file_);
    const QList<fs::FileOp> ops = faults.ops();
    // One flush that is not last would leave later writes uncovered, so both the count and the
    // place are checked. last() is reached only when the count was 1, so the list is not empty
    // there.
    QVERIFY2(ops.count(fs::FileOp::Flush) == (flushes ? 1 : 0) &&
                 (!flushes || ops.last() == fs::FileOp::Flush),
             flushes ? "the change does not end with one flush" : "flushed without a change");
}

void TestVault::appendAllIsAllOrNothing_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("err");
    // The operations: size, seek's size, then a write per record, the flush.
    QTest::newRow("first write, disk full") << 2 << ENOSPC;
    QTest::newRow("third write, I/O error") << 4 << EIO;
    QTest::newRow("the flush") << 5 << EIO;
}

// A failure part way leaves the vault as it was before, and says so.
void TestVault::appendAllIsAllOrNothing()
{
    QFETCH(int, failing);
    QFETCH(int, err);
    open(entries({0, 1}));
    const std::vector<TLockboxRecord> added{recordOf(row(7)), recordOf(row(8)), recordOf(row(9))};
    // Starts as false, so a true below can only have come from AppendAll().
    bool restored = false;
    {
        FaultInjector faults;
        faults.failNth(failing, err);
        const kit::Outcome got = kit::Run([&] { vault::AppendAll(*file_, added, &restored); });
        QVERIFY2(got.code != 0, "a failed write was taken as done");
    }
    QVERIFY2(restored, "the vault was not cut back");
    QCOMPARE(data_->readVault(), entries({0, 1}));
    // The injector is gone with its block. The same file object is used again without being
    // reopened, and the new entries must follow directly after the two old ones, so the failed
    // attempt may not leave a wrong position behind.
    vault::AppendAll(*file_, added);
    QCOMPARE(data_->readVault(), entries({0, 1, 7, 8, 9}));
}

void TestVault::closedVault_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("load") << "load";
    QTest::newRow("append") << "append";
    QTest::newRow("overwrite") << "overwrite";
    QTest::newRow("delete") << "delete";
    QTest::newRow("insert") << "insert";
}

void TestVault::closedVault()
{
    QFETCH(QString, command);
    open(entries({0, 1}));
    // The object stays but has no open file. Each command has to report that before doing
    // anything, with the same code and text for all five.
    file_->Close();
    const auto got = kit::Run([&] {
        if (command == "load")
            load(*file_);
        else if (command == "append")
            vault::Append(*file_, recordOf(row(9)));
        else if (command == "overwrite")
            vault::Overwrite(*file_, 0, recordOf(row(9)));
        else if (command == "delete")
            vault::DeleteLockbox(*file_, 0);
        else
            vault::InsertLockbox(*file_, 0, recordOf(row(9)));
    });
    QVERIFY2(got.code == 103 && got.text == "I/O error 103.", qPrintable(kit::Describe(got)));
    // Read by path, not through the closed object, to show that the file kept its two entries.
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::createInAMissingFolder()
{
    // OpenOrCreate() creates the file but not the folders above it, so a missing folder is
    // reported to the caller.
    const auto got = kit::Run(
        [&] { vault::OpenOrCreate(*file_, data_->base() + QStringLiteral("/none/LockboxF.qxe")); });
    QVERIFY2(got.code == 3 && got.text == "Invalid filename.", qPrintable(kit::Describe(got)));
}

void TestVault::replaceFailingAtEachStep_data()
{
    QTest::addColumn<int>("failing"); // file operations from the new file's creation
    QTest::addColumn<bool>("replaced");
    const char *steps[] = {"creating the new file",      "writing its first piece",
                           "writing its second piece",   "flushing it",
                           "renaming it over the vault", "flushing the folder"};
    // Step 5 is the rename itself, and when it fails the old vault is still in place. So only a
    // failure at step 6 finds the new contents.
    for (int n = 1; n <= 6; ++n)
        QTest::newRow(steps[n - 1]) << n << (n == 6);
}

// Until the rename the vault and the descriptor open on it are as they were;
// from the rename on both are the new file, the folder's flush the only step
// left to fail. Nothing is left beside the vault either way.
void TestVault::replaceFailingAtEachStep()
{
    QFETCH(int, failing);
    QFETCH(bool, replaced);
    open(entries({0, 1, 2}));
    // The new contents are given as two pieces, which is why the steps have two writes. They are
    // written in the order passed: 0 and 2 from front, then 7 from back.
    const std::vector<TLockboxRecord> front{recordOf(row(0)), recordOf(row(2))};
    const std::vector<TLockboxRecord> back{recordOf(row(7))};
    FaultInjector faults;
    faults.failNth(failing, EIO);
    const auto got = kit::Run([&] { vault::Replace(*file_, data_->vaultPath(), {front, back}); });
    // Done with the injected failures before the load below reads through the same file layer.
    faults.reset();
    const EInOutError want = EInOutError::FromErrno(EIO);
    QVERIFY2(got.code == want.ErrorCode() && got.text == want.DisplayText(),
             qPrintable(kit::Describe(got)));
    QCOMPARE(data_->readVault(), replaced ? entries({0, 2, 7}) : entries({0, 1, 2}));
    // Read through file_, while the check above reads by path. Both must show the same entries; an
    // object still on the old file after the rename would show 0, 1, 2 here.
    QCOMPARE(load(*file_),
             replaced ? (Rows{row(0), row(2), row(7)}) : (Rows{row(0), row(1), row(2)}));
    QVERIFY2(!QFile::exists(vault::TempPathFor(data_->vaultPath())), "the new file stays");
}

// Another account that may write the folder plants a link where the new
// file goes: it is removed, never written through, and the vault is made
// private.
void TestVault::replaceNeverFollowsALinkAtItsTemporaryName()
{
    open(entries({0, 1}));
    const QString elsewhere = data_->base() + QStringLiteral("/elsewhere");
    kit::WriteBytes(elsewhere, "not yours");
    // The link sits at the very name Replace() uses for its new file. Opened as it stands, that
    // name would lead the writes into the other file.
    QVERIFY(QFile::link(elsewhere, vault::TempPathFor(data_->vaultPath())));
    const std::vector<TLockboxRecord> one{recordOf(row(5))};
    vault::Replace(*file_, data_->vaultPath(), {one});
    QCOMPARE(data_->readVault(), entries({5}));
    // Unchanged bytes here show that the link's target was neither emptied nor written.
    QCOMPARE(kit::ReadBytes(elsewhere), QByteArray("not yours"));
    QCOMPARE(kit::Mode(data_->vaultPath()), 0600);
    QCOMPARE(load(*file_), Rows{row(5)});
}

// A notebook that may only be read is not written anew behind its owner's
// back, though the folder would allow the rename.
void TestVault::replaceRefusesAVaultOpenForReadingOnly()
{
    data_->writeVault(entries({0, 1}));
    // Opened directly, because the access mode has to be given. A rename needs write permission on
    // the folder and not on the file, so the refusal has to come from how file_ was opened.
    file_->Open(data_->vaultPath(), UntypedRecordFile::Access::ReadOnly);
    const std::vector<TLockboxRecord> one{recordOf(row(5))};
    const auto got = kit::Run([&] { vault::Replace(*file_, data_->vaultPath(), {one}); });
    QVERIFY2(got.code == 5 && got.text == "File access denied.", qPrintable(kit::Describe(got)));
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

// What a program killed before its rename leaves beside the vault holds
// entries: the next opening removes it, and the vault is untouched.
void TestVault::openOrCreateRemovesAStaleTemporaryFile()
{
    data_->writeVault(entries({0, 1}));
    // Both files are written before the first opening, since that is what removes the stale one.
    // It holds one valid entry and the vault two, so the load below would show if the wrong file
    // had been taken.
    kit::WriteBytes(vault::TempPathFor(data_->vaultPath()), entries({0}));
    vault::OpenOrCreate(*file_, data_->vaultPath());
    QVERIFY2(!QFile::exists(vault::TempPathFor(data_->vaultPath())), "the stale file stays");
    QCOMPARE(load(*file_), (Rows{row(0), row(1)}));
}

// lockbox-cli run by root on a user's folder: the vault written anew is
// still the user's, who could not write it otherwise.
void TestVault::replaceKeepsTheOwner()
{
    if (::geteuid() != 0)
        QSKIP("only root may give a file to another account");
    open(entries({0, 1}));
    const uid_t nobody = 65534;
    // The vault changes hands after it has been opened. A file newly created by root belongs to
    // root, so Replace() has to pass the owner and the group on to the new one.
    QVERIFY(::chown(QFile::encodeName(data_->vaultPath()).constData(), nobody, nobody) == 0);
    const std::vector<TLockboxRecord> one{recordOf(row(5))};
    vault::Replace(*file_, data_->vaultPath(), {one});
    struct stat st {
    };
    // Looked up by path, so this is the file that stands there after the rename and not the one
    // opened before it.
    QVERIFY(::stat(QFile::encodeName(data_->vaultPath()).constData(), &st) == 0);
    QVERIFY2(st.st_uid == nobody && st.st_gid == nobody,
             qPrintable(QStringLiteral("owned by %1:%2").arg(st.st_uid).arg(st.st_gid)));
    QCOMPARE(data_->readVault(), entries({5}));
}

// A vault kept elsewhere through a symbolic link: the file it names is
// written anew in its own folder, and the link still names the notebook.
void TestVault::replaceWritesTheFileALinkNames()
{
    const QString elsewhere = data_->base() + QStringLiteral("/kept/LockboxF.qxe");
    QVERIFY(QDir().mkpath(data_->base() + QStringLiteral("/kept")));
    kit::WriteBytes(elsewhere, entries({0, 1}));
    // The link is made before the opening, so OpenOrCreate() finds a vault behind it instead of
    // creating a new one.
    QVERIFY(QFile::link(elsewhere, data_->vaultPath()));
    vault::OpenOrCreate(*file_, data_->vaultPath());
    const std::vector<TLockboxRecord> one{recordOf(row(5))};
    vault::Replace(*file_, data_->vaultPath(), {one});
    // A rename onto the link's own path would put a plain file in its place and leave the old
    // entries in the file it named.
    QVERIFY2(QFileInfo(data_->vaultPath()).isSymLink(), "the link was replaced");
    QCOMPARE(kit::ReadBytes(elsewhere), entries({5}));
    // The temporary name is derived from the real file, since a rename works only within one file
    // system and the link may lead to another.
    QVERIFY2(!QFile::exists(vault::TempPathFor(elsewhere)), "the new file stays");
    QCOMPARE(load(*file_), Rows{row(5)});
}

// This main() sets up a QCoreApplication, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
