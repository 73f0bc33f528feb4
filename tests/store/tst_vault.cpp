// The vault file: 165-byte entries back to back, loaded, appended,
// overwritten and deleted as the entry list asks.
#include "StoreKit.h"
#include "platform/Cp936.h"
#include "store/Vault.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QTest>

#include <cerrno>

using fixture::Entry;
using fixture::Gbk;
using Rows = QList<QStringList>;

namespace
{
// Entry k of a fixture vault, with Chinese in it.
QByteArray e(int k)
{
    const QByteArray n = QByteArray::number(k);
    return Entry(Gbk("网站") + n, "https://site" + n + ".cn", "user" + n, "pw" + n,
                 Gbk("备注") + n);
}

QStringList row(int k)
{
    const QString n = QString::number(k);
    return {QStringLiteral("网站") + n, QStringLiteral("https://site%1.cn").arg(n),
            QStringLiteral("user") + n, QStringLiteral("pw") + n, QStringLiteral("备注") + n};
}

QByteArray entries(std::initializer_list<int> ks)
{
    QByteArray out;
    for (int k : ks)
        out += e(k);
    return out;
}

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

// Loads every entry as the list shows it.
Rows load(LockboxRecordFile &file)
{
    Rows rows;
    vault::ShowLockbox(file, [&](const TLockboxRecord &r) {
        rows.append({cp936::Decode(r.Website.Text()), cp936::Decode(r.Address.Text()),
                     cp936::Decode(r.UserName.Text()), cp936::Decode(r.Password.Text()),
                     cp936::Decode(r.Remark.Text())});
    });
    return rows;
}
} // namespace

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
    void appendGoesAtTheEnd_data();
    void appendGoesAtTheEnd();
    void appendAfterEditGoesAtTheEnd();
    void deleteMovesLaterEntriesUp_data();
    void deleteMovesLaterEntriesUp();
    void deletingTheLastEntryOnlyTruncates();
    void loadStopsWhenTheFileShrinks();
    void failedWritesAndCuts_data();
    void failedWritesAndCuts();
    void changesEndWithAFlush_data();
    void changesEndWithAFlush();
    void closedVault_data();
    void closedVault();
    void createInAMissingFolder();

private:
    void open(const QByteArray &bytes);

    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<LockboxRecordFile> file_;
};

void TestVault::init()
{
    data_ = std::make_unique<TempDataDir>();
    QVERIFY2(data_->isValid(), "no temporary folder");
    QDir().mkpath(data_->dataDir());
    file_ = std::make_unique<LockboxRecordFile>();
}

void TestVault::cleanup()
{
    file_.reset();
    data_.reset();
}

void TestVault::open(const QByteArray &bytes)
{
    data_->writeVault(bytes);
    vault::OpenOrCreate(*file_, data_->vaultPath());
}

void TestVault::openOrCreateMakesAnEmptyVault()
{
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
    QCOMPARE(file_->Position(), 0);
    QCOMPARE(load(*file_), (Rows{row(0), row(1)}));
    QCOMPARE(file_->Position(), 2);
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::appendWritesTheLayout_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QByteArray>("bytes");
    const QString zhong = QStringLiteral("中");
    QTest::newRow("ascii") << QStringList{"QQ", "https://mail.qq.com", "bob", "s3cret", "x"}
                           << Entry("QQ", "https://mail.qq.com", "bob", "s3cret", "x");
    QTest::newRow("chinese") << QStringList{"网易邮箱", "mail.163.com", "张三", "密码", "常用"}
                             << Entry(Gbk("网易邮箱"), "mail.163.com", Gbk("张三"), Gbk("密码"),
                                      Gbk("常用"));
    QTest::newRow("empty fields") << QStringList{"", "", "", "", ""} << Entry("", "", "", "", "");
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
    vault::OpenOrCreate(again, data_->vaultPath());
    const auto field = [&](int offset) {
        return cp936::Decode(bytes.mid(offset + 1, quint8(bytes[offset])));
    };
    QCOMPARE(load(again), (Rows{{field(0), field(21), field(72), field(93), field(114)}}));
}

void TestVault::loadReadsWholeEntries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QByteArray padded = e(0);
    padded.replace(1 + 5, 15, QByteArray(15, 'x')); // after the 5 bytes of "网站0"
    QByteArray damaged = Entry(QByteArray(20, 'w'), "", "", "", "");
    damaged[0] = char(0xFF);
    QTest::newRow("empty file") << QByteArray() << Rows{};
    QTest::newRow("three entries") << entries({0, 1, 2}) << Rows{row(0), row(1), row(2)};
    QTest::newRow("bytes after a text are ignored") << padded << Rows{row(0)};
    QTest::newRow("damaged length byte reads as the capacity")
        << damaged << Rows{{QString(20, 'w'), "", "", "", ""}};
    QTest::newRow("text ending in a lone lead byte, as older copies wrote")
        << Entry(QByteArray(19, 'w') + char(0xD6), "", "", "", Gbk("备注") + char(0xB1))
        << Rows{{QString(19, 'w'), "", "", "", QStringLiteral("备注")}};
    QTest::newRow("partial tail is not loaded") << entries({0, 1}) + "z" << Rows{row(0), row(1)};
    QTest::newRow("non-empty file shorter than an entry") << QByteArray(100, 'z') << Rows{};
}

void TestVault::loadReadsWholeEntries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    open(bytes);
    QCOMPARE(load(*file_), rows);
    QCOMPARE(file_->Position(), rows.size());
    QCOMPARE(data_->readVault(), bytes);
}

void TestVault::appendGoesAtTheEnd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("empty vault") << QByteArray() << e(9);
    QTest::newRow("after two entries") << entries({0, 1}) << entries({0, 1, 9});
    QTest::newRow("over a partial tail") << entries({0, 1}) + "zz" << entries({0, 1, 9});
    QTest::newRow("over a file shorter than an entry") << QByteArray(100, 'z') << e(9);
}

void TestVault::appendGoesAtTheEnd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    open(before);
    load(*file_);
    vault::Append(*file_, recordOf(row(9)));
    QCOMPARE(data_->readVault(), after);
}

void TestVault::appendAfterEditGoesAtTheEnd()
{
    open(entries({0, 1, 2}));
    load(*file_);
    vault::Overwrite(*file_, 0, recordOf(row(7)));
    QCOMPARE(data_->readVault(), entries({7, 1, 2}));
    vault::Append(*file_, recordOf(row(9)));
    QCOMPARE(data_->readVault(), entries({7, 1, 2, 9}));
}

void TestVault::deleteMovesLaterEntriesUp_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("after");
    const QByteArray three = entries({0, 1, 2});
    QTest::newRow("first of three") << three << 0 << entries({1, 2});
    QTest::newRow("middle of three") << three << 1 << entries({0, 2});
    QTest::newRow("last of three") << three << 2 << entries({0, 1});
    QTest::newRow("the only entry") << e(0) << 0 << QByteArray();
    QTest::newRow("partial tail goes with the last entry") << entries({0, 1}) + "zz" << 0 << e(1);
    QTest::newRow("index at size changes nothing") << three << 3 << three;
    QTest::newRow("negative index changes nothing") << three << -1 << three;
    QTest::newRow("empty vault") << QByteArray() << 0 << QByteArray();
    QTest::newRow("index of the partial tail changes nothing")
        << entries({0, 1}) + "zz" << 2 << entries({0, 1}) + "zz";
}

void TestVault::deleteMovesLaterEntriesUp()
{
    QFETCH(QByteArray, before);
    QFETCH(int, index);
    QFETCH(QByteArray, after);
    open(before);
    vault::DeleteLockbox(*file_, index);
    QCOMPARE(data_->readVault(), after);
}

void TestVault::deletingTheLastEntryOnlyTruncates()
{
    open(entries({0, 1, 2}));
    FaultInjector faults;
    vault::DeleteLockbox(*file_, 2);
    QVERIFY2(!faults.ops().contains(fs::FileOp::Write) && !faults.ops().contains(fs::FileOp::Read),
             "deleting the last entry moved records");
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::loadStopsWhenTheFileShrinks()
{
    // Another program may cut the shared file while it loads; the rows read
    // so far stay.
    open(entries({0, 1, 2}));
    Rows rows;
    const auto got = kit::Run([&] {
        vault::ShowLockbox(*file_, [&](const TLockboxRecord &r) {
            rows.append({cp936::Decode(r.Website.Text())});
            ::truncate(QFile::encodeName(data_->vaultPath()).constData(), 165);
        });
    });
    QVERIFY2(got.code == 100 && got.text == "Read beyond end of file.",
             qPrintable(kit::Describe(got)));
    QCOMPARE(rows, (Rows{{QStringLiteral("网站0")}}));
}

void TestVault::failedWritesAndCuts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("failingOp");
    QTest::addColumn<QByteArray>("after");
    // Operations reaching the system, in order. Append: size, write, flush.
    // Overwrite: write, flush. Delete of entry 0 of three: size, read 1,
    // write 0, read 2, write 1, size, truncate, flush.
    QTest::newRow("append") << "append" << 2 << entries({0, 1, 2});
    QTest::newRow("overwrite") << "overwrite" << 1 << entries({0, 1, 2});
    QTest::newRow("delete, first move") << "delete" << 3 << entries({0, 1, 2});
    QTest::newRow("delete, second move leaves a duplicate") << "delete" << 5 << entries({1, 1, 2});
    QTest::newRow("delete, the cut leaves the old last entry")
        << "delete" << 7 << entries({1, 2, 2});
    // A failed flush leaves the change in the file, not known to be on the disk.
    QTest::newRow("append, the flush") << "append" << 3 << entries({0, 1, 2, 9});
    QTest::newRow("overwrite, the flush") << "overwrite" << 2 << entries({0, 9, 2});
    QTest::newRow("delete, the flush") << "delete" << 8 << entries({1, 2});
}

void TestVault::failedWritesAndCuts()
{
    QFETCH(QString, command);
    QFETCH(int, failingOp);
    QFETCH(QByteArray, after);
    open(entries({0, 1, 2}));
    FaultInjector faults;
    faults.failNth(failingOp, ENOSPC);
    const auto got = kit::Run([&] {
        if (command == "append")
            vault::Append(*file_, recordOf(row(9)));
        else if (command == "overwrite")
            vault::Overwrite(*file_, 1, recordOf(row(9)));
        else
            vault::DeleteLockbox(*file_, 0);
    });
    QVERIFY2(got.code == 101 && got.text == "Disk full.", qPrintable(kit::Describe(got)));
    QCOMPARE(data_->readVault(), after);
}

void TestVault::changesEndWithAFlush_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("flushes");
    QTest::newRow("append") << "append" << 0 << true;
    QTest::newRow("overwrite") << "overwrite" << 1 << true;
    QTest::newRow("delete, moving entries") << "delete" << 0 << true;
    QTest::newRow("delete, only the cut") << "delete" << 2 << true;
    QTest::newRow("delete out of range changes nothing") << "delete" << 3 << false;
    QTest::newRow("load reads only") << "load" << 0 << false;
}

void TestVault::changesEndWithAFlush()
{
    QFETCH(QString, command);
    QFETCH(int, index);
    QFETCH(bool, flushes);
    open(entries({0, 1, 2}));
    FaultInjector faults;
    if (command == "append")
        vault::Append(*file_, recordOf(row(9)));
    else if (command == "overwrite")
        vault::Overwrite(*file_, index, recordOf(row(9)));
    else if (command == "delete")
        vault::DeleteLockbox(*file_, index);
    else
        load(*file_);
    const QList<fs::FileOp> ops = faults.ops();
    QVERIFY2(ops.count(fs::FileOp::Flush) == (flushes ? 1 : 0) &&
                 (!flushes || ops.last() == fs::FileOp::Flush),
             flushes ? "the change does not end with one flush" : "flushed without a change");
}

void TestVault::closedVault_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("load") << "load";
    QTest::newRow("append") << "append";
    QTest::newRow("overwrite") << "overwrite";
    QTest::newRow("delete") << "delete";
}

void TestVault::closedVault()
{
    QFETCH(QString, command);
    open(entries({0, 1}));
    file_->Close();
    const auto got = kit::Run([&] {
        if (command == "load")
            load(*file_);
        else if (command == "append")
            vault::Append(*file_, recordOf(row(9)));
        else if (command == "overwrite")
            vault::Overwrite(*file_, 0, recordOf(row(9)));
        else
            vault::DeleteLockbox(*file_, 0);
    });
    QVERIFY2(got.code == 103 && got.text == "I/O error 103.", qPrintable(kit::Describe(got)));
    QCOMPARE(data_->readVault(), entries({0, 1}));
}

void TestVault::createInAMissingFolder()
{
    const auto got = kit::Run(
        [&] { vault::OpenOrCreate(*file_, data_->base() + QStringLiteral("/none/LockboxF.qxe")); });
    QVERIFY2(got.code == 3 && got.text == "Invalid filename.", qPrintable(kit::Describe(got)));
}

QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
