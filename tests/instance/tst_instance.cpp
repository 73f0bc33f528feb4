// One running copy per data folder: the lock of the data folder, taken as
// the program entry takes it.
#include "platform/OneCopyNotice.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
enum class Holder { None, RunningCopy, CrashedCopy, NoDataFolder };

// Leaves a lock file as a copy that ended without releasing it would: the
// holder's process is gone.
bool leaveLockOfEndedProcess(const QString &path)
{
    const pid_t child = fork();
    if (child == 0) {
        QLockFile lock(path);
        const bool locked = lock.tryLock(0);
        _exit(locked ? 0 : 1); // no destructor runs: the lock stays behind
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0 && QFile::exists(path);
}
} // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    void takeLock_data();
    void takeLock();
};

void TestInstance::takeLock_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("no other copy") << Holder::None << true;
    QTest::newRow("another copy running") << Holder::RunningCopy << false;
    QTest::newRow("lock left by a copy that crashed") << Holder::CrashedCopy << true;
    // The folder's own failure shows up in start-up's error box instead.
    QTest::newRow("data folder cannot be made") << Holder::NoDataFolder << true;
}

void TestInstance::takeLock()
{
    QFETCH(Holder, holder);
    QFETCH(bool, goesOn);
    TempDataDir data;
    MessageRecorder boxes;
    const QString dir = holder == Holder::NoDataFolder ? data.dataDir() + QStringLiteral("/missing")
                                                       : data.dataDir();
    if (holder != Holder::NoDataFolder)
        QVERIFY(QDir().mkpath(dir));
    const QString path = onecopy::LockPath(dir);

    QLockFile first(path);
    if (holder == Holder::RunningCopy)
        QVERIFY2(onecopy::TakeLock(first), "the first copy could not take the free lock");
    if (holder == Holder::CrashedCopy)
        QVERIFY2(leaveLockOfEndedProcess(path), "no lock was left behind");

    QLockFile second(path);
    QCOMPARE(onecopy::TakeLock(second), goesOn);

    if (holder == Holder::RunningCopy) {
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, onecopy::AlreadyRunningText);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.shown[0].icon, MessageIcon::None);
        QVERIFY2(first.isLocked(), "the first copy lost its lock");
        return;
    }
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    if (holder == Holder::NoDataFolder)
        return;
    QVERIFY2(second.isLocked(), "the lock was not taken");
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    // Once this copy ends, the next one starts.
    second.unlock();
    QLockFile next(path);
    QVERIFY2(onecopy::TakeLock(next), "the lock stayed taken after its holder ended");
}

QTEST_MAIN(TestInstance)
#include "tst_instance.moc"
