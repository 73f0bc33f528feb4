// The sealed notebook: one file holding the vault's bytes, encrypted under a
// key derived from the master password, written whole.
#include "SealedKit.h"
#include "StoreKit.h"
#include "store/Sealed.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using sealed::Damage;
using sealed::Status;
using sealedkit::Records;
using sealedkit::Small;
using sealedkit::WithField;
namespace at = sealedkit::at;

// Status and Damage travel through the data tables as columns, and QTest::addColumn and QFETCH
// need a metatype for both. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(sealed::Status)
Q_DECLARE_METATYPE(sealed::Damage)

namespace
{
// Passwords are handed over as bytes, so the Chinese text is fixed to its GBK form here.
// wrongPassword cuts and extends these same bytes.
const QByteArray password = fixture::Gbk("芝麻开门 open sesame");

// The failure message for a check on an Opened: it names the status and the damage that came back,
// which a bare QVERIFY on a condition would not show.
QByteArray describe(const sealed::Opened &o)
{
    return sealedkit::StatusName(o.status, o.damage);
}

// Copies the payload out of its own buffer into a QByteArray, so that it can be compared with what
// was sealed.
QByteArray payloadOf(const sealed::Opened &o)
{
    return o.payload.view().toByteArray();
}
} // namespace

// Tests sealing and opening against real files. Qt Test runs each private slot, pairs it with the
// slot of the same name ending in _data, and wraps every row in init and cleanup, so no row sees
// another's file. Most tests seal a known payload, change the file, the password or a system call,
// then open it again and check status, payload and folder. Derivation runs in almost every row, so
// the small parameters keep the suite quick.
class TestSealed : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void everyWriteHasAFreshNonce();
    void wrongPassword_data();
    void wrongPassword();
    void resealTakesANewPasswordAndSalt();
    void headerByteFlipped_data();
    void headerByteFlipped();
    void payloadDamaged_data();
    void payloadDamaged();
    void headerOutsideTheLimits_data();
    void headerOutsideTheLimits();
    void workIsBounded_data();
    void workIsBounded();
    void otherParametersOpen_data();
    void otherParametersOpen();
    void sealRefusesWhatIsNotRecords();
    void failingStepOfTheWrite_data();
    void failingStepOfTheWrite();
    void failingStepOfTheRead_data();
    void failingStepOfTheRead();
    void killedWhileSealing();
    void keyIsKeptOutOfSwap();
    void calibrationMeetsTheMemoryFloor();

private:
    // The name is appended without a separator, so the slash between folder and file has to come
    // from the strings themselves.
    QString path() const { return data_->dataDir() + QLatin1String(sealed::FileName); }
    // The folder's names and every file's bytes: what "nothing written"
    // compares.
    QMap<QString, QByteArray> folder() const;
    // A file sealed under `password` with the small parameters.
    QByteArray sealedFile(const QByteArray &payload);

    // Null outside a running row: set by init, dropped by cleanup. The _data slots run before
    // init, so they cannot call path() or folder().
    std::unique_ptr<TempDataDir> data_;
};

void TestSealed::init()
{
    // A new folder for each row. Checks such as the one for a single file name count on starting
    // with nothing in it.
    data_ = std::make_unique<TempDataDir>();
    QVERIFY2(data_->isValid(), "no temporary folder");
    // The tests write straight into this folder, so it has to exist before the first seal.
    QDir().mkpath(data_->dataDir());
}

// Qt Test calls this after a failed row too, so a failure leaves no sealed file for the next row
// to find.
void TestSealed::cleanup()
{
    data_.reset();
}

QMap<QString, QByteArray> TestSealed::folder() const
{
    QMap<QString, QByteArray> files;
    const QDir dir(data_->dataDir());
    // Hidden files are listed as well, so a leftover whose name starts with a dot would still be
    // noticed. The map sorts by name, which makes two snapshots comparable whatever order the disk
    // lists them in.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, kit::ReadBytes(dir.filePath(name)));
    return files;
}

QByteArray TestSealed::sealedFile(const QByteArray &payload)
{
    // A new key on each call, always from the shared password, so the tests can open the result
    // with that password. The bytes are read back from disk, and callers damage that copy before
    // writing it over the file.
    sealed::Seal(path(), sealed::NewKey(password, Small), payload);
    return kit::ReadBytes(path());
}

void TestSealed::roundTrip_data()
{
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty notebook") << password << QByteArray();
    QTest::newRow("one entry") << password
                               << fixture::Entry(fixture::Gbk("网易邮箱"), "https://mail.163.com",
                                                 fixture::Gbk("张三"), "pw1", fixture::Gbk("常用"));
    QTest::newRow("a thousand entries") << password << Records(1000, 'x');
    QTest::newRow("initial-style digits") << QByteArray("580417") << Records(3, 'y');
    QTest::newRow("20-byte password") << QByteArray(20, 'p') << Records(3, 'z');
    QTest::newRow("empty password") << QByteArray() << Records(2, 'e');
    // The length is given because the constructor would otherwise stop at the zero byte and leave
    // a one-character password.
    QTest::newRow("password with a zero byte") << QByteArray("a\0b", 3) << Records(2, 'n');
}

void TestSealed::roundTrip()
{
    QFETCH(QByteArray, pass);
    QFETCH(QByteArray, payload);
    // Under this mask a file created with the usual 0666 would come out as 0644. Finding 0600
    // below therefore shows that sealing asks for the mode itself. The mask belongs to the whole
    // process, so it is put back before the checks.
    const mode_t old = ::umask(022);
    sealed::Seal(path(), sealed::NewKey(pass, Small), payload);
    ::umask(old);
    QCOMPARE(kit::Mode(path()), 0600);
    QCOMPARE(folder().keys(), QStringList{"LockboxF.sealed"});
    // A header of 128 bytes, a ciphertext as long as the payload, and a tag of 16. Three records
    // of 165 bytes give 128 + 495 + 16 = 639, and the empty notebook gives 144.
    QCOMPARE(kit::ReadBytes(path()).size(), 128 + payload.size() + 16);
    // The payload never appears in the file as it is.
    if (payload.size() >= 165)
        QVERIFY2(!kit::ReadBytes(path()).contains(payload.left(165)), "payload in the clear");

    const sealed::Opened o = sealed::Open(path(), pass);
    QVERIFY2(o.status == Status::Opened, describe(o));
    QCOMPARE(payloadOf(o), payload);
    QVERIFY(o.key.isValid());
    QCOMPARE(o.key.params(), Small);
}

// One key may serve many writes, since the salt stays with the key while each write draws its own
// nonce. Key and payload are the same both times, so a repeated nonce would show up as a repeated
// ciphertext.
void TestSealed::everyWriteHasAFreshNonce()
{
    const sealed::Key key = sealed::NewKey(password, Small);
    const QByteArray payload = Records(4, 'q');
    sealed::Seal(path(), key, payload);
    const QByteArray first = kit::ReadBytes(path());
    sealed::Seal(path(), key, payload);
    const QByteArray second = kit::ReadBytes(path());
    QCOMPARE(first.mid(at::Salt, 16), second.mid(at::Salt, 16));
    QVERIFY2(first.mid(at::Nonce, 24) != second.mid(at::Nonce, 24), "nonce used twice");
    QVERIFY2(first.mid(128) != second.mid(128), "same ciphertext twice");
    const sealed::Opened o = sealed::Open(path(), password);
    QVERIFY2(o.status == Status::Opened && payloadOf(o) == payload, describe(o));
}

void TestSealed::wrongPassword_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::newRow("one character off") << fixture::Gbk("芝麻开门 open sesamE");
    QTest::newRow("one byte missing") << password.chopped(1);
    // A trailing space has to count: a password that was trimmed somewhere on the way would open
    // the file here.
    QTest::newRow("one byte more") << password + ' ';
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("the sealed config's bytes") << QByteArray::fromHex("feff").repeated(10);
}

void TestSealed::wrongPassword()
{
    QFETCH(QByteArray, typed);
    sealedFile(Records(5, 'w'));
    const auto before = folder();
    const sealed::Opened o = sealed::Open(path(), typed);
    QVERIFY2(o.status == Status::WrongPassword, describe(o));
    // Neither the payload nor the key may come back, so a caller that overlooks the status still
    // has nothing to show or to seal with.
    QVERIFY2(o.payload.empty() && !o.key.isValid(), "a wrong password got something back");
    // Opening only reads. A failed attempt may not rewrite the file or leave anything beside it.
    QCOMPARE(folder(), before);
}

// Changing the password writes the payload again under a new key and returns that key for later
// seals. The old password must then read as wrong, not as damage.
void TestSealed::resealTakesANewPasswordAndSalt()
{
    const QByteArray payload = Records(7, 'r');
    const QByteArray old = sealedFile(payload);
    const QByteArray newPassword = fixture::Gbk("新的主密码");
    const sealed::Key key = sealed::Reseal(path(), newPassword, Small, payload);
    const QByteArray now = kit::ReadBytes(path());
    QVERIFY2(old.mid(at::Salt, 16) != now.mid(at::Salt, 16), "the salt was kept");
    // The returned key must carry the salt that went into the file. Otherwise later seals with it
    // would use a salt other than the one just written.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(key.salt().data()), 16),
             now.mid(at::Salt, 16));
    const sealed::Opened withOld = sealed::Open(path(), password);
    QVERIFY2(withOld.status == Status::WrongPassword, describe(withOld));
    const sealed::Opened withNew = sealed::Open(path(), newPassword);
    QVERIFY2(withNew.status == Status::Opened && payloadOf(withNew) == payload, describe(withNew));
}

void TestSealed::headerByteFlipped_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("mask");
    struct Field {
        int from;
        const char *name;
    };
    // Each field ends where the next begins, so version covers bytes 8 to 11. The last row has no
    // name: it stops the loop and closes the checksum at 128. With three masks for each of the 128
    // bytes this makes 384 rows.
    const Field fields[] = {{0, "magic"},      {8, "version"}, {12, "derivation"},
                            {16, "passes"},    {24, "memory"}, {32, "salt"},
                            {48, "nonce"},     {72, "length"}, {80, "key check"},
                            {112, "checksum"}, {128, nullptr}};
    for (int f = 0; fields[f].name; ++f)
        for (int offset = fields[f].from; offset < fields[f + 1].from; ++offset)
            for (int mask : {0x01, 0x80, 0xFF})
                QTest::addRow("%s, byte %d ^ 0x%02X", fields[f].name, offset, mask)
                    << offset << mask;
}

void TestSealed::headerByteFlipped()
{
    QFETCH(int, offset);
    QFETCH(int, mask);
    QByteArray file = sealedFile(Records(3, 'h'));
    file[offset] = char(file[offset] ^ mask);
    kit::WriteBytes(path(), file);
    const auto before = folder();
    const sealed::Opened o = sealed::Open(path(), password);
    // A newer version number cannot be told from a damaged one.
    const bool refused = o.status == Status::Damaged || (o.status == Status::UnknownVersion &&
                                                         offset >= at::Version && offset < at::Kdf);
    QVERIFY2(refused, describe(o));
    // Found before any key is derived: a damaged header never reads as a
    // wrong password and never asks for the cost it names.
    QVERIFY2(o.damage == (offset < at::Version ? Damage::NotSealed : Damage::Header) ||
                 o.status == Status::UnknownVersion,
             describe(o));
    QCOMPARE(folder(), before);
}

void TestSealed::payloadDamaged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<Damage>("damage");
    QTest::newRow("first payload byte flipped") << "flip 128" << Damage::Contents;
    QTest::newRow("middle payload byte flipped") << "flip 500" << Damage::Contents;
    QTest::newRow("last tag byte flipped") << "flip -1" << Damage::Contents;
    QTest::newRow("cut by one byte") << "cut 1" << Damage::Length;
    // Five whole records remain, so counting in records would not catch this. The header still
    // promises 990 bytes of payload, and only comparing that with the file's size shows the loss.
    QTest::newRow("cut by a record") << "cut 165" << Damage::Length;
    QTest::newRow("cut to the header") << "keep 128" << Damage::Length;
    // The magic is complete at 100 bytes, so the file is known as a sealed one cut short. With 5
    // bytes, in the next row, even the magic is incomplete and the answer changes to NotSealed.
    QTest::newRow("cut inside the header") << "keep 100" << Damage::Length;
    QTest::newRow("cut inside the magic") << "keep 5" << Damage::NotSealed;
    QTest::newRow("empty file") << "keep 0" << Damage::NotSealed;
    QTest::newRow("one byte appended") << "append 1" << Damage::Length;
    QTest::newRow("a record appended") << "append 165" << Damage::Length;
    QTest::newRow("the legacy vault under the sealed name") << "legacy" << Damage::NotSealed;
}

void TestSealed::payloadDamaged()
{
    QFETCH(QString, change);
    QFETCH(Damage, damage);
    // Six records make a file of 128 + 990 + 16 = 1134 bytes, so offset 500 falls in the payload
    // and "flip -1" becomes offset 1133, the last byte of the tag.
    QByteArray file = sealedFile(Records(6, 'd'));
    const QStringList words = change.split(' ');
    // "legacy" has no second word. value(1) then gives an empty string and n becomes 0, where
    // words[1] would reach past the end of the list.
    const int n = words.value(1).toInt();
    if (words[0] == "flip") {
        const int k = n < 0 ? file.size() + n : n;
        file[k] = char(file[k] ^ 0x10);
    } else if (words[0] == "cut") {
        file.chop(n);
    } else if (words[0] == "keep") {
        file.truncate(n);
    } else if (words[0] == "append") {
        file.append(n, 'x');
    } else {
        // Bare records with no header before them, so the file does not begin with the magic.
        file = Records(6, 'd');
    }
    kit::WriteBytes(path(), file);
    const auto before = folder();
    const sealed::Opened o = sealed::Open(path(), password);
    QVERIFY2(o.status == Status::Damaged && o.damage == damage, describe(o));
    QVERIFY2(o.payload.empty(), "a damaged file gave a payload");
    QCOMPARE(folder(), before);
}

void TestSealed::headerOutsideTheLimits_data()
{
    // Each row rewrites one field and mends the checksum, as a forged file
    // would: the limits alone must refuse it, before any derivation.
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<Status>("status");
    QTest::addColumn<Damage>("damage");
    const auto p = Status::Damaged;
    QTest::newRow("no passes") << at::Ops << quint64(0) << 8 << p << Damage::Parameters;
    QTest::newRow("65 passes") << at::Ops << quint64(65) << 8 << p << Damage::Parameters;
    QTest::newRow("2^63 passes") << at::Ops << (quint64(1) << 63) << 8 << p << Damage::Parameters;
    QTest::newRow("no memory") << at::Mem << quint64(0) << 8 << p << Damage::Parameters;
    QTest::newRow("4 KiB") << at::Mem << quint64(4096) << 8 << p << Damage::Parameters;
    QTest::newRow("1 GiB and 1 KiB")
        << at::Mem << quint64((1 << 30) + 1024) << 8 << p << Damage::Parameters;
    // More than this program's calibration ever chooses.
    QTest::newRow("1 GiB") << at::Mem << quint64(1 << 30) << 8 << p << Damage::Parameters;
    // One KiB above the largest memory that workIsBounded accepts. The small parameters' passes
    // keep the total work low, so the limit on memory alone has to refuse it.
    QTest::newRow("256 MiB and 1 KiB")
        << at::Mem << quint64((256 << 20) + 1024) << 8 << p << Damage::Parameters;
    QTest::newRow("2^62 bytes") << at::Mem << (quint64(1) << 62) << 8 << p << Damage::Parameters;
    // One byte more than the 8192 that the tests themselves use, so size is not the reason for
    // refusing it.
    QTest::newRow("not whole KiB") << at::Mem << quint64(8193) << 8 << p << Damage::Parameters;
    QTest::newRow("Argon2i") << at::Kdf << quint64(1) << 4 << p << Damage::Parameters;
    QTest::newRow("unknown derivation") << at::Kdf << quint64(3) << 4 << p << Damage::Parameters;
    QTest::newRow("length not whole records")
        << at::Length << quint64(164) << 8 << p << Damage::NotRecords;
    // This is 165 times 8388608, a whole number of records, so only the limit on the length can
    // refuse it.
    QTest::newRow("length past the limit")
        << at::Length << quint64(165) * (quint64(1) << 22) * 2 << 8 << p << Damage::NotRecords;
    QTest::newRow("2^63 bytes long")
        << at::Length << (quint64(1) << 63) << 8 << p << Damage::NotRecords;
    // Four whole records are a valid length in themselves, but the file holds three. The fault
    // shows only against the file's size, hence Length and not NotRecords.
    QTest::newRow("a record longer than the file")
        << at::Length << quint64(165 * 4) << 8 << p << Damage::Length;
    // With the checksum mended, a higher version is no damage: the status says so alone and the
    // damage stays None.
    QTest::newRow("version 2") << at::Version << quint64(2) << 4 << Status::UnknownVersion
                               << Damage::None;
}

// The work a header may ask for, memory times passes, is bounded too: a
// forged header of 1 GiB and 64 passes cost 75 s before anything was
// authenticated.
void TestSealed::workIsBounded_data()
{
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<quint64>("passes");
    QTest::addColumn<bool>("acceptable");
    const quint64 MiB = quint64(1) << 20;
    // The bound on memory times passes lies just here: 256 MiB times 16 is 4 GiB and passes, as
    // does 64 MiB times 64. A seventeenth pass makes 4.25 GiB and is refused, though 256 MiB and
    // 17 passes are each allowed alone.
    QTest::newRow("256 MiB, 16 passes") << 256 * MiB << quint64(16) << true;
    QTest::newRow("256 MiB, 17 passes") << 256 * MiB << quint64(17) << false;
    QTest::newRow("64 MiB, 64 passes") << 64 * MiB << quint64(64) << true;
    QTest::newRow("128 MiB, 64 passes") << 128 * MiB << quint64(64) << false;
    QTest::newRow("the test's 8 KiB, 1 pass") << quint64(8192) << quint64(1) << true;
}

void TestSealed::workIsBounded()
{
    QFETCH(quint64, memory);
    QFETCH(quint64, passes);
    QFETCH(bool, acceptable);
    // Passes come first in KdfParams and memory second, the reverse of the table's columns.
    QCOMPARE(sealed::ParamsAcceptable({passes, memory}), acceptable);
}

void TestSealed::headerOutsideTheLimits()
{
    QFETCH(int, offset);
    QFETCH(quint64, value);
    QFETCH(int, width);
    QFETCH(Status, status);
    QFETCH(Damage, damage);
    const QByteArray good = sealedFile(Records(3, 'l'));
    // The type of the value decides how many bytes WithField writes, so the 4-byte fields need the
    // cast. An 8-byte write at the version would run over the derivation behind it.
    kit::WriteBytes(path(), width == 4 ? WithField(good, offset, quint32(value))
                                       : WithField(good, offset, value));
    const sealed::Opened o = sealed::Open(path(), password);
    QVERIFY2(o.status == status && o.damage == damage, describe(o));
}

void TestSealed::otherParametersOpen_data()
{
    QTest::addColumn<quint64>("ops");
    QTest::addColumn<quint64>("mem");
    QTest::newRow("the smallest") << quint64(1) << quint64(8192);
    QTest::newRow("3 passes over 64 KiB") << quint64(3) << quint64(64 << 10);
    QTest::newRow("1 pass over 4 MiB") << quint64(1) << quint64(4 << 20);
    QTest::newRow("the libsodium interactive cost") << quint64(2) << quint64(64 << 20);
}

// Open is given only the path and the password, so it has to take the cost from the header. Passes
// and memory differ in every row, so swapping the two fields would be noticed.
void TestSealed::otherParametersOpen()
{
    QFETCH(quint64, ops);
    QFETCH(quint64, mem);
    const QByteArray payload = Records(9, 'o');
    sealed::Seal(path(), sealed::NewKey(password, {ops, mem}), payload);
    const QByteArray file = kit::ReadBytes(path());
    QCOMPARE(qFromLittleEndian<quint64>(file.constData() + at::Ops), ops);
    QCOMPARE(qFromLittleEndian<quint64>(file.constData() + at::Mem), mem);
    const sealed::Opened o = sealed::Open(path(), password);
    QVERIFY2(o.status == Status::Opened && payloadOf(o) == payload, describe(o));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(o.key.params(), (sealed::KdfParams{ops, mem}));
}

void TestSealed::sealRefusesWhatIsNotRecords()
{
    const QByteArray before = sealedFile(Records(2, 's'));
    const sealed::Key key = sealed::NewKey(password, Small);
    // Two records less one byte are 329 bytes, not a multiple of 165. The next check passes good
    // records with a key that was never derived. Both must throw before the file is touched.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             sealed::Seal(path(), key, Records(2, 's').chopped(1)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             sealed::Seal(path(), sealed::Key(), Records(2, 's')));
    // A write that had gone through would carry a new nonce, so it would show here even with the
    // same payload.
    QCOMPARE(kit::ReadBytes(path()), before);
}

void TestSealed::failingStepOfTheWrite_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("newFile");
    // The operations of one seal, as they reach the system.
    TempDataDir dry;
    QDir().mkpath(dry.dataDir());
    QList<fs::FileOp> ops;
    {
        // The key is made before the injector exists, so the list holds the operations of the seal
        // alone.
        const sealed::Key key = sealed::NewKey(password, Small);
        FaultInjector faults;
        sealed::Seal(dry.dataDir() + QLatin1String(sealed::FileName), key, Records(1, 'f'));
        ops = faults.ops();
    }
    const QList<fs::FileOp> expected{fs::FileOp::Create, fs::FileOp::Write,  fs::FileOp::Flush,
                                     fs::FileOp::Close,  fs::FileOp::Rename, fs::FileOp::Flush};
    // The names below and the newFile column depend on this exact order. If sealing gains or loses
    // a step, the run stops here instead of testing rows under wrong names.
    if (ops != expected)
        qFatal("a seal made %lld operations, not the six this table names", qlonglong(ops.size()));
    const char *names[] = {
        "creating the temporary file", "writing it",         "flushing it", "closing it",
        "renaming it over the old",    "flushing the folder"};
    for (int n = 1; n <= ops.size(); ++n)
        for (const auto &[err, errName] :
             {std::pair{EIO, "EIO"}, std::pair{ENOSPC, "ENOSPC"}, std::pair{EACCES, "EACCES"}})
            QTest::addRow("%s fails with %s", names[n - 1], errName)
                << n << err << (ops[n - 1] == fs::FileOp::Flush && n == ops.size());
}

void TestSealed::failingStepOfTheWrite()
{
    QFETCH(int, failing);
    QFETCH(int, err);
    QFETCH(bool, newFile);
    const QByteArray oldPayload = Records(3, 'o'), newPayload = Records(4, 'n');
    const QByteArray oldFile = sealedFile(oldPayload);
    const sealed::Key key = sealed::NewKey(password, Small);
    // The injector lives only inside this lambda, so the reads that check the outcome run without
    // it.
    const auto got = [&] {
        FaultInjector faults;
        faults.failNth(failing, err);
        return kit::Run([&] { sealed::Seal(path(), key, newPayload); });
    }();
    // The caller must see the error of the step that failed, even though the temporary file is
    // removed afterwards.
    QVERIFY2(got.code == EInOutError::FromErrno(err).ErrorCode(), qPrintable(kit::Describe(got)));
    // Only the sealed file is left: no temporary file beside it.
    QCOMPARE(folder().keys(), QStringList{"LockboxF.sealed"});
    if (!newFile)
        QCOMPARE(kit::ReadBytes(path()), oldFile);
    const sealed::Opened o = sealed::Open(path(), password);
    QVERIFY2(o.status == Status::Opened, describe(o));
    QCOMPARE(payloadOf(o), newFile ? newPayload : oldPayload);
}

void TestSealed::failingStepOfTheRead_data()
{
    QTest::addColumn<int>("failing");
    // Open, size, the header's read, the rest's read, close.
    for (int n = 1; n <= 5; ++n)
        QTest::addRow("operation %d", n) << n;
}

void TestSealed::failingStepOfTheRead()
{
    QFETCH(int, failing);
    sealedFile(Records(2, 'r'));
    const auto before = folder();
    FaultInjector faults;
    faults.failNth(failing, EIO);
    const auto got = kit::Run([&] { sealed::Open(path(), password); });
    QVERIFY2(got.code == EInOutError::FromErrno(EIO).ErrorCode(), qPrintable(kit::Describe(got)));
    QCOMPARE(folder(), before);
}

// Kills another process at random moments in a loop of seals. Whatever the moment, the file must
// open and hold one of the two notebooks whole, which holds because the new bytes replace the old
// only by a rename.
void TestSealed::killedWhileSealing()
{
    const QByteArray a = sealedkit::SampleA(), b = sealedkit::SampleB();
    sealed::Seal(path(), sealed::NewKey(password, Small), a);
    auto *rng = QRandomGenerator::global();
    int midWrite = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        QProcess probe;
        probe.start(LOCKBOX_SEALED_PROBE, {"loop", path(), QString::number(Small.opsLimit),
                                           QString::number(Small.memLimit)});
        QVERIFY2(probe.waitForStarted(), "probe did not start");
        // The password goes through standard input, not the arguments, where other processes could
        // read it. Closing the channel tells the probe that nothing more will come.
        probe.write(password + '\n');
        probe.closeWriteChannel();
        // The first output marks the start of sealing. Without this wait the kill could fall in
        // the probe's startup and test nothing.
        QVERIFY2(probe.waitForReadyRead(30000), "probe never began to seal");
        // A random point within a few writes (one takes about a millisecond
        // or two).
        ::usleep(useconds_t(rng->bounded(20000)));
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished(30000));
        // A probe that had ended by itself would report a normal exit, so this shows that the kill
        // struck a running one.
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        // Only counted and printed, never required, since where a kill falls is chance. The count
        // shows how often the rounds reached the critical moment.
        midWrite += QFile::exists(path() + ".tmp");

        const sealed::Opened o = sealed::Open(path(), password);
        QVERIFY2(o.status == Status::Opened,
                 describe(o) + " after round " + QByteArray::number(round));
        const QByteArray got = payloadOf(o);
        QVERIFY2(got == a || got == b, "neither the old notebook nor the new");
    }
    qInfo("%d of %d kills fell while the temporary file existed", midWrite, rounds);
}

void TestSealed::keyIsKeptOutOfSwap()
{
    // Starts at zero, so if the limit cannot be read the test is skipped and does not fail.
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    if (limit.rlim_cur < 64 * 1024)
        QSKIP("the limit of locked memory is below 64 KiB here");
    const sealed::Key key = sealed::NewKey(password, Small);
    QVERIFY2(key.bytes().isLocked(), "the key's memory was not locked");
}

// The result depends on the machine, so the test checks a range and no exact cost. It must also
// pass ParamsAcceptable, or the program could seal a file that it would then refuse to open.
void TestSealed::calibrationMeetsTheMemoryFloor()
{
    const sealed::KdfParams p = sealed::Calibrate();
    QVERIFY2(
        p.memLimit >= (quint64(64) << 20) && p.memLimit <= sealed::MaxCalibratedMemory &&
            p.opsLimit >= 2 && sealed::ParamsAcceptable(p),
        qPrintable(QStringLiteral("%1 passes over %2 MiB").arg(p.opsLimit).arg(p.memLimit >> 20)));
}

// QProcess gets a QCoreApplication and no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSealed)
#include "tst_sealed.moc"
