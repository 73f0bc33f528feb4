// One running copy per data folder: the lock of the data folder, taken as
// the window program's start-up takes it, and held by the built programs
// whatever happens to the files in the folder.
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"

#include "lockbox_config.h"
#include "platform/OneCopyNotice.h"
#include "store/DataDir.h"
#include "store/Sealed.h"
#include "store/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Tests the data folder's lock from three sides: lock objects taken inside the test process, a
// forked child that is killed while holding one, and the built programs run as child processes. A
// test fills its own temporary folder, has one side take the lock, then asks from another opener
// whether it is held, through a second lock object, onecopy::IsHeldElsewhere or a run of
// lockbox-cli ls. The folder reaches the start-up code through the environment, so the variables
// are set before TakeDataFolder is called or a program is started. Files the programs need are
// written before the Programs helper is built, because its constructor hands the folder to another
// user when the suite runs as root.
const QByteArray Password = QByteArrayLiteral("580417");

// The state the data folder is put in before the start-up code runs. RunningCopy is played by a
// second lock object in this same process, so the test counts on the lock conflicting between two
// openers and not just between two processes.
enum class Before {
    Nothing,
    RunningCopy,
    KilledCopy,
    // The lock file of earlier versions, whatever it holds, counts for
    // nothing and is left as it is.
    OldLockFile,
    NoDataFolder,
    FolderIsAFile,
    // Readable but not writable: locked all the same.
    FolderReadOnly,
    FolderUnreadable,
    RelativeEnvironment,
};

// Takes the lock in a child process that is then killed: nothing of the
// program's own runs at its end.
bool leaveLockOfKilledProcess(const QString &dir)
{
    // The child reports over this pipe once it has tried the lock. Without the report the kill
    // could land before Take() had run, and the test would pass with no lock ever left behind.
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = fork();
    // The child must never return from this branch: it would go on as a second copy of the whole
    // test run, and the lock's destructor would release what the kill is meant to leave.
    if (child == 0) {
        onecopy::DataFolderLock lock(dir);
        const char taken = lock.Take() == onecopy::LockResult::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        // pause() returns after a handled signal, hence the loop. It keeps the lock object alive
        // until SIGKILL, which runs no destructors.
        for (;;)
            ::pause();
    }
    char taken = 'n';
    // The read blocks until the child has written its one byte. A failed fork gives -1 and skips
    // the read, leaving told false.
    const bool told = child > 0 && ::read(ready[0], &taken, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    int status = 0;
    ::kill(child, SIGKILL);
    // A sent SIGKILL does not mean the child is gone yet. Once waitpid has reaped it, its
    // descriptors are closed, so the caller's next Take() does not race with a dying process.
    return told && taken == 'y' && waitpid(child, &status, 0) == child;
}

// Creates the file or overwrites it whole. The QtTest macros return from this helper and not from
// the test that called it: a failure is recorded, but the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Sets an environment variable for one scope.
class SetEnv
{
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the callers pass a
    // constant.
    SetEnv(const char *name, const QByteArray &value) : name_(name)
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one. This flag
        // tells them apart, so that the destructor does not turn unset into empty.
        had_ = qEnvironmentVariableIsSet(name);
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    // Runs on early returns too, so a failed check or a skip does not leak the setting into the
    // next test row.
    ~SetEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// The built programs on one data folder, run as `nobody` when the suite runs
// as root, so that permissions count.
class Programs
{
public:
    // Build it after the fixture files are written: as root, the chown below covers just what
    // exists at that moment, and a file added later would still belong to root.
    explicit Programs(const TempDataDir &data)
    {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A UTF-8 locale, to match ls(), which decodes standard error as UTF-8.
        env_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // A value inherited from the caller's environment would lead the programs away from the
        // temporary folder. setDataDir() puts one back where a test wants it.
        env_.remove(QString::fromLatin1(datadir::EnvironmentVariable));
        if (::geteuid() == 0)
            QProcess::execute(
                QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), data.base()});
    }
    // Counts for later starts; a process already started keeps the environment it was given.
    void setDataDir(const QString &dir)
    {
        env_.insert(QString::fromLatin1(datadir::EnvironmentVariable), dir);
    }

    // setpriv replaces itself with the program it runs, so the process behind p is the program
    // itself, and p.kill() ends the lock's holder and not a wrapper around it.
    void start(QProcess &p, const QString &program, const QStringList &args) const
    {
        p.setProcessEnvironment(env_);
        if (::geteuid() == 0)
            p.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program} +
                        args);
        else
            p.start(program, args);
    }
    // lockbox-cli ls to its end; its exit status and standard error.
    std::pair<int, QString> ls() const
    {
        // A status of -1 stands for a program that could not be started or did not end within 30
        // seconds; the QProcess destructor then kills what is still running.
        QProcess p;
        start(p, QStringLiteral(LOCKBOX_CLI),
              {QStringLiteral("ls"), QStringLiteral("--password-stdin")});
        p.write(Password + '\n');
        // Sends end of file after the password line, so the program cannot wait for more input.
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            return {-1, QStringLiteral("did not end")};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }

private:
    QProcessEnvironment env_;
};

// What is done to lockbox.lock while a holder runs. None is the baseline that the other cases are
// measured against.
enum class Change { None, Removed, Renamed, ReplacedByCopy, ReplacedByFolder };
} // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    void takeDataFolder_data();
    void takeDataFolder();
    void heldUntilTheHolderEnds();
    void closingTheLoginDuringTheDerivationEndsAtOnce();
    void lockSurvivesTheLockFile_data();
    void lockSurvivesTheLockFile();
    void linkedFolderLocksItsTarget();
    void dataDirFromEnvironment_data();
    void dataDirFromEnvironment();
};

// The status is what TakeDataFolder returns. From 0 up it is also the exit status, as
// slow_login_main.cpp uses it: 0 when another copy runs, 1 when the folder cannot be used.
void TestInstance::takeDataFolder_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<int>("status"); // -1: the program goes on
    QTest::newRow("no other copy") << Before::Nothing << -1;
    QTest::newRow("another copy running") << Before::RunningCopy << 0;
    QTest::newRow("lock left by a copy that was killed") << Before::KilledCopy << -1;
    QTest::newRow("lockbox.lock of an earlier version") << Before::OldLockFile << -1;
    QTest::newRow("data folder cannot be made") << Before::NoDataFolder << 1;
    QTest::newRow("data folder is a file") << Before::FolderIsAFile << 1;
    QTest::newRow("data folder read-only") << Before::FolderReadOnly << -1;
    QTest::newRow("data folder unreadable") << Before::FolderUnreadable << 1;
    QTest::newRow("LOCKBOX_DATA_DIR relative") << Before::RelativeEnvironment << 1;
}

// The window program's start-up: what it tells, and whether it goes on.
void TestInstance::takeDataFolder()
{
    QFETCH(Before, before);
    QFETCH(int, status);
    TempDataDir data;
    MessageRecorder boxes;
    if ((before == Before::FolderReadOnly || before == Before::FolderUnreadable) &&
        ::geteuid() == 0)
        QSKIP("root reads and writes every folder; the programs' runs as nobody cover it");
    // dir is the folder the test prepares and inspects, env is what the start-up code is told.
    // They part in the relative case, where dir stays the temporary folder and env is just
    // "Lockbox".
    QString dir = data.dataDir();
    QByteArray env = QFile::encodeName(dir);
    // The parent folder "missing" does not exist either, so making the last folder of the path is
    // not enough.
    if (before == Before::NoDataFolder) {
        dir = data.base() + QStringLiteral("/missing/Lockbox");
        env = QFile::encodeName(dir);
    }
    if (before == Before::RelativeEnvironment)
        env = "Lockbox";
    const SetEnv chosen(datadir::EnvironmentVariable, env);
    // The two cases left out need the path free: one expects that it cannot be made, the other
    // puts a file there.
    if (before != Before::NoDataFolder && before != Before::FolderIsAFile)
        QVERIFY(QDir().mkpath(dir));
    // The length is given because the text holds a zero byte: taken as a C string it would end
    // after 2 bytes instead of 34. The content is deliberately neither a clean process number nor
    // valid UTF-8.
    const QByteArray oldLock = QByteArray("\xff\xfe\x00 12345\nlockbox\nanother-machine\n", 34);
    // Declared outside the switch so that a lock taken in the RunningCopy case is still held when
    // TakeDataFolder runs; in the other cases it is never taken.
    onecopy::DataFolderLock first(dir);
    switch (before) {
    case Before::RunningCopy:
        QCOMPARE(first.Take(), onecopy::LockResult::Taken);
        break;
    case Before::KilledCopy:
        QVERIFY2(leaveLockOfKilledProcess(dir), "no lock was taken by the killed copy");
        break;
    case Before::OldLockFile:
        writeFile(dir + QStringLiteral("/lockbox.lock"), oldLock);
        break;
    case Before::FolderIsAFile:
        writeFile(dir, "not a folder");
        break;
    case Before::FolderReadOnly:
        // 0500 leaves read and search: the folder can be opened, but no file can be made in it.
        // The expected -1 therefore shows that locking needs no file of its own.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0500) == 0);
        break;
    case Before::FolderUnreadable:
        // 0300 is the reverse: files could be made in the folder, but it cannot be opened for
        // reading, and the start is expected to be refused.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0300) == 0);
        break;
    default:
        break;
    }

    // A start that ends in a box gives it the program's icon; one that goes
    // on leaves the icon to its first window.
    QGuiApplication::setWindowIcon(QIcon());
    // Sampled while the box is being shown. Looking at the icon afterwards would not tell whether
    // it was set before the box or after it.
    bool iconOnBox = false;
    boxes.onShow = [&](const ShownMessage &) {
        iconOnBox = !QGuiApplication::windowIcon().isNull();
    };
    std::unique_ptr<onecopy::DataFolderLock> lock;
    const int got = TakeDataFolder(lock);
    // Permissions come back before the first check that can leave the function; otherwise a
    // failure would leave a folder that the temporary directory may be unable to clear.
    if (before == Before::FolderReadOnly || before == Before::FolderUnreadable)
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
    QCOMPARE(got, status);
    switch (status) {
    case -1:
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
        QVERIFY2(QGuiApplication::windowIcon().isNull(), "the icon was read before any window");
        QVERIFY2(lock && lock->IsHeld(), "the lock was not kept");
        // The question comes from a fresh opener, so it tests the lock as the system sees it, not
        // merely the state that the lock object reports of itself.
        QVERIFY2(onecopy::IsHeldElsewhere(dir), "the lock taken is not seen by another opener");
        // Nothing is made in the folder for the lock.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 before == Before::OldLockFile ? QStringList{QStringLiteral("lockbox.lock")}
                                               : QStringList());
        if (before == Before::OldLockFile) {
            QFile f(dir + QStringLiteral("/lockbox.lock"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), oldLock);
        }
        break;
    case 0:
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(iconOnBox, "the box came up without the program's icon");
        QCOMPARE(boxes.shown[0].text, onecopy::AlreadyRunningText);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.shown[0].icon, MessageIcon::None);
        // The refused attempt opened the same folder in the same process, and closing it again
        // must not drop the first holder's lock.
        QVERIFY2(first.IsHeld(), "the first copy lost its lock");
        break;
    default:
        // Refused, with the folder or the setting named: two programs must
        // never run side by side without the lock.
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(iconOnBox, "the box came up without the program's icon");
        QVERIFY2(boxes.shown[0].text.contains(before == Before::RelativeEnvironment
                                                  ? QStringLiteral("LOCKBOX_DATA_DIR")
                                                  : dir),
                 qPrintable(boxes.shown[0].text));
        QCOMPARE(boxes.shown[0].icon, MessageIcon::Warning);
        break;
    }
}

// Both objects live in one process, so the refusal of the second shows that the lock belongs to
// its opener. The inner scope ends the holder by its destructor alone, after which a new opener
// must succeed.
void TestInstance::heldUntilTheHolderEnds()
{
    TempDataDir data;
    QVERIFY(QDir().mkpath(data.dataDir()));
    {
        onecopy::DataFolderLock lock(data.dataDir());
        QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
        onecopy::DataFolderLock other(data.dataDir());
        QCOMPARE(other.Take(), onecopy::LockResult::HeldByRunningCopy);
    }
    onecopy::DataFolderLock next(data.dataDir());
    QCOMPARE(next.Take(), onecopy::LockResult::Taken);
}

// Closing the login window while the key of a sealed notebook is being
// derived ends the program at once: no process is left without a window,
// holding the data folder until the derivation is done.
void TestInstance::closingTheLoginDuringTheDerivationEndsAtOnce()
{
    TempDataDir data;
    QVERIFY(QDir().mkpath(data.dataDir()));
    TConfigRecord config;
    // The record has to be marked before it is written out below, where its bytes in memory become
    // the config file as they are.
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    // Slow on any machine: the most memory a header may ask for, 4 passes.
    const sealed::KdfParams slow{4, sealed::MaxMemory};
    QElapsedTimer derivation;
    derivation.start();
    // Timed as a yardstick for this machine: one key derivation plus the sealing of an empty
    // notebook. The limit at the end is set from it and not from a fixed number of milliseconds.
    sealed::Seal(data.dataDir() + QLatin1String(sealed::FileName), sealed::NewKey(Password, slow),
                 QByteArrayView());
    const qint64 derivationMs = derivation.elapsed();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
    env.insert(QStringLiteral("XDG_STATE_HOME"), data.stateHome());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QString::fromLatin1(datadir::EnvironmentVariable));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(SLOW_LOGIN));
    program.write(Password + '\n');
    // The wait also ends when the program stops early, so a crash does not cost the full minute;
    // the check of the output further down then reports it. peek() leaves the text in the buffer
    // for that check.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return program.state() != QProcess::Running ||
                            program.peek(64).contains("checking");
                 },
                 60000),
             "the login never checked the password");
    // The helper program prints "checking" just before it closes its login window, so the clock
    // starts at about the moment of closing.
    QElapsedTimer closed;
    closed.start();
    QVERIFY2(program.waitForFinished(60000), "the program did not end");
    // Must stay below half the yardstick: with a derivation of 3000 ms, an end after 1499 ms
    // passes and one after 1500 ms fails.
    const qint64 endedMs = closed.elapsed();
    const QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
    QVERIFY2(said.startsWith("checking"), said);
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, said);
    // A process left behind without a window would still hold the folder, and this Take() would be
    // refused.
    onecopy::DataFolderLock next(data.dataDir());
    QCOMPARE(next.Take(), onecopy::LockResult::Taken);
    qInfo("ended %lld ms after the login closed; one derivation takes %lld ms", endedMs,
          derivationMs);
    // Waiting for the derivation would take most of one.
    QVERIFY2(endedMs < derivationMs / 2,
             qPrintable(QStringLiteral("ended %1 ms after the login closed; one derivation takes "
                                       "%2 ms")
                            .arg(endedMs)
                            .arg(derivationMs)));
}

// Two holders with five changes each give ten rows, since the window program and lockbox-cli must
// both keep their lock through the same changes.
void TestInstance::lockSurvivesTheLockFile_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<Change>("change");
    for (const char *holder : {"lockbox", "lockbox-cli"}) {
        QTest::addRow("%s, nothing changed", holder) << holder << Change::None;
        QTest::addRow("%s, lockbox.lock removed", holder) << holder << Change::Removed;
        QTest::addRow("%s, lockbox.lock renamed", holder) << holder << Change::Renamed;
        QTest::addRow("%s, lockbox.lock replaced by a copy", holder)
            << holder << Change::ReplacedByCopy;
        QTest::addRow("%s, lockbox.lock replaced by a folder", holder)
            << holder << Change::ReplacedByFolder;
    }
}

// Whatever a sync tool, a restore or the user does to lockbox.lock while a
// program runs, lockbox-cli is refused until that program ends.
void TestInstance::lockSurvivesTheLockFile()
{
    QFETCH(QString, holder);
    QFETCH(Change, change);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault(fixture::Entry("mail", "", "", "", ""));
    const QString lockFile = data.dataDir() + QStringLiteral("/lockbox.lock");
    // Written before the holder starts, so that each change has a file to act on.
    writeFile(lockFile, "12345\nlockbox\nhost\n");
    const Programs run(data);
    // Neither holder is given a password: the window program stays at its login and lockbox-cli
    // waits on a standard input left open. Both thus keep the lock until they are killed.
    QProcess first;
    if (holder == QLatin1String("lockbox"))
        run.start(first, QStringLiteral(LOCKBOX_PROGRAM), {});
    else
        run.start(first, QStringLiteral(LOCKBOX_CLI),
                  {QStringLiteral("ls"), QStringLiteral("--password-stdin")});
    QVERIFY2(first.waitForStarted(), qPrintable(first.errorString()));
    // A started process has not necessarily taken the lock yet, so this polls until it is seen.
    // Changing the file earlier would test nothing.
    QTRY_VERIFY_WITH_TIMEOUT(onecopy::IsHeldElsewhere(data.dataDir()), 30000);

    const QString moved = data.dataDir() + QStringLiteral("/lockbox.lock.old");
    switch (change) {
    case Change::None:
        break;
    case Change::Removed:
        QVERIFY(QFile::remove(lockFile));
        break;
    case Change::Renamed:
        QVERIFY(QFile::rename(lockFile, moved));
        break;
    case Change::ReplacedByCopy:
        QVERIFY(QFile::copy(lockFile, moved));
        // The C rename replaces an existing target in one step, whereas QFile::rename refuses when
        // the new name is taken. The path then leads to a different file with the same content.
        QVERIFY(::rename(QFile::encodeName(moved).constData(),
                         QFile::encodeName(lockFile).constData()) == 0);
        break;
    case Change::ReplacedByFolder:
        // The file has to go first, since no folder can be made at a path that a file occupies.
        QVERIFY(QFile::remove(lockFile));
        QVERIFY(QDir().mkpath(lockFile));
        break;
    }
    // Exit status and text are both checked, because status 1 alone could come from some other
    // error.
    const auto [refused, told] = run.ls();
    QVERIFY2(refused == 1 && told.contains(onecopy::AlreadyRunningText),
             qPrintable(QStringLiteral("exit %1: %2").arg(refused).arg(told)));

    first.kill();
    QVERIFY(first.waitForFinished());
    // The same command must now succeed, which shows that the refusal came from the holder and not
    // from the changed lockbox.lock or an unreadable fixture.
    const auto [status, err] = run.ls();
    QVERIFY2(status == 0,
             qPrintable(QStringLiteral("exit %1 after the holder ended: %2").arg(status).arg(err)));
}

// A data folder that is a link to a synced folder: the lock is the target's,
// so a program that names the target itself is refused too.
void TestInstance::linkedFolderLocksItsTarget()
{
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault(fixture::Entry("mail", "", "", "", ""));
    const QString link = data.base() + QStringLiteral("/linked");
    QVERIFY(QFile::link(data.dataDir(), link));
    // Both share the same files and differ in the path they are told: one gets the link, the other
    // its target.
    Programs viaLink(data);
    viaLink.setDataDir(link);
    Programs direct(data);
    direct.setDataDir(data.dataDir());

    QProcess first;
    viaLink.start(first, QStringLiteral(LOCKBOX_CLI),
                  {QStringLiteral("ls"), QStringLiteral("--password-stdin")});
    QVERIFY2(first.waitForStarted(), qPrintable(first.errorString()));
    // Asked by the target's own path although the holder was given the link, so this wait already
    // succeeds just when the lock lies on the target.
    QTRY_VERIFY_WITH_TIMEOUT(onecopy::IsHeldElsewhere(data.dataDir()), 30000);
    const auto [refused, told] = direct.ls();
    // Ended before the checks, so that a failing one does not leave the function with the holder
    // still running.
    first.kill();
    first.waitForFinished();
    QVERIFY2(refused == 1 && told.contains(onecopy::AlreadyRunningText),
             qPrintable(QStringLiteral("exit %1: %2").arg(refused).arg(told)));
    QVERIFY2(QFileInfo(link).isSymLink(), "the link was replaced");
}

// OTHER and XDG are placeholders that the test replaces with real paths. Only the folder OTHER
// itself is made beforehand, so OTHER/Lockbox lacks its last part alone, while OTHER/a/b lacks its
// parent as well.
void TestInstance::dataDirFromEnvironment_data()
{
    QTest::addColumn<QString>("value");  // "-": unset; OTHER: another folder
    QTest::addColumn<QString>("folder"); // the folder locked; empty: refused
    QTest::newRow("unset: the XDG folder") << "-"
                                           << "XDG";
    QTest::newRow("empty: the XDG folder") << ""
                                           << "XDG";
    QTest::newRow("absolute: that folder, made") << "OTHER/Lockbox"
                                                 << "OTHER/Lockbox";
    QTest::newRow("absolute, parent missing: refused") << "OTHER/a/b"
                                                       << "";
    QTest::newRow("relative: refused") << "Lockbox"
                                       << "";
}

// The window program follows LOCKBOX_DATA_DIR as lockbox-cli does: the
// folder it makes and locks is the one its files are opened in.
void TestInstance::dataDirFromEnvironment()
{
    QFETCH(QString, value);
    QFETCH(QString, folder);
    // With a folder fixed at build time, an unset or empty variable does not lead to the XDG
    // folder, so those two rows have nothing to check.
    if (!QStringLiteral(LOCKBOX_DATA_DIR).isEmpty() && folder == QLatin1String("XDG"))
        QSKIP("the build fixed the data folder");
    TempDataDir data;
    MessageRecorder boxes;
    const QString other = data.base() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    value.replace(QStringLiteral("OTHER"), other);
    folder.replace(QStringLiteral("OTHER"), other).replace(QStringLiteral("XDG"), data.dataDir());
    // Put back as it was at the end.
    const SetEnv chosen(datadir::EnvironmentVariable, QFile::encodeName(value));
    // Unset after the SetEnv object has saved the earlier value, so that its destructor can still
    // restore it.
    if (value == QLatin1String("-"))
        qunsetenv(datadir::EnvironmentVariable);

    std::unique_ptr<onecopy::DataFolderLock> lock;
    const int status = TakeDataFolder(lock);
    // The folder the program's files would be opened in, read while the variable is still set; it
    // is compared with the folder that was locked.
    const QString used = DataDirPath();
    QCOMPARE(status, folder.isEmpty() ? 1 : -1);
    if (folder.isEmpty()) {
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(boxes.shown[0].text.contains(value), qPrintable(boxes.shown[0].text));
        // A refused setting must not fall back quietly to the default folder, where the user would
        // find another notebook or none.
        QVERIFY2(!QFileInfo::exists(data.dataDir()), "the XDG folder was made instead");
        return;
    }
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    QCOMPARE(used, folder);
    QVERIFY2(onecopy::IsHeldElsewhere(folder), "the chosen folder is not locked");
    // The XDG folder may exist only if it was the chosen one: in the OTHER/Lockbox row both sides
    // must be false.
    QCOMPARE(QFileInfo::exists(data.dataDir()), folder == data.dataDir());
}

QTEST_MAIN(TestInstance)
#include "tst_instance.moc"
