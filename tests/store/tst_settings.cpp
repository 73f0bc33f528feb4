// The settings file: one 22-byte record, ShowHelp then the master password.
#include "StoreKit.h"
#include "platform/Cp936.h"
#include "store/Settings.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QTest>

#include <cerrno>

using fixture::Config;
using fixture::Gbk;

// Checks how the settings functions create, read, save and seal the one-record file, and how a
// typed password is compared with the stored one. Qt Test calls init() before and cleanup() after
// each test function and each data row, so a row starts with a new folder, an unopened file object
// and a default record. A slot ending in _data fills the table that its namesake reads with
// QFETCH. The usual path is to put bytes on disk, let OpenOrCreate fill record_, perhaps change it
// and Save, then compare the whole file.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newFileHoldsTheInitialRecord();
    void openReadsRecordZero_data();
    void openReadsRecordZero();
    void fileShorterThanARecord_data();
    void fileShorterThanARecord();
    void saveWritesRecordZero_data();
    void saveWritesRecordZero();
    void failures_data();
    void failures();
    void changesEndWithAFlush_data();
    void changesEndWithAFlush();
    void passwordMatches_data();
    void passwordMatches();
    void sealedRecordKeepsItsLayout_data();
    void sealedRecordKeepsItsLayout();
    void sealedRecordMatchesNoTypedText_data();
    void sealedRecordMatchesNoTypedText();
    void noCharacterBeginsTheSealedRecord();

private:
    // Declared before file_ and so destroyed after it: the folder outlives the file object that
    // works in it, even without cleanup().
    std::unique_ptr<TempDataDir> data_;
    std::unique_ptr<ConfigRecordFile> file_;
    // The settings in memory. OpenOrCreate fills it by reference and Save writes it out, so a test
    // changes a setting here and then has to save it.
    TConfigRecord record_;
};

// A failed check here makes Qt Test skip the test function for that row, so no test runs without
// its folder. mkpath also succeeds when the folder is already there.
void TestSettings::init()
{
    data_ = std::make_unique<TempDataDir>();
    QVERIFY2(data_->isValid(), "no temporary folder");
    QDir().mkpath(data_->dataDir());
    file_ = std::make_unique<ConfigRecordFile>();
    record_ = TConfigRecord{};
}

// The file object goes first, while the folder holding its file still exists.
void TestSettings::cleanup()
{
    file_.reset();
    data_.reset();
}

void TestSettings::newFileHoldsTheInitialRecord()
{
    // With this mask a file created with the usual 0666 would end up as 0644. The mode 0600
    // checked below can therefore only come from the code under test. The old mask is put back
    // before the first check, because a failing QCOMPARE leaves the function at once.
    const mode_t old = ::umask(022);
    settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    ::umask(old);
    // All 22 bytes in hex: 01 for ShowHelp, 06 for the length, the six digits in ASCII, then 28
    // zero digits for the 14 unused bytes; 1 + 1 + 6 + 14 = 22.
    QCOMPARE(data_->readConfig().toHex(), QByteArray("0106353830343137").append(28, '0'));
    QCOMPARE(kit::Mode(data_->configPath()), 0600);
    QCOMPARE(record_.ShowHelp, 1);
    QCOMPARE(record_.MasterPassword.Text(), QByteArray("580417"));
    // The position counts records and not bytes, so writing the one record leaves it at 1.
    QCOMPARE(file_->Position(), 1);
}

void TestSettings::openReadsRecordZero_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("showHelp");
    QTest::addColumn<QByteArray>("password");
    // The text fills all 20 bytes and the length byte then claims 255. Reading has to limit the
    // length to the capacity, or it would run past the end of the field.
    QByteArray damaged = Config(0, QByteArray(20, 'p'));
    damaged[1] = char(0xFF);
    QTest::newRow("help on") << Config(1, "580417") << 1 << QByteArray("580417");
    QTest::newRow("help off") << Config(0, "abc") << 0 << QByteArray("abc");
    QTest::newRow("byte 0 is 2") << Config(2, "abc") << 2 << QByteArray("abc");
    QTest::newRow("chinese password") << Config(0, Gbk("芝麻开门")) << 0 << Gbk("芝麻开门");
    QTest::newRow("20-byte password") << Config(0, QByteArray(20, 'p')) << 0 << QByteArray(20, 'p');
    // 22 + 30 = 52 bytes. Only the first record counts, and the rest is neither an error nor part
    // of the password.
    QTest::newRow("longer than 22 bytes")
        << Config(0, "abc") + QByteArray(30, 'z') << 0 << QByteArray("abc");
    QTest::newRow("damaged length byte reads as the capacity")
        << damaged << 0 << QByteArray(20, 'p');
}

void TestSettings::openReadsRecordZero()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, showHelp);
    QFETCH(QByteArray, password);
    data_->writeConfig(bytes);
    settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    QCOMPARE(int(record_.ShowHelp), showHelp);
    QCOMPARE(record_.MasterPassword.Text(), password);
    // Opening an existing file must write nothing: a damaged length byte and surplus bytes stay as
    // they were, and the initial password passed in is not used.
    QCOMPARE(data_->readConfig(), bytes);
}

void TestSettings::fileShorterThanARecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    // One byte short of a record, the longest file that must still be refused.
    QTest::newRow("21 bytes") << Config(0, "abc").left(21);
}

void TestSettings::fileShorterThanARecord()
{
    QFETCH(QByteArray, bytes);
    data_->writeConfig(bytes);
    // Run hands the error back as a code and a text, so the test goes on and can check that the
    // short file was not replaced by a new record.
    const auto got =
        kit::Run([&] { settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417"); });
    QVERIFY2(got.code == 100 && got.text == "Read beyond end of file.",
             qPrintable(kit::Describe(got)));
    QCOMPARE(data_->readConfig(), bytes);
}

void TestSettings::saveWritesRecordZero_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("showHelp");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("after");
    const QByteArray initial = Config(1, "580417");
    QTest::newRow("help cleared") << initial << 0 << QByteArray("580417") << Config(0, "580417");
    QTest::newRow("new chinese password")
        << initial << 1 << Gbk("新密码") << Config(1, Gbk("新密码"));
    QTest::newRow("20-byte password stored whole")
        << initial << 0 << QByteArray(20, 'p') << Config(0, QByteArray(20, 'p'));
    // 25 bytes are assigned and 20 stored. The length byte is part of the comparison, so it has to
    // say 20 as well.
    QTest::newRow("longer password cut to 20 bytes")
        << initial << 0 << QByteArray(25, 'p') << Config(0, QByteArray(20, 'p'));
    QTest::newRow("other values of ShowHelp are written back")
        << Config(2, "abc") << 2 << QByteArray("abc") << Config(2, "abc");
    // The password also gets shorter here, from six bytes to two. The whole record is compared,
    // including the bytes behind the new text.
    QTest::newRow("bytes after record 0 are left alone")
        << initial + "tail" << 0 << QByteArray("xy") << Config(0, "xy") + "tail";
}

// The file is opened first because Save needs an open file. Opening also overwrites record_, so
// the new values must be set after it.
void TestSettings::saveWritesRecordZero()
{
    QFETCH(QByteArray, before);
    QFETCH(int, showHelp);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, after);
    data_->writeConfig(before);
    settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    record_.ShowHelp = std::uint8_t(showHelp);
    record_.MasterPassword.Assign(password);
    settings::Save(*file_, record_);
    QCOMPARE(data_->readConfig().toHex(), after.toHex());
}

// failingOp counts from the start of OpenOrCreate, beginning at 1, so the write of a save is
// number 3, after the open and the read. 0 injects no fault. In the last column "<unreadable>" is
// the result expected when there is no file.
void TestSettings::failures_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("failingOp");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("after");
    // Operations reaching the system: create, write, flush; or open, read,
    // then write, flush for a save.
    QTest::newRow("creating the file, no file left")
        << "create" << 1 << 101 << QByteArray("<unreadable>");
    // A half-made file would fail every later start; none is left.
    QTest::newRow("writing the new record, no file left")
        << "create" << 2 << 101 << QByteArray("<unreadable>");
    // So would one that a power cut may yet take away.
    QTest::newRow("flushing the new record, no file left")
        << "create" << 3 << 101 << QByteArray("<unreadable>");
    QTest::newRow("opening the file") << "open" << 1 << 101 << Config(1, "580417");
    QTest::newRow("reading the record") << "open" << 2 << 101 << Config(1, "580417");
    QTest::newRow("saving") << "save" << 3 << 101 << Config(1, "580417");
    // The record was written, but is not known to be on the disk.
    QTest::newRow("flushing the save") << "save" << 4 << 101 << Config(0, "580417");
    // Needs no injected fault: the closed file object is itself the error, with its own code 103.
    QTest::newRow("save after close") << "save closed" << 0 << 103 << Config(1, "580417");
}

void TestSettings::failures()
{
    QFETCH(QString, step);
    QFETCH(int, failingOp);
    QFETCH(int, code);
    QFETCH(QByteArray, after);
    if (step != "create")
        data_->writeConfig(Config(1, "580417"));
    // Created after the fixture file is written, so that only the operations of the code under
    // test are counted.
    FaultInjector faults;
    if (failingOp)
        faults.failNth(failingOp, ENOSPC);
    const auto got = kit::Run([&] {
        settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
        if (step.startsWith("save")) {
            if (step == "save closed")
                file_->Close();
            // Makes the outcome visible in byte 0 of the file: it is still 1 when the write
            // failed, and 0 when the write got through and only the flush failed.
            record_.ShowHelp = 0;
            settings::Save(*file_, record_);
        }
    });
    QVERIFY2(got.code == code && got.text == io::WithFullStop(io::MessageForCode(code)),
             qPrintable(kit::Describe(got)));
    QCOMPARE(kit::ReadBytes(data_->configPath()), after);
}

void TestSettings::changesEndWithAFlush_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("flushes");
    QTest::newRow("creating the file") << "create" << true;
    QTest::newRow("opening reads only") << "open" << false;
    QTest::newRow("saving") << "save" << true;
}

void TestSettings::changesEndWithAFlush()
{
    QFETCH(QString, step);
    QFETCH(bool, flushes);
    if (step != "create")
        data_->writeConfig(Config(1, "580417"));
    // A save needs an open file, but the open must not be recorded. It therefore happens before
    // the injector exists, while for the other two steps opening is the thing measured.
    if (step == "save")
        settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    FaultInjector faults;
    if (step == "save")
        settings::Save(*file_, record_);
    else
        settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    const QList<fs::FileOp> ops = faults.ops();
    // One flush alone is not enough: it must also be the last operation, since a write after it
    // would not be covered by it.
    QVERIFY2(ops.count(fs::FileOp::Flush) == (flushes ? 1 : 0) &&
                 (!flushes || ops.last() == fs::FileOp::Flush),
             flushes ? "the change does not end with one flush" : "reading flushed");
}

// The rows follow one rule: the typed bytes must equal the stored ones, or the stored ones less a
// lone first byte at their end. Nothing else is forgiven, neither case nor spaces.
void TestSettings::passwordMatches_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("opens");
    // 密 is D3 DC in code page 936: "ab密" cut inside the character ends in D3.
    const QByteArray cut = QByteArray("abcdefghijklmnopqrs") + char(0xD3);
    QTest::newRow("same bytes") << QByteArray("580417") << QByteArray("580417") << true;
    QTest::newRow("case differs") << QByteArray("Secret") << QByteArray("secret") << false;
    QTest::newRow("trailing space is not trimmed")
        << QByteArray("580417") << QByteArray("580417 ") << false;
    QTest::newRow("empty against empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty stored, typed text") << QByteArray() << QByteArray("x") << false;
    QTest::newRow("typed empty, stored text") << QByteArray("x") << QByteArray() << false;
    // 19 letters and the lone D3 fill the 20 bytes of the field. D3 has no second byte, so it is
    // dropped and the 19 letters match.
    QTest::newRow("cut inside a character: the whole characters open")
        << cut << QByteArray("abcdefghijklmnopqrs") << true;
    QTest::newRow("cut inside a character: the stored bytes open") << cut << cut << true;
    QTest::newRow("cut inside a character: fewer characters do not")
        << cut << QByteArray("abcdefghijklmnopqr") << false;
    // The full text has 19 + 2 = 21 bytes and the field kept 20, so the text that was once typed
    // no longer equals what is stored.
    QTest::newRow("cut inside a character: the whole old text does not")
        << cut << (QByteArray("abcdefghijklmnopqrs") + Gbk("密")) << false;
    // D3 DC is a whole character: nothing is dropped from it.
    QTest::newRow("ends in a whole character")
        << (QByteArray("ab") + Gbk("密")) << (QByteArray("ab") + char(0xD3)) << false;
    // Only a first byte without its partner may be dropped. D3 DC is a complete pair, so "ab" is a
    // shorter password and not the same one cut.
    QTest::newRow("ends in a whole character, its first byte dropped")
        << (QByteArray("ab") + Gbk("密")) << QByteArray("ab") << false;
    // The trail byte of a pair can look like a first byte (D3 D3 is one character).
    QTest::newRow("trail byte that looks like a first byte")
        << (QByteArray("a") + char(0xD3) + char(0xD3)) << (QByteArray("a") + char(0xD3)) << false;
}

void TestSettings::passwordMatches()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, typed);
    QFETCH(bool, opens);
    QCOMPARE(settings::PasswordMatches(stored, typed), opens);
}

void TestSettings::sealedRecordKeepsItsLayout_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("showHelp");
    QTest::addColumn<QByteArray>("after");
    // The password field when sealed: length byte 20, then FE FF ten times. With the ShowHelp byte
    // in front this makes 1 + 1 + 20 = 22 bytes, so the record keeps its size.
    const QByteArray marker = QByteArray(1, char(20)) + QByteArray::fromHex("feff").repeated(10);
    QTest::newRow("help on, initial password")
        << Config(1, "580417") << 1 << QByteArray(1, char(1)) + marker;
    QTest::newRow("help off, chinese password")
        << Config(0, Gbk("芝麻开门")) << 0 << QByteArray(1, char(0)) + marker;
    QTest::newRow("other show-help value kept")
        << Config(7, QByteArray(20, 'p')) << 7 << QByteArray(1, char(7)) + marker;
    QTest::newRow("bytes after record 0 are left alone")
        << Config(1, "abc") + "tail" << 1 << QByteArray(1, char(1)) + marker + "tail";
}

void TestSettings::sealedRecordKeepsItsLayout()
{
    QFETCH(QByteArray, before);
    QFETCH(int, showHelp);
    QFETCH(QByteArray, after);
    data_->writeConfig(before);
    settings::OpenOrCreate(*file_, data_->configPath(), record_, "580417");
    // Checked on each row's own password, including one that fills all 20 bytes as the marker
    // does, so a full field alone must not count as sealed.
    QVERIFY2(!settings::IsMarkedSealed(record_), "a plain record reads as sealed");
    settings::MarkSealed(record_);
    settings::Save(*file_, record_);
    QCOMPARE(data_->readConfig().toHex(), after.toHex());

    // A second file object and an empty record, so the mark and ShowHelp must come from the disk
    // and not from record_, which was marked in memory.
    ConfigRecordFile again;
    TConfigRecord read;
    settings::OpenOrCreate(again, data_->configPath(), read, "580417");
    QVERIFY2(settings::IsMarkedSealed(read), "the written record does not read as sealed");
    QCOMPARE(int(read.ShowHelp), showHelp);
}

void TestSettings::sealedRecordMatchesNoTypedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("the initial password") << QStringLiteral("580417");
    QTest::newRow("y with diaeresis, 0xFF in Latin-1") << QStringLiteral("ÿ");
    QTest::newRow("twenty of them") << QStringLiteral("ÿ").repeated(20);
    QTest::newRow("replacement characters") << QString(20, QChar(0xFFFD));
    QTest::newRow("private use U+F8F5") << QString(20, QChar(0xF8F5));
    // What the marker's bytes decode to, typed back.
    QTest::newRow("the marker decoded") << cp936::Decode(QByteArray::fromHex("feff").repeated(10));
    QTest::newRow("the marker's bytes as Latin-1")
        << QString::fromLatin1(QByteArray::fromHex("feff").repeated(10));
    QTest::newRow("ten characters of the top row")
        << QString::fromUtf8(QByteArray::fromHex("efbfa5").repeated(10));
}

// An older copy of the program pointed at a sealed notebook checks the typed
// password against config.ini as it always did.
void TestSettings::sealedRecordMatchesNoTypedText()
{
    QFETCH(QString, typed);
    TConfigRecord record;
    // Starts from a real password: if marking left it in place, the row that types the initial
    // password would match and fail the test.
    record.MasterPassword.Assign("580417");
    settings::MarkSealed(record);
    // Encode gives no value for text that code page 936 cannot hold. Such text never gets as far
    // as a comparison, so the row passes.
    const std::optional<QByteArray> bytes = cp936::Encode(typed);
    QVERIFY2(!bytes || !settings::PasswordMatches(record.MasterPassword.Text(), *bytes),
             qPrintable(QStringLiteral("%1 opens a sealed notebook's settings").arg(typed)));
}

// The marker is safe for any text, not only the rows above: code page 936
// encodes each character on its own, so the bytes of a text that matched
// would begin with the bytes of its first character that has any (U+FEFF
// has none). No character's bytes begin the marker (nor the marker less a
// lone first byte at its end, which the check also accepts).
void TestSettings::noCharacterBeginsTheSealedRecord()
{
    TConfigRecord record;
    settings::MarkSealed(record);
    const QByteArray marker = record.MasterPassword.Text();
    const QByteArray whole = WithoutLoneLeadByte(marker);
    QCOMPARE(marker.size(), 20);
    // Counts the characters really compared. If Encode refused everything, the loop would check
    // nothing and the test would pass without having shown anything.
    int encodable = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are halves of UTF-16 pairs and not characters, so they are left out of the
        // walk through all code points.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::optional<QByteArray> bytes = cp936::Encode(QString::fromUcs4(&c, 1));
        // Empty bytes must be skipped as well, because every byte array starts with an empty one
        // and the check below would fail.
        if (!bytes || bytes->isEmpty())
            continue;
        ++encodable;
        QVERIFY2(!marker.startsWith(*bytes) && !whole.startsWith(*bytes),
                 qPrintable(QStringLiteral("U+%1 encodes to %2")
                                .arg(uint(c), 4, 16, QLatin1Char('0'))
                                .arg(QString::fromLatin1(bytes->toHex(' ')))));
    }
    // The code page's characters were all there to be tried.
    QVERIFY2(encodable > 20000, qPrintable(QString::number(encodable)));
}

// Supplies main() with a QCoreApplication, so the tests need no display. The moc include has to
// follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
