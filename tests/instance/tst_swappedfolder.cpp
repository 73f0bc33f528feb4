// The data folder a program locked at its start is the folder it writes: one
// renamed away, and another put at its path (a restore, a sync tool, a user)
// where a second copy may have taken that folder's own lock, turns the
// notebook read-only with a notice; nothing more is written, in either
// folder, until the program starts again. lockbox-cli's import, the command
// that runs long enough to meet it, refuses as well.
#include "support/TempDataDir.h"

#include "notebook/FolderCheck.h"
#include "notebook/Notebook.h"
#include "platform/OneCopy.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Vault.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

namespace
{
const QByteArray Master = fixture::Gbk("芝麻开门");
const QByteArray Two = fixture::Entry(fixture::Gbk("网易邮箱"), "https://mail.163.com/",
                                      fixture::Gbk("张三"), "pw1", "") +
                       fixture::Entry("GitHub", "https://github.com/login", "octo", "s3cret", "");
const sealed::KdfParams Small{1, 8192};

TLockboxRecord recordOf(const QByteArray &bytes)
{
    TLockboxRecord r;
    std::memcpy(&r, bytes.constData(), sizeof r);
    return r;
}

QMap<QString, QByteArray> filesIn(const QString &dir)
{
    QMap<QString, QByteArray> files;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(d.filePath(name));
        files.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The notebook of `dir` in the form asked for: the legacy pair, or sealed.
void makeNotebook(const TempDataDir &data, bool sealed)
{
    data.writeConfig(fixture::Config(0, Master));
    data.writeVault(Two);
    if (!sealed)
        return;
    TConfigRecord settings;
    const QByteArray config = data.readConfig();
    std::memcpy(&settings, config.constData(), sizeof settings);
    if (sealedform::TurnOn(data.dataDir(), Master, settings, Small).result !=
        sealedform::Result::Done)
        qFatal("the notebook could not be sealed");
}

// Whether process `pid` holds a flock on the folder `dir`, as the kernel
// lists it in /proc/locks ("1: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode>
// 0 EOF").
bool holdsFlock(qint64 pid, const QString &dir)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ':' + QByteArray::number(quint64(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[4] == QByteArray::number(pid) &&
            f[5].endsWith(inode))
            return true;
    }
    return false;
}

// What happens to the data folder while the program runs.
enum class Swap {
    // Renamed away, a copy of it put at its path, and a second copy of the
    // program holding that one's lock.
    OtherFolderAtThePath,
    // Renamed away, nothing at its path.
    MovedAway,
};
} // namespace
Q_DECLARE_METATYPE(Swap)

class TestSwappedFolder : public QObject
{
    Q_OBJECT
private slots:
    void swappedFolderIsNotWritten_data();
    void swappedFolderIsNotWritten();
    void folderInPlaceIsWritten();
    void switchingTheFormIsRefused_data();
    void switchingTheFormIsRefused();
    void importIntoASwappedFolderIsRefused_data();
    void importIntoASwappedFolderIsRefused();
};

void TestSwappedFolder::swappedFolderIsNotWritten_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<Swap>("swap");
    QTest::newRow("legacy pair, another folder put at the path")
        << false << Swap::OtherFolderAtThePath;
    QTest::newRow("legacy pair, the folder moved away") << false << Swap::MovedAway;
    QTest::newRow("sealed, another folder put at the path") << true << Swap::OtherFolderAtThePath;
    QTest::newRow("sealed, the folder moved away") << true << Swap::MovedAway;
}

void TestSwappedFolder::swappedFolderIsNotWritten()
{
    QFETCH(bool, sealed);
    QFETCH(Swap, swap);
    TempDataDir data;
    QVERIFY(data.isValid());
    makeNotebook(data, sealed);
    const QString dir = data.dataDir();
    const QString moved = dir + QStringLiteral(".moved");

    onecopy::DataFolderLock lock(dir);
    QVERIFY(lock.Take() == onecopy::LockResult::Taken);
    LockboxRecordFile file;
    notebook::Notebook n(file, data.vaultPath());
    if (sealed) {
        sealed::Opened opened = sealed::Open(data.sealedPath(), Master);
        QVERIFY(opened.status == sealed::Status::Opened);
        n.UseSealed(data.sealedPath());
        n.OpenSealed(std::move(opened.key), opened.payload);
    } else {
        file.Open(data.vaultPath(), UntypedRecordFile::Access::ReadWriteOrRead);
        QVERIFY(n.Opened());
        n.Load();
    }
    n.AppendRow(recordOf(fixture::Entry("one", "", "", "", "")));
    QVERIFY2(!n.ReadOnly(), qPrintable(n.ReadOnlyNotice()));

    QVERIFY(QDir().rename(dir, moved));
    std::unique_ptr<onecopy::DataFolderLock> second;
    if (swap == Swap::OtherFolderAtThePath) {
        QVERIFY(QDir().mkpath(dir));
        for (const auto &[name, bytes] : filesIn(moved).asKeyValueRange())
            writeFile(dir + QLatin1Char('/') + name, bytes);
        second = std::make_unique<onecopy::DataFolderLock>(dir);
        QVERIFY2(second->Take() == onecopy::LockResult::Taken,
                 "a second copy could not lock the folder put at the path");
    }
    const auto atPath = filesIn(dir);
    const auto locked = filesIn(moved);
    const QString notice = notebook::FolderReplacedText(data.vaultPath());

    // The window's check when the folder changes: told once.
    try {
        n.CatchUp();
        QFAIL("the notebook caught up with a folder it does not hold");
    } catch (const notebook::Refusal &r) {
        QCOMPARE(r.Notice(), notice);
    }
    QVERIFY(n.ReadOnly());
    QVERIFY2(!n.ChangedOnDisk(), "the replaced folder would be told at every check");
    QCOMPARE(n.CatchUp(), false);

    // A change asked for afterwards, and one that goes straight to the file
    // as an import does, write nothing.
    const TLockboxRecord more = recordOf(fixture::Entry("two", "", "", "", ""));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                n.RefuseWhenReadOnly();
            n.AppendRows(std::span<const TLockboxRecord>(&more, 1));
            QFAIL("a change was written into a folder the program does not hold");
        } catch (const notebook::Refusal &r) {
            QCOMPARE(r.Notice(), notice);
        }
    }
    QCOMPARE(filesIn(dir), atPath);
    QCOMPARE(filesIn(moved), locked);

    // Not even once the folder is back.
    second.reset();
    if (swap == Swap::OtherFolderAtThePath)
        QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir().rename(moved, dir));
    QVERIFY2(!lock.StillInPlace(), "the notebook would write again until a restart");
    try {
        n.AppendRows(std::span<const TLockboxRecord>(&more, 1));
        QFAIL("written after the folder came back");
    } catch (const notebook::Refusal &r) {
        QCOMPARE(r.Notice(), notice);
    }
    QCOMPARE(filesIn(dir), locked);
}

// The check costs nothing in the ordinary case: the folder in place, a
// symbolic link to it as the data folder's path, changes go through.
void TestSwappedFolder::folderInPlaceIsWritten()
{
    TempDataDir data;
    QVERIFY(data.isValid());
    makeNotebook(data, false);
    const QString link = data.base() + QStringLiteral("/link");
    QVERIFY(QFile::link(data.dataDir(), link));
    onecopy::DataFolderLock lock(link);
    QVERIFY(lock.Take() == onecopy::LockResult::Taken);
    const QString path = link + QStringLiteral("/LockboxF.qxe");
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
    notebook::Notebook n(file, path);
    QVERIFY(n.Opened());
    n.Load();
    n.AppendRow(recordOf(fixture::Entry("one", "", "", "", "")));
    QCOMPARE(n.Count(), 3);
    QVERIFY(lock.StillInPlace());
    QVERIFY(!notebook::FolderReplaced(path));
}

// Sealing and unsealing write the folder too.
void TestSwappedFolder::switchingTheFormIsRefused_data()
{
    QTest::addColumn<bool>("sealing");
    QTest::newRow("seal") << true;
    QTest::newRow("unseal") << false;
}

void TestSwappedFolder::switchingTheFormIsRefused()
{
    QFETCH(bool, sealing);
    TempDataDir data;
    QVERIFY(data.isValid());
    makeNotebook(data, !sealing);
    const QString dir = data.dataDir();
    onecopy::DataFolderLock lock(dir);
    QVERIFY(lock.Take() == onecopy::LockResult::Taken);
    QVERIFY(QDir().rename(dir, dir + QStringLiteral(".moved")));
    QVERIFY(QDir().mkpath(dir));
    for (const auto &[name, bytes] : filesIn(dir + QStringLiteral(".moved")).asKeyValueRange())
        writeFile(dir + QLatin1Char('/') + name, bytes);
    const auto before = filesIn(dir);
    TConfigRecord settings;
    const QByteArray config = data.readConfig();
    std::memcpy(&settings, config.constData(), sizeof settings);
    sealed::SecretBuffer payload(std::size_t(Two.size()));
    std::memcpy(payload.data(), Two.constData(), std::size_t(Two.size()));
    const sealedform::Outcome o = sealing ? sealedform::TurnOn(dir, Master, settings, Small)
                                          : sealedform::TurnOff(dir, payload, Master, settings);
    QVERIFY2(o.result == sealedform::Result::FolderReplaced,
             qPrintable(sealedform::OutcomeText(o, sealing, true)));
    QCOMPARE(sealedform::OutcomeText(o, sealing), onecopy::FolderReplacedText(dir));
    QCOMPARE(filesIn(dir), before);
}

// lockbox-cli import: the folder is swapped after it took the lock and
// before the entries are written (it waits for the password meanwhile).
void TestSwappedFolder::importIntoASwappedFolderIsRefused_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::newRow("legacy pair") << false;
    QTest::newRow("sealed") << true;
}

void TestSwappedFolder::importIntoASwappedFolderIsRefused()
{
    QFETCH(bool, sealed);
    TempDataDir data;
    QVERIFY(data.isValid());
    makeNotebook(data, sealed);
    const QString dir = data.dataDir();
    const QString moved = dir + QStringLiteral(".moved");
    const QString csv = data.base() + QStringLiteral("/in.csv");
    writeFile(csv, "name,url,username,password\nA,https://a.example,ua,pa\n");

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
    env.insert(QStringLiteral("XDG_STATE_HOME"), data.stateHome());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(LOCKBOX_CLI),
              {QStringLiteral("import"), csv, QStringLiteral("--password-stdin")});
    QVERIFY(cli.waitForStarted());
    // Waits for its lock without taking it (as IsHeldElsewhere would for a
    // moment, which could refuse the program its start).
    QElapsedTimer waited;
    waited.start();
    while (!holdsFlock(cli.processId(), dir) && waited.elapsed() < 20000)
        QTest::qWait(10);
    QVERIFY2(holdsFlock(cli.processId(), dir), "lockbox-cli never took the lock");

    QVERIFY(QDir().rename(dir, moved));
    QVERIFY(QDir().mkpath(dir));
    for (const auto &[name, bytes] : filesIn(moved).asKeyValueRange())
        writeFile(dir + QLatin1Char('/') + name, bytes);
    onecopy::DataFolderLock second(dir);
    QVERIFY(second.Take() == onecopy::LockResult::Taken);
    const auto atPath = filesIn(dir);
    const auto locked = filesIn(moved);

    cli.write("芝麻开门\n");
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() != 0 &&
                 err.contains(QLatin1String("The data folder was replaced or moved")),
             qPrintable(QString::number(cli.exitCode()) + QLatin1Char(' ') + err));
    QCOMPARE(filesIn(dir), atPath);
    QCOMPARE(filesIn(moved), locked);
}

QTEST_GUILESS_MAIN(TestSwappedFolder)
#include "tst_swappedfolder.moc"
