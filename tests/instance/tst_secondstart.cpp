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

#include <QLocalSocket>
#include <QProcess>
#include <QTest>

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

QTEST_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
