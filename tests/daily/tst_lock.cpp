// Locking the notebook when the user is away: after a time without input
// (counted on a clock that runs while the machine sleeps), when the
// desktop's screen saver starts, when logind locks the session and when the
// machine goes to sleep; the windows shown again after the right password.
// A lock writes nothing and raises no box, whatever is open: a caption being
// renamed in place stays as typed, unsaved, as it does when the main window
// is closed. The program talks to two private D-Bus buses started here, one
// standing for the session bus and one for the system bus, where a stand-in
// for logind answers.
#include "support/FaultInjector.h"
#include "support/ProgramSession.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"
#include "ui/NotebookLock.h"
#include "ui/Unit6.h"
#include "ui/WindowGate.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <optional>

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

void sendPrepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    senderOn(QDBusConnection::SystemBus).send(signal);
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

TNotebookLock *lockOf(TMainForm *form)
{
    // The notebook's, which the main window follows.
    return form && WindowGate ? WindowGate->Lock() : nullptr;
}

QLineEdit *captionEditor(TMainForm *form)
{
    return kit::ListOf(form)->viewport()->findChild<QLineEdit *>();
}

// Opens row 0's caption for editing in place, as F2 in the focused list
// does, and types over it.
QLineEdit *renameFirstRow(TMainForm *form, const QString &typed)
{
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form))
        return nullptr;
    kit::ListOf(form)->setFocus();
    kit::SelectRows(form, {0});
    QTest::keyClick(kit::ListOf(form), Qt::Key_F2);
    QLineEdit *editor = captionEditor(form);
    if (!editor)
        return nullptr;
    editor->selectAll();
    kit::Type(editor, typed);
    return editor;
}

// More entries than the vault loads in one block.
QByteArray largeVault()
{
    QByteArray vault;
    for (qint64 i = 0; i <= vault::BlockRecords; ++i)
        vault += fixture::Entry(QByteArray("site") + QByteArray::number(i), "", "", "pw", "");
    return vault;
}

// Starts the program on the data folder as it is with the vault's last read
// failing, so that the list holds the first block and is read-only, and logs
// in. The notices of the failure are answered.
bool startReadOnly(const TempDataDir &data, const QByteArray &settings, const QString &password)
{
    data.writeConfig(settings);
    int lastRead = 0;
    {
        FaultInjector counter;
        if (!kit::StartProgram() || !kit::EndProgram())
            return false;
        lastRead = int(counter.ops().lastIndexOf(fs::FileOp::Read)) + 1;
    }
    FaultInjector faults;
    faults.failNth(lastRead, EIO);
    if (!kit::StartProgram() || !MainForm->Entries()->ReadOnly())
        return false;
    kit::TypePassword(password);
    return QTest::qWaitFor([] { return MainForm && MainForm->isVisible() && !LoginForm; });
}

// Boxes of the program that a person sees now.
QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

// The boot clock of the program while a test runs: stands still unless the
// test moves it on.
std::chrono::milliseconds g_bootTime{0};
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
    void lockKeepsAnOpenRenameUnsaved_data();
    void lockKeepsAnOpenRenameUnsaved();
    void closingDropsAnOpenRename_data();
    void closingDropsAnOpenRename();
    void boxUpWhenTheLockComes_data();
    void boxUpWhenTheLockComes();
    void idleTimeCountsTheTimeAsleep_data();
    void idleTimeCountsTheTimeAsleep();
    void lockTakesThePasswordOffTheClipboard_data();
    void lockTakesThePasswordOffTheClipboard();
    void idleLimitFromTheEnvironment_data();
    void idleLimitFromTheEnvironment();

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
    SetMessagePresenter(&boxes_);
    for (QMessageBox *box : shownBoxes())
        box->close();
    QVERIFY2(kit::EndProgram(), "every window closes");
    TNotebookLock::SetIdleLimit(TNotebookLock::DefaultIdleLimit());
    TNotebookLock::SetClock(nullptr);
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
    QTest::newRow("logind, the machine goes to sleep") << "sleep";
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
    else if (by == QLatin1String("sleep"))
        didLock = lockBy([] { sendPrepareForSleep(true); });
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

// A caption half typed into the list when the lock comes, in a notebook that
// would save it, one whose write would fail, and one that is read-only: the
// lock saves nothing and says nothing, and after the right password the
// editor is still open with what was typed, Enter saving it as always.
void TestLock::lockKeepsAnOpenRenameUnsaved_data()
{
    QTest::addColumn<QString>("notebook");
    QTest::addColumn<QStringList>("onEnter"); // the boxes once Enter is pressed after the unlock
    QTest::newRow("writable") << "writable" << QStringList{};
    QTest::newRow("writable, the write fails") << "failing" << QStringList{};
    QTest::newRow("read-only") << "read-only" << QStringList{TLockboxList::ReadOnlyText};
}

void TestLock::lockKeepsAnOpenRenameUnsaved()
{
    QFETCH(QString, notebook);
    QFETCH(QStringList, onEnter);
    const bool readOnly = notebook == QLatin1String("read-only");
    const QByteArray vault = readOnly ? largeVault() : Vault;
    data_->writeVault(vault);
    if (readOnly)
        QVERIFY(startReadOnly(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    else
        QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    boxes_.clear();
    TMainForm *form = MainForm;
    const QPointer<QLineEdit> editor = renameFirstRow(form, QStringLiteral("邮箱半截"));
    QVERIFY2(editor, "F2 opens the caption for editing");
    std::optional<FaultInjector> faults;
    if (notebook == QLatin1String("failing")) {
        faults.emplace();
        faults->failAll(fs::FileOp::Write, ENOSPC);
    }

    lockOf(form)->Lock();
    QCOMPARE(boxes_.texts(), QStringList());
    QVERIFY2(locked(), "the login window is up, the main window hidden");
    QCOMPARE(shownWindows(), (QSet<QWidget *>{LoginForm.data()}));
    // Nor once what the hiding set going has run.
    QCoreApplication::processEvents();
    QCOMPARE(boxes_.texts(), QStringList());
    QCOMPARE(data_->readVault(), vault);

    faults.reset();
    kit::TypePassword(QStringLiteral("580417"));
    QTRY_VERIFY2(!LoginForm, "the login window closes");
    QVERIFY2(editor && editor->isVisible(), "the caption editor is open again");
    QCOMPARE(editor->text(), QStringLiteral("邮箱半截"));
    QCOMPARE(data_->readVault(), vault);
    QCOMPARE(boxes_.texts(), QStringList());

    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY2(!editor || !editor->isVisible(), "Enter closes the editor");
    // A rename's box comes once the view has taken the editor down.
    QTRY_COMPARE(boxes_.texts(), onEnter);
    QCOMPARE(form->Entries()->Text(0, TLockboxList::WebsiteColumn),
             readOnly ? QStringLiteral("site0") : QStringLiteral("邮箱半截"));
    if (!readOnly)
        QCOMPARE(data_->readVault(),
                 fixture::Entry(fixture::Gbk("邮箱半截"), "mail.example.com", "alice", "pw0", ""));
}

// Closing the main window, or the login window of a lock, while a caption is
// being renamed: the typed caption goes unsaved, as the texts of an open
// entry dialog do, and nothing is said after the user asked to quit.
void TestLock::closingDropsAnOpenRename_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("fromTheLock");
    QTest::newRow("main window, writable notebook") << false << false;
    QTest::newRow("main window, read-only notebook") << true << false;
    QTest::newRow("login window of a lock") << false << true;
}

void TestLock::closingDropsAnOpenRename()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, fromTheLock);
    const QByteArray vault = readOnly ? largeVault() : Vault;
    data_->writeVault(vault);
    if (readOnly)
        QVERIFY(startReadOnly(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    else
        QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    boxes_.clear();
    const QPointer<TMainForm> form = MainForm.data();
    QVERIFY2(renameFirstRow(form, QStringLiteral("邮箱半截")), "F2 opens the caption for editing");

    if (fromTheLock) {
        lockOf(form)->Lock();
        QVERIFY(locked());
        LoginForm->close();
    } else {
        form->close();
    }
    QTRY_VERIFY2(!form, "the program ends");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(boxes_.texts(), QStringList());
    QVERIFY2(!ConfigFile.IsOpen() && !LockboxFile.IsOpen(), "both files are closed");
    QCOMPARE(data_->readVault(), vault);
}

// A box up, its handler waiting for OK, when the lock comes: the box is
// hidden with the other windows and comes back with them after the right
// password, its handler still waiting. A notice, owned by no window, and the
// error box, modal to the whole program, which must not keep the login
// window from being used.
void TestLock::boxUpWhenTheLockComes_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("notice") << "notice";
    QTest::newRow("error box of a failed rename") << "error";
}

void TestLock::boxUpWhenTheLockComes()
{
    QFETCH(QString, box);
    data_->writeVault(Vault);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    TMainForm *form = MainForm;
    QPointer<QLineEdit> editor;
    std::optional<FaultInjector> faults;
    if (box == QLatin1String("error")) {
        editor = renameFirstRow(form, QStringLiteral("邮箱"));
        QVERIFY2(editor, "F2 opens the caption for editing");
        faults.emplace();
        faults->failAll(fs::FileOp::Write, ENOSPC);
    }
    // The boxes are the real ones: what the lock does to them is the test.
    // The checks run from inside the box's own loop, where its handler waits.
    SetMessagePresenter(nullptr);
    bool checked = false;
    QPointer<QMessageBox> up;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, form, [&] {
        if (shownBoxes().isEmpty())
            return;
        poll.stop();
        // Whatever happens, OK is pressed, so that the handler ends.
        const auto pressOk = qScopeGuard([&] {
            faults.reset();
            for (QMessageBox *b : shownBoxes())
                b->button(QMessageBox::Ok)->click();
        });
        up = shownBoxes().first();
        const QSet<QWidget *> before = shownWindows();
        QCOMPARE(before, (QSet<QWidget *>{form, up.data()}));

        lockOf(form)->Lock();
        QVERIFY2(locked(), "the login window is up, the main window hidden");
        QCOMPARE(shownWindows(), (QSet<QWidget *>{LoginForm.data()}));
        QVERIFY2(!QApplication::activeModalWidget(), "no hidden box keeps the login window");
        kit::TypePassword(QStringLiteral("580417"));
        QTRY_VERIFY2(!LoginForm, "the login window closes");
        QVERIFY2(up, "the box is the same, its handler still waiting");
        QCOMPARE(shownWindows(), before);
        QCOMPARE(data_->readVault(), Vault);
        checked = true;
    });
    poll.start();
    if (box == QLatin1String("error"))
        QTest::keyClick(editor, Qt::Key_Return);
    else
        kit::Trigger(form, "CopyPasswordAction");
    QTRY_VERIFY2(!poll.isActive(), "a box came up");
    SetMessagePresenter(&boxes_);
    QVERIFY2(checked, "the checks ran while the box was up");
    QTRY_VERIFY2(!up, "OK closed the box");
    QCOMPARE(data_->readVault(), Vault);
}

// The idle time is counted on the boot clock, which runs on while the
// machine sleeps: a machine asleep past the limit wakes locked, as soon as
// logind says it woke up or, should logind say nothing, at the next check.
void TestLock::idleTimeCountsTheTimeAsleep_data()
{
    QTest::addColumn<int>("asleepMinutes");
    QTest::addColumn<bool>("wakeSignal");
    QTest::addColumn<bool>("locks");
    QTest::newRow("hours asleep, logind says it woke") << 180 << true << true;
    QTest::newRow("hours asleep, nothing said") << 180 << false << true;
    QTest::newRow("asleep just past the limit") << 10 << true << true;
    QTest::newRow("asleep within the limit") << 9 << true << false;
}

void TestLock::idleTimeCountsTheTimeAsleep()
{
    QFETCH(int, asleepMinutes);
    QFETCH(bool, wakeSignal);
    QFETCH(bool, locks);
    g_bootTime = std::chrono::hours(100);
    TNotebookLock::SetClock([] { return g_bootTime; });
    TNotebookLock::SetIdleLimit(10min);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    // Listening to logind is asked for at the login: once the bus has
    // answered a later question, it is in place.
    QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("org.example.none"));

    // With the program's own look at the idle time stopped, only the signal
    // can lock.
    QTimer *look = lockOf(MainForm)->findChild<QTimer *>(QStringLiteral("IdleTimer"));
    QVERIFY(look && look->isActive());
    if (wakeSignal)
        look->stop();
    g_bootTime += std::chrono::minutes(asleepMinutes);
    if (wakeSignal)
        sendPrepareForSleep(false);
    if (locks) {
        QTRY_VERIFY_WITH_TIMEOUT(locked(), 10000);
    } else {
        QTest::qWait(500);
        QVERIFY2(!locked(), "within the limit nothing locks");
        look->stop();
        g_bootTime += 1min;
        sendPrepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(locked(), 10000);
    }
}

// The password copied from the notebook is taken off the clipboard at the
// lock while the clipboard still holds it, even once a clipboard manager has
// taken it over; text copied since stays.
void TestLock::lockTakesThePasswordOffTheClipboard_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("left");
    QTest::newRow("as copied") << ""
                               << "";
    QTest::newRow("taken over by a clipboard manager") << "pw0"
                                                       << "";
    QTest::newRow("something else copied since") << "other text"
                                                 << "other text";
}

void TestLock::lockTakesThePasswordOffTheClipboard()
{
    QFETCH(QString, since);
    QFETCH(QString, left);
    data_->writeVault(Vault);
    QVERIFY(kit::StartAndLogIn(*data_, fixture::Config(0, "580417"), QStringLiteral("580417")));
    TMainForm *form = MainForm;
    kit::SelectRows(form, {0});
    kit::Trigger(form, "CopyPasswordAction");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw0"));
    if (!since.isEmpty()) {
        auto *data = new QMimeData();
        data->setText(since);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    lockOf(form)->Lock();
    QVERIFY(locked());
    QCOMPARE(QGuiApplication::clipboard()->text(), left);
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

void TestLock::idleLimitFromTheEnvironment_data()
{
    // A null value: LOCKBOX_LOCK_MINUTES not set.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("ignored");
    const int built = LOCKBOX_LOCK_MINUTES;
    QTest::newRow("not set") << QByteArray() << built << false;
    QTest::newRow("set empty") << QByteArray("") << built << false;
    QTest::newRow("minutes") << QByteArray("5") << 5 << false;
    QTest::newRow("zero, never") << QByteArray("0") << 0 << false;
    QTest::newRow("leading zeros") << QByteArray("007") << 7 << false;
    QTest::newRow("largest") << QByteArray("35000") << 35000 << false;
    QTest::newRow("too large") << QByteArray("35001") << built << true;
    QTest::newRow("too large for an int") << QByteArray("99999999999999999999") << built << true;
    QTest::newRow("negative") << QByteArray("-5") << built << true;
    QTest::newRow("plus sign") << QByteArray("+5") << built << true;
    QTest::newRow("fraction") << QByteArray("2.5") << built << true;
    QTest::newRow("unit") << QByteArray("5min") << built << true;
    QTest::newRow("spaces") << QByteArray(" 5 ") << built << true;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << built << true;
    QTest::newRow("full-width digits") << QByteArray("\xEF\xBC\x95") << built << true;
    QTest::newRow("words") << QByteArray("never") << built << true;
}

void TestLock::idleLimitFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, minutes);
    QFETCH(bool, ignored);
    const auto unset = qScopeGuard([] { qunsetenv("LOCKBOX_LOCK_MINUTES"); });
    if (value.isNull())
        qunsetenv("LOCKBOX_LOCK_MINUTES");
    else
        qputenv("LOCKBOX_LOCK_MINUTES", value);
    if (ignored)
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("LOCKBOX_LOCK_MINUTES=\"%1\" is not a whole "
                                                    "number of minutes from 0 to 35000: ignored, "
                                                    "the notebook locks after %2 minutes without "
                                                    "input")
                                         .arg(QString::fromUtf8(value))
                                         .arg(LOCKBOX_LOCK_MINUTES)));

    QCOMPARE(TNotebookLock::DefaultIdleLimit().count(), minutes * qint64(60000));
    QCOMPARE(TNotebookLock::LockMinutes(value).has_value(), !ignored && !value.isEmpty());
}
