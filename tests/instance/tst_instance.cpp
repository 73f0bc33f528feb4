// One running copy per data folder: the lock of the data folder, taken as
// the program entry takes it.
#include "platform/OneCopyNotice.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
enum class Before {
    Nothing,
    RunningCopy,
    // What a lock file's bytes say is no longer looked at.
    EmptyFile,
    OtherHostLivePid,
    Garbage,
    KilledCopy,
    NoDataFolder,
    LockFileIsFolder,
    LockFileIsLink,
};

// Takes the lock in a child process that is then killed: nothing of the
// program's own runs at its end.
bool leaveLockOfKilledProcess(const QString &path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        onecopy::DataFolderLock lock(path);
        const char taken = lock.Take() == onecopy::LockResult::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        for (;;)
            ::pause();
    }
    char taken = 'n';
    const bool told = child > 0 && ::read(ready[0], &taken, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    int status = 0;
    ::kill(child, SIGKILL);
    return told && taken == 'y' && waitpid(child, &status, 0) == child && QFile::exists(path);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}
} // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    void takeLock_data();
    void takeLock();
    void heldUntilTheHolderEnds();
};

void TestInstance::takeLock_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<onecopy::LockResult>("result");
    QTest::newRow("no other copy") << Before::Nothing << onecopy::LockResult::Taken;
    QTest::newRow("another copy running")
        << Before::RunningCopy << onecopy::LockResult::HeldByRunningCopy;
    QTest::newRow("empty lock file") << Before::EmptyFile << onecopy::LockResult::Taken;
    QTest::newRow("lock file of another host, live-looking pid")
        << Before::OtherHostLivePid << onecopy::LockResult::Taken;
    QTest::newRow("damaged lock file") << Before::Garbage << onecopy::LockResult::Taken;
    QTest::newRow("lock left by a copy that was killed")
        << Before::KilledCopy << onecopy::LockResult::Taken;
    QTest::newRow("data folder cannot be made")
        << Before::NoDataFolder << onecopy::LockResult::Unavailable;
    QTest::newRow("lock file is a folder")
        << Before::LockFileIsFolder << onecopy::LockResult::Unavailable;
    QTest::newRow("lock file is a link")
        << Before::LockFileIsLink << onecopy::LockResult::Unavailable;
}

void TestInstance::takeLock()
{
    QFETCH(Before, before);
    QFETCH(onecopy::LockResult, result);
    TempDataDir data;
    MessageRecorder boxes;
    const QString dir = before == Before::NoDataFolder ? data.dataDir() + QStringLiteral("/missing")
                                                       : data.dataDir();
    if (before != Before::NoDataFolder)
        QVERIFY(QDir().mkpath(dir));
    const QString path = onecopy::LockPath(dir);

    onecopy::DataFolderLock first(path);
    switch (before) {
    case Before::RunningCopy:
        QVERIFY2(onecopy::TakeLock(first), "the first copy could not take the free lock");
        break;
    case Before::EmptyFile:
        writeFile(path, {});
        break;
    case Before::OtherHostLivePid:
        // As a lock file of the past named its holder: pid, program, host.
        writeFile(path, QByteArray::number(::getpid()) + "\nlockbox\nanother-machine\n");
        break;
    case Before::Garbage:
        writeFile(path, QByteArray("\xff\xfe\x00garbage", 10));
        break;
    case Before::KilledCopy:
        QVERIFY2(leaveLockOfKilledProcess(path), "no lock was left behind");
        break;
    case Before::LockFileIsFolder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Before::LockFileIsLink:
        writeFile(data.base() + QStringLiteral("/elsewhere"), {});
        QVERIFY(QFile::link(data.base() + QStringLiteral("/elsewhere"), path));
        break;
    case Before::Nothing:
    case Before::NoDataFolder:
        break;
    }

    onecopy::DataFolderLock second(path);
    QCOMPARE(onecopy::TakeLock(second), result == onecopy::LockResult::Taken);
    QCOMPARE(second.IsHeld(), result == onecopy::LockResult::Taken);

    switch (result) {
    case onecopy::LockResult::HeldByRunningCopy:
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, onecopy::AlreadyRunningText);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.shown[0].icon, MessageIcon::None);
        QVERIFY2(first.IsHeld(), "the first copy lost its lock");
        return;
    case onecopy::LockResult::Unavailable:
        // Refused, with the file named: two programs must never run side by
        // side without it.
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(boxes.shown[0].text.contains(path), qPrintable(boxes.shown[0].text));
        QCOMPARE(boxes.shown[0].icon, MessageIcon::Warning);
        return;
    case onecopy::LockResult::Taken:
        break;
    }
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(onecopy::IsHeldElsewhere(path), "the lock taken is not seen by another opener");
}

void TestInstance::heldUntilTheHolderEnds()
{
    TempDataDir data;
    QVERIFY(QDir().mkpath(data.dataDir()));
    const QString path = onecopy::LockPath(data.dataDir());
    {
        onecopy::DataFolderLock lock(path);
        QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
        onecopy::DataFolderLock other(path);
        QCOMPARE(other.Take(), onecopy::LockResult::HeldByRunningCopy);
    }
    onecopy::DataFolderLock next(path);
    QCOMPARE(next.Take(), onecopy::LockResult::Taken);
}

QTEST_MAIN(TestInstance)
#include "tst_instance.moc"
