// A second start on the same data folder: it says that the program runs, as
// before, and the running copy's window comes to the front: the main window,
// or the login window when that is what shows. The running copy is this
// test's program; the second start is the built program, a process of its
// own, and then this process itself, whose notice box is recorded.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "platform/OneCopyChannel.h"
#include "platform/OneCopyNotice.h"
#include "store/DataDir.h"
#include "ui/Globals.h"
#include "ui/Unit1.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The built program on the data folder of `data`, on the offscreen platform.
void startProgram(QProcess &p, const TempDataDir &data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QString::fromLatin1(datadir::EnvironmentVariable));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(LOCKBOX_PROGRAM), QStringList{});
}

// Another window of this process takes the activation, as another program's
// window would on a desktop.
bool activateOther(QWidget &other)
{
    other.show();
    other.activateWindow();
    return QTest::qWaitForWindowActive(&other);
}
} // namespace

class TestSecondStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void secondStartBringsTheWindowForward_data();
    void secondStartBringsTheWindowForward();
    void channelTakesOnlyItsRequest();
    void channelTakesOverALeftSocket();
};

void TestSecondStart::secondStartBringsTheWindowForward_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("main window") << true;
    QTest::newRow("login window") << false;
}

void TestSecondStart::secondStartBringsTheWindowForward()
{
    QFETCH(bool, loggedIn);
    Session s;
    s.data.writeConfig(fixture::Config(0, "pw"));
    s.data.writeVault(sample::Vault());
    QWidget *window = nullptr;
    if (loggedIn) {
        window = s.start();
    } else {
        QVERIFY(kit::StartProgram());
        window = LoginForm;
    }
    QVERIFY2(window && window->isVisible(), "the running copy's window shows");
    // This process is the running copy: it holds the lock, as the program
    // does from its start, and listens.
    onecopy::DataFolderLock lock(s.data.dataDir());
    QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
    QVERIFY2(ListenForSecondStarts(s.data.dataDir()), "the running copy listens");
    const QByteArray vault = s.data.readVault();

    // The built program started a second time.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    QVERIFY(activateOther(other));
    QVERIFY(!window->isActiveWindow());
    QProcess second;
    startProgram(second, s.data);
    QVERIFY2(second.waitForStarted(), qPrintable(second.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
    // Its notice is up, waiting for OK: it has not ended, and it touched
    // no file.
    QTest::qWait(500);
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(s.data.readVault(), vault);
    second.kill();
    second.waitForFinished();

    // Started in this process: the notice as before, and the window forward
    // once the running copy's loop turns.
    QVERIFY(activateOther(other));
    std::unique_ptr<onecopy::DataFolderLock> secondLock;
    QCOMPARE(TakeDataFolder(secondLock), 0);
    QCOMPARE(s.boxes.texts(), QStringList{onecopy::AlreadyRunningText});
    QCOMPARE(s.boxes.shown.at(0).title, QStringLiteral("提示"));
    QTRY_VERIFY(window->isActiveWindow());
    other.hide();
}

// Anything but the request is hung up on and brings nothing forward; with
// nobody listening, asking is answered by nobody, at once.
void TestSecondStart::channelTakesOnlyItsRequest()
{
    TempDataDir data;
    QDir().mkpath(data.dataDir());
    QVERIFY2(!onecopy::AskForFront(data.dataDir(), 200), "nobody listens yet");

    onecopy::FrontRequests requests;
    QVERIFY(requests.Listen(data.dataDir()));
    QCOMPARE(requests.Path(), onecopy::ChannelPath(data.dataDir()));
    int asked = 0;
    connect(&requests, &onecopy::FrontRequests::frontRequested, this, [&] { ++asked; });
    QLocalSocket socket;
    socket.connectToServer(requests.Path());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("show me the passwords\n");
    socket.flush();
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(asked, 0);
    QCOMPARE(socket.readAll(), QByteArray());
}

namespace
{
// Binds a socket at `path` and closes it without removing it, as a copy that
// was killed leaves it; the inode of the socket file, 0 when none was made.
ino_t leaveSocketAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return 0;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    struct stat st;
    return bound && ::lstat(name.constData(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

// A socket left by a copy that ended is taken over; the listener's own socket
// is closed to others and goes with it, but one another copy has made at the
// path since stays.
void TestSecondStart::channelTakesOverALeftSocket()
{
    TempDataDir data;
    QDir().mkpath(data.dataDir());
    const QString path = onecopy::ChannelPath(data.dataDir());
    QVERIFY2(!path.isEmpty(), "the runtime folder is fit for a channel");
    QFile::remove(path);
    QVERIFY(leaveSocketAt(path) != 0);
    QVERIFY2(!onecopy::AskForFront(data.dataDir(), 200), "nobody answers on a left socket");

    int asked = 0;
    {
        onecopy::FrontRequests requests;
        connect(&requests, &onecopy::FrontRequests::frontRequested, this, [&] { ++asked; });
        QVERIFY(requests.Listen(data.dataDir()));
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // The caller waits for the answer, which the loop gives: asked from
        // a thread of its own.
        bool answered = false;
        std::thread caller([&] { answered = onecopy::AskForFront(data.dataDir(), 5000); });
        QTRY_COMPARE(asked, 1);
        caller.join();
        QVERIFY2(answered, "the listener said it brought its window forward");
    }
    QVERIFY2(!QFile::exists(path), "the socket goes with the listener");

    {
        onecopy::FrontRequests requests;
        QVERIFY(requests.Listen(data.dataDir()));
        // Another copy's socket in its place, made after this one's lock went.
        QFile::remove(path);
        QVERIFY(leaveSocketAt(path) != 0);
    }
    QVERIFY2(QFile::exists(path), "another copy's socket is left alone");
    QFile::remove(path);
    QCOMPARE(asked, 1);
}

QTEST_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
