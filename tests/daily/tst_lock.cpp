// Locking the notebook when the user is away: after a time without input,
// when the desktop's screen saver starts, and when logind locks the session;
// the windows shown again after the right password. The program talks to
// two private D-Bus buses started here, one standing for the session bus and
// one for the system bus, where a stand-in for logind answers.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "ui/NotebookLock.h"
#include "ui/Unit6.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;

namespace
{
const QString SessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// A bus of its own, started with dbus-daemon and ended with the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = "dbus-daemon";
        char session[] = "--session";
        char nofork[] = "--nofork";
        char print[] = "--print-address=1";
        char *argv[] = {program, session, nofork, print, nullptr};
        if (posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        close(out[0]);
    }
    ~PrivateBus()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    QByteArray address() const { return address_; }

private:
    pid_t pid_ = -1;
    QByteArray address_;
};

// Stands for logind's manager: finds this process's session by its
// process, or by the session's name.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    bool knowsProcess = true;

public slots:
    QDBusObjectPath GetSessionByPID(uint)
    {
        if (!knowsProcess) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                           QStringLiteral("not in a session"));
            return {};
        }
        return QDBusObjectPath(SessionPath);
    }
    QDBusObjectPath GetSession(const QString &id)
    {
        if (id != QLatin1String("c7")) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                           QStringLiteral("no such session"));
            return {};
        }
        return QDBusObjectPath(SessionPath);
    }
};

// Another program on the bus, which sends what desktops send.
QDBusConnection senderOn(QDBusConnection::BusType bus)
{
    return QDBusConnection::connectToBus(bus, bus == QDBusConnection::SessionBus
                                                  ? QStringLiteral("screen saver")
                                                  : QStringLiteral("logind"));
}

void sendActiveChanged(const QString &service, bool active)
{
    const QString path = QLatin1Char('/') + QString(service).replace(QLatin1Char('.'), '/');
    QDBusMessage signal =
        QDBusMessage::createSignal(path, service, QStringLiteral("ActiveChanged"));
    signal << active;
    senderOn(QDBusConnection::SessionBus).send(signal);
}

void sendSessionLock()
{
    senderOn(QDBusConnection::SystemBus)
        .send(QDBusMessage::createSignal(
            SessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock")));
}

bool locked()
{
    return LoginForm && LoginForm->isVisible() && MainForm && !MainForm->isVisible();
}

// The windows a person sees, menus and tips aside.
QSet<QWidget *> shownWindows()
{
    QSet<QWidget *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            shown.insert(w);
    return shown;
}

// Sends the signal until the lock comes: the program starts listening as the
// user logs in, and to logind only once logind has named the session.
bool lockBy(const std::function<void()> &send)
{
    return QTest::qWaitFor(
        [&] {
            if (!locked())
                send();
            QTest::qWait(50);
            return locked();
        },
        10000);
}

const QByteArray Vault = fixture::Entry("mail", "mail.example.com", "alice", "pw0", "");
} // namespace

class TestLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void locksAndShowsTheSameWindowsAgain_data();
    void locksAndShowsTheSameWindowsAgain();
    void closingTheLoginWindowEndsTheProgram();
    void nothingLocksBeforeTheFirstLogin();
    void screenSaverEndingDoesNotLock();
    void inputPutsTheIdleLockOff();
    void zeroIdleTimeNeverLocks();

private:
    FakeLogind logind_;
    MessageRecorder boxes_;
    std::unique_ptr<TempDataDir> data_;
};

void TestLock::initTestCase()
{
    fonts::InstallSubstitutions();
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the private session bus answers");
    QDBusConnection system = senderOn(QDBusConnection::SystemBus);
    QVERIFY2(system.isConnected(), "the private system bus answers");
    QVERIFY(system.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_,
                                  QDBusConnection::ExportAllSlots));
    QVERIFY(system.registerService(QStringLiteral("org.freedesktop.login1")));
}

void TestLock::cleanupTestCase()
{
    senderOn(QDBusConnection::SystemBus)
        .unregisterObject(QStringLiteral("/org/freedesktop/login1"));
}

void TestLock::init()
{
    data_ = std::make_unique<TempDataDir>();
    boxes_.clear();
    QGuiApplication::clipboard()->clear();
    logind_.knowsProcess = true;
    qunsetenv("XDG_SESSION_ID");
    // Only what a row asks for locks.
    TNotebookLock::SetIdleLimit(0ms);
}

void TestLock::cleanup()
{
    QVERIFY2(kit::EndProgram(), "every window closes");
    TNotebookLock::SetIdleLimit(TNotebookLock::DefaultIdleLimit());
    data_.reset();
}

void TestLock::locksAndShowsTheSameWindowsAgain_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("idle time") << "idle";
    QTest::newRow("screen saver (freedesktop)") << "org.freedesktop.ScreenSaver";
    QTest::newRow("screen saver (GNOME)") << "org.gnome.ScreenSaver";
    QTest::newRow("logind, session found by process") << "logind";
    QTest::newRow("logind, session named by XDG_SESSION_ID") << "logind by name";
}

void TestLock::locksAndShowsTheSameWindowsAgain()
{
    QFETCH(QString, by);
    if (by == QLatin1String("idle"))
        TNotebookLock::SetIdleLimit(300ms);
    if (by == QLatin1String("logind by name")) {
        logind_.knowsProcess = false;
        qputenv("XDG_SESSION_ID", "c7");
    }
    data_->writeVault(Vault);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    TMainForm *form = MainForm;
    // An entry half typed, the about window, and a password copied.
    kit::Find<QAction>(form, "N1")->trigger();
    const QPointer<TAddLockboxForm> dialog = AddLockboxForm.data();
    kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), QStringLiteral("半截"));
    kit::Find<QAction>(form, "N4")->trigger();
    auto *list = kit::Find<QTreeView>(form, "ListView1");
    list->setCurrentIndex(list->model()->index(0, 0));
    kit::Find<QAction>(form, "CopyPasswordAction")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw0"));
    const QSet<QWidget *> before = shownWindows();
    QCOMPARE(before.size(), 3);

    bool didLock = false;
    if (by == QLatin1String("idle"))
        didLock = QTest::qWaitFor(locked, 10000);
    else if (by.startsWith(QLatin1String("logind")))
        didLock = lockBy(sendSessionLock);
    else
        didLock = lockBy([&] { sendActiveChanged(by, true); });
    QVERIFY2(didLock, "the notebook locks");
    QCOMPARE(shownWindows(), (QSet<QWidget *>{LoginForm.data()}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());

    kit::TypePassword(QStringLiteral("wrong"));
    QCOMPARE(boxes_.texts(), QStringList{"啊哦！密码错误！！！"});
    QVERIFY2(locked(), "a wrong password keeps it locked");
    kit::TypePassword(QStringLiteral("580417"));
    QTRY_VERIFY2(!LoginForm, "the login window closes");
    QCOMPARE(shownWindows(), before);
    QCOMPARE(kit::Find<QLineEdit>(dialog, "WebsiteEdit")->text(), QStringLiteral("半截"));
    QCOMPARE(data_->readVault(), Vault);
}

void TestLock::closingTheLoginWindowEndsTheProgram()
{
    TNotebookLock::SetIdleLimit(200ms);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    kit::Find<QAction>(MainForm, "N1")->trigger();
    const QPointer<TAddLockboxForm> dialog = AddLockboxForm.data();
    QVERIFY2(QTest::qWaitFor(locked, 10000), "the notebook locks");
    LoginForm->close();
    QTRY_VERIFY2(!MainForm, "the program ends");
    QTRY_VERIFY2(!dialog, "no hidden window stays");
    QVERIFY2(!ConfigFile.IsOpen() && !LockboxFile.IsOpen(), "both files are closed");
}

void TestLock::nothingLocksBeforeTheFirstLogin()
{
    TNotebookLock::SetIdleLimit(100ms);
    data_->writeConfig(fixture::Config(0, "580417"));
    QVERIFY(kit::StartProgram());
    const QPointer<TLoginForm> first = LoginForm.data();
    for (int i = 0; i < 5; ++i) {
        sendActiveChanged(QStringLiteral("org.freedesktop.ScreenSaver"), true);
        QTest::qWait(100);
    }
    QCOMPARE(shownWindows(), (QSet<QWidget *>{first.data()}));
    QCOMPARE(LoginForm.data(), first.data());
}

void TestLock::screenSaverEndingDoesNotLock()
{
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    // Once the bus has answered the program, it has taken in everything the
    // program asked of it before: the program listens.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.example.none"));
    sendActiveChanged(QStringLiteral("org.freedesktop.ScreenSaver"), false);
    QTest::qWait(300);
    QVERIFY2(!locked(), "a screen saver that stops locks nothing");
    QVERIFY2(lockBy([] { sendActiveChanged(QStringLiteral("org.freedesktop.ScreenSaver"), true); }),
             "one that starts locks");
}

void TestLock::inputPutsTheIdleLockOff()
{
    // Long beside the pauses between inputs, even on a loaded machine.
    TNotebookLock::SetIdleLimit(2500ms);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    auto *list = kit::Find<QTreeView>(MainForm, "ListView1");
    for (int i = 0; i < 35; ++i) {
        QTest::mouseMove(list->viewport(), QPoint(10 + i % 2, 10));
        QTest::qWait(100);
    }
    QVERIFY2(!locked(), "no lock while the user works");
    QVERIFY2(QTest::qWaitFor(locked, 10000), "the lock comes once the input stops");
}

void TestLock::zeroIdleTimeNeverLocks()
{
    TNotebookLock::SetIdleLimit(0ms);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    QTest::qWait(500);
    QVERIFY2(!locked(), "no idle lock");
}

// The buses must be there before anything of Qt reads the environment.
int main(int argc, char *argv[])
{
    const PrivateBus session;
    const PrivateBus system;
    if (session.address().isEmpty() || system.address().isEmpty()) {
        std::fprintf(stderr, "dbus-daemon did not start (scripts/install-deps installs it)\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lock.moc"
