// The start-up gate and the help window.
#include "support/ProgramSession.h"

#include "store/DataDir.h"
#include "store/Settings.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"
#include "platform/QtTexts.h"
#include "support/FaultInjector.h"

#include <QAction>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using fixture::Config;

// Takes the place of the browser: records the addresses handed to it.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    // Kept in the order of the calls and compared as a whole list, so an address opened twice
    // fails the test just as a wrong one does.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as the string "open", so it must stay a slot
    // that takes a single QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Qt Test runs init, the test and cleanup anew for each data row, so a row starts with no recorded
// messages and with the program ended. The tests reach the running program through the globals
// HelpForm, LoginForm and MainForm, which tell by being null or not which window is open.
class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void init() { messages.clear(); }
    // Runs after a failed test too, so windows left open by an early return do not reach the next
    // row. The test's local TempDataDir is already destroyed by then.
    void cleanup() { QVERIFY2(kit::EndProgram(), "every window closes"); }

    void qtTextsAreChinese();
    void gateOpensFirstWindow_data();
    void gateOpensFirstWindow();
    void dataMadePrivateFirst_data();
    void dataMadePrivateFirst();
    void helpTellsInitialPassword();
    void helpLeadsToLogin_data();
    void helpLeadsToLogin();
    void notShowAgainIsRemembered();
    void linkOpensForum_data();
    void linkOpensForum();
    void linkFollowsPointer_data();
    void linkFollowsPointer();
    void firstControlHasFocus_data();
    void firstControlHasFocus();
    void entriesComeAtTheLogin_data();
    void entriesComeAtTheLogin();

private:
    // One recorder serves the whole run, which is why init empties it; otherwise the boxes of one
    // row would be counted in the next.
    MessageRecorder messages;
};

// The bytes as the macro holds them, for comparing with a settings record; where the password is
// typed or shown, the tests turn the same macro into a QString.
static QByteArray initialPassword()
{
    return QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD);
}

// The standard box's button and the edits' context menus are Qt's own
// texts: they follow the Chinese interface whatever the user's locale.
void StartupTest::qtTextsAreChinese()
{
    // Must come before the box and the edit are made, since their texts are translated as the
    // buttons and actions are created.
    QVERIFY2(InstallChineseQtTexts(), "Qt's Simplified Chinese translation is installed");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("x"),
                    QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QLineEdit edit;
    // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // An action's text may carry a mnemonic and a shortcut beside the word, so the words are
    // looked for inside the joined texts and not compared for equality.
    for (const QAction *action : menu->actions())
        texts << action->text();
    for (const char *chinese : {"撤消", "剪切", "复制", "粘贴"})
        QVERIFY2(texts.join(QLatin1Char('|')).contains(QString::fromUtf8(chinese)),
                 qPrintable(texts.join(QLatin1Char('|'))));
}

void StartupTest::gateOpensFirstWindow_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no settings file yet
    QTest::addColumn<bool>("helpOpens");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("first start") << QByteArray() << true << QStringList();
    QTest::newRow("ShowHelp 1") << Config(1, "pw") << true << QStringList();
    QTest::newRow("ShowHelp 0") << Config(0, "pw") << false << QStringList();
    // Shows that only the value 1 asks for help: a test for nonzero would pass the rows 0 and 1
    // and fail here.
    QTest::newRow("ShowHelp 2") << Config(2, "pw") << false << QStringList();
    // Byte 0 asks for help, but the record cannot be read whole: the
    // notebook stays locked behind the login, which says why.
    QTest::newRow("settings cut short")
        << QByteArray("\x01\x02", 2) << false
        << QStringList{QStringLiteral("Read beyond end of file."), QStringLiteral("unreadable")};
}

void StartupTest::gateOpensFirstWindow()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, helpOpens);
    QFETCH(QStringList, boxes);
    TempDataDir data;
    if (!settings.isEmpty())
        data.writeConfig(settings);

    // The icon belongs to the application and outlives a row; without this reset, one set by an
    // earlier row would satisfy the icon check below.
    QGuiApplication::setWindowIcon(QIcon());
    QVERIFY2(kit::StartProgram(), "the gate opens a window");

    // Exactly one of the two windows may exist: when help is expected the login must be null, and
    // the other way round.
    QCOMPARE(!HelpForm.isNull(), helpOpens);
    QCOMPARE(!LoginForm.isNull(), !helpOpens);
    QVERIFY2((helpOpens ? static_cast<QWidget *>(HelpForm) : LoginForm)->isVisible(),
             "the first window shows");
    QVERIFY2(!MainForm->isVisible(), "the main window waits for the password");
    QVERIFY2(!kit::Find<QTimer>(MainForm, "Timer1")->isActive(), "the gate fires once");
    // The icon may arrive after the window shows, so this check polls where the ones above look
    // once.
    QTRY_VERIFY2(!(helpOpens ? static_cast<QWidget *>(HelpForm) : LoginForm)->windowIcon().isNull(),
                 "the first window gets the program's icon");
    // The data rows are built before the temporary folder exists, so they carry the word
    // "unreadable" in place of a text that needs the path; it is filled in here.
    for (QString &box : boxes)
        if (box == QLatin1String("unreadable"))
            box = settings::UnreadableText(data.configPath());
    QCOMPARE(messages.texts(), boxes);
    // A first start must itself write the settings file, with help still switched on and the
    // initial password.
    if (settings.isEmpty())
        QCOMPARE(data.readConfig(), Config(1, initialPassword()));
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file's
// 0100600 gives 0600. A failed stat gives -1, which equals no mode, so a missing file fails the
// comparison.
static int modeOf(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A notebook copied in from elsewhere, open to every user of the machine, is
// closed to them before start-up reads it; what cannot be closed is told,
// and the program starts all the same.
void StartupTest::dataMadePrivateFirst_data()
{
    QTest::addColumn<bool>("vaultOfAnotherUser");
    QTest::addColumn<int>("vaultModeLeft");
    QTest::newRow("folder 0755, files 0644: made private") << false << 0600;
    // The mode must stay 0644 although the row runs as root, who could normally change it: the
    // owner decides, not whether the change would succeed.
    QTest::newRow("vault of another user: told, left as it is") << true << 0644;
}

void StartupTest::dataMadePrivateFirst()
{
    QFETCH(bool, vaultOfAnotherUser);
    QFETCH(int, vaultModeLeft);
    // Only the row that needs chown is skipped for an ordinary user; the other runs for anyone.
    if (vaultOfAnotherUser && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    TempDataDir data;
    data.writeConfig(Config(0, "pw"));
    data.writeVault(fixture::Entry("zandrel", "zandrel.org", "me", "secret", ""));
    // The modes are set outright after writing, so that the start does not depend on the umask or
    // on how the fixture creates its files.
    for (const QString &file : {data.configPath(), data.vaultPath()})
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(
        data.dataDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // Any id other than 0 will do here, since the test itself runs as root at this point.
    if (vaultOfAnotherUser)
        QVERIFY(::chown(QFile::encodeName(data.vaultPath()).constData(), 65534, 65534) == 0);

    QVERIFY2(kit::StartProgram(), "the program starts");

    QCOMPARE(modeOf(data.dataDir()), 0700);
    QCOMPARE(modeOf(data.configPath()), 0600);
    QCOMPARE(modeOf(data.vaultPath()), vaultModeLeft);
    // Title, text and icon go into one string per message, so a single comparison covers them
    // together with the number and order of the messages.
    QStringList told;
    for (const ShownMessage &m : messages.shown)
        told << QStringLiteral("%1 | %2 | icon %3").arg(m.title, m.text).arg(int(m.icon));
    const QStringList expected =
        vaultOfAnotherUser ? QStringList{QStringLiteral("警告 | %1 | icon %2")
                                             .arg(datadir::NotPrivateText({data.vaultPath()}))
                                             .arg(int(MessageIcon::Warning))}
                           : QStringList();
    QCOMPARE(told, expected);
    QVERIFY2(LoginForm && LoginForm->isVisible(), "the login window opens");
    // The vault must still be read in both rows, even when its mode could not be made private.
    QCOMPARE(MainForm->Entries()->rowCount(), 1);
}

void StartupTest::helpTellsInitialPassword()
{
    TempDataDir data;
    QVERIFY(kit::StartProgram());
    QVERIFY(HelpForm);

    // The line breaks in mid-sentence and the leading spaces are part of the label's text, and the
    // comparison is exact.
    const QString expected =
        QStringLiteral("       Zandrel密码箱用于记录您不是经常登录网站的用\n\n"
                       "户名和密码，以避免您在登录网站时重置密码或者重\n\n新注册。  \n\n"
                       "        软件初始密码为：") +
        QLatin1String(LOCKBOX_INITIAL_PASSWORD) +
        QStringLiteral("，您可以在进入软件后\n\n修改密码。\n");
    QCOMPARE(kit::Find<QLabel>(HelpForm, "Label2")->text(), expected);
}

void StartupTest::helpLeadsToLogin_data()
{
    QTest::addColumn<bool>("byTitleBar");
    QTest::newRow("关闭") << false;
    QTest::newRow("title bar") << true;
}

void StartupTest::helpLeadsToLogin()
{
    QFETCH(bool, byTitleBar);
    TempDataDir data;
    QVERIFY(kit::StartProgram());
    QVERIFY(HelpForm);

    // Closing the QWindow takes the route of a close from the window system, which does not pass
    // through the button's click handler. Both routes must open the login.
    if (byTitleBar)
        HelpForm->windowHandle()->close();
    else
        QTest::mouseClick(kit::Find<QPushButton>(HelpForm, "Bt_CloseHelp"), Qt::LeftButton);

    // The window may be deleted only once control returns to the event loop, so its pointer is
    // polled until it turns null.
    QTRY_VERIFY2(HelpForm.isNull(), "the help window is gone");
    QVERIFY2(LoginForm && LoginForm->isVisible(), "the login window is open");
    QVERIFY2(MainForm && !MainForm->isVisible(), "the program still runs, locked");

    // No settings were written beforehand, so the password in force is the one the first start
    // stored; with no vault either, the list opens with 0 rows.
    kit::TypePassword(QLatin1String(LOCKBOX_INITIAL_PASSWORD));
    QTRY_VERIFY2(MainForm->isVisible(), "the initial password opens the notebook");
    QCOMPARE(MainForm->Entries()->rowCount(), 0);
}

void StartupTest::notShowAgainIsRemembered()
{
    TempDataDir data;
    data.writeConfig(Config(1, "pw"));
    QVERIFY(kit::StartProgram());
    QVERIFY(HelpForm);
    QCheckBox *box = kit::Find<QCheckBox>(HelpForm, "CB_NotShow");
    // The style is asked where the indicator lies, because a click at the centre of a check box
    // wider than its label can miss the part that reacts.
    QStyleOptionButton option;
    option.initFrom(box);
    const QPoint indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();

    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    QVERIFY2(box->isChecked(), "the click checks the box");
    // Checked while the window is still open: the choice is saved by the click, not on closing.
    QCOMPARE(data.readConfig(), Config(0, "pw"));

    // Unchecking does not bring help back: the stored value stays 0 after the second click.
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
    QVERIFY2(!box->isChecked(), "the click unchecks the box");
    QCOMPARE(data.readConfig(), Config(0, "pw"));

    QTest::mouseClick(kit::Find<QPushButton>(HelpForm, "Bt_CloseHelp"), Qt::LeftButton);
    // Ends and restarts the program within the test while the data folder still exists, so the
    // second start reads what the first one saved. The second run is ended by cleanup.
    QVERIFY(kit::EndProgram());
    QVERIFY(kit::StartProgram());
    QVERIFY2(LoginForm && !HelpForm, "the next start opens the login directly");
}

// The forum link of each window: its host name, handed whole to the browser.
void StartupTest::linkOpensForum_data()
{
    QTest::addColumn<bool>("inHelp");
    QTest::newRow("help window") << true;
    QTest::newRow("login window") << false;
}

static QLabel *forumLink(bool inHelp)
{
    return inHelp ? kit::Find<QLabel>(HelpForm, "Label3")
                  : static_cast<QLabel *>(kit::Find<QLabel>(LoginForm, "Label4"));
}

// The label names are crossed between the windows: Label3 is the link in the help window but the
// signature in the login window, and Label4 the reverse.
static QLabel *signature(bool inHelp)
{
    return inHelp ? kit::Find<QLabel>(HelpForm, "Label4")
                  : static_cast<QLabel *>(kit::Find<QLabel>(LoginForm, "Label3"));
}

void StartupTest::linkOpensForum()
{
    QFETCH(bool, inHelp);
    TempDataDir data;
    data.writeConfig(Config(inHelp ? 1 : 0, "pw"));
    QVERIFY(kit::StartProgram());
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    // Declared after browser and so destroyed before it: the handler is removed while its receiver
    // still lives, also when a failed check returns early.
    const auto restore =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    QLabel *link = forumLink(inHelp);
    const QUrl forum(QStringLiteral(LOCKBOX_FORUM_ADDRESS));

    QCOMPARE(link->text(), forum.host());
    QVERIFY2(link->width() >= link->sizeHint().width(), "the host name shows whole");
    // QRect::right() is the last pixel inside, x + width - 1. A link at x 10 with width 50 ends at
    // 59, so a signature starting at 60 passes and one at 59 fails.
    QVERIFY2(link->geometry().right() < signature(inHelp)->x(), "clear of the signature");
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(browser.opened, QList<QUrl>{forum});
}

void StartupTest::linkFollowsPointer_data()
{
    QTest::addColumn<bool>("inHelp");
    QTest::addColumn<QColor>("over");
    QTest::addColumn<QColor>("away");
    // The numbers are read as red, green, blue: the help link is red under the pointer and green
    // otherwise, the login link blue and purple.
    QTest::newRow("help window") << true << QColor(0xFF0000) << QColor(0x008000);
    QTest::newRow("login window") << false << QColor(0x0000FF) << QColor(0x800080);
}

void StartupTest::linkFollowsPointer()
{
    QFETCH(bool, inHelp);
    QFETCH(QColor, over);
    QFETCH(QColor, away);
    TempDataDir data;
    data.writeConfig(Config(inHelp ? 1 : 0, "pw"));
    QVERIFY(kit::StartProgram());
    QLabel *link = forumLink(inHelp);
    QCOMPARE(link->palette().color(QPalette::WindowText), away);

    // The event is made by hand so that the result does not hang on where the real pointer is.
    // sendEvent delivers it before returning, so the colour and cursor can be checked at once.
    const QPointF inside(link->rect().center());
    QEnterEvent enter(inside, inside, link->mapToGlobal(inside));
    QCoreApplication::sendEvent(link, &enter);
    QCOMPARE(link->palette().color(QPalette::WindowText), over);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    QCOMPARE(link->palette().color(QPalette::WindowText), away);
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
}

void StartupTest::firstControlHasFocus_data()
{
    // QFETCH must name the column's exact type, hence the quint8 casts in the rows.
    QTest::addColumn<quint8>("showHelp");
    QTest::newRow("help window: 不在提示") << quint8(1);
    QTest::newRow("login window: password") << quint8(0);
}

void StartupTest::firstControlHasFocus()
{
    QFETCH(quint8, showHelp);
    TempDataDir data;
    data.writeConfig(Config(showHelp, "pw"));
    QVERIFY(kit::StartProgram());
    QWidget *window = showHelp ? static_cast<QWidget *>(HelpForm) : LoginForm;
    QWidget *first = showHelp ? static_cast<QWidget *>(kit::Find<QCheckBox>(HelpForm, "CB_NotShow"))
                              : kit::Find<QLineEdit>(LoginForm, "LE_Password");
    // Asks the window for its own focus widget, which is known even when the window is not the
    // active one, as can happen on a test display.
    QCOMPARE(window->focusWidget(), first);
}

void StartupTest::entriesComeAtTheLogin_data()
{
    // The vault's size in bytes, or 0 to leave the two entries readable. The second row is 15 *
    // 2^40 = 16492674416640; the cast comes before the shift because a 32-bit int would overflow.
    QTest::addColumn<qint64>("tooLarge");
    QTest::newRow("two entries") << qint64(0);
    // Far more than memory on any machine: the read fails.
    QTest::newRow("vault of 15 TiB") << (qint64(15) << 40);
}

// The entries are read while the login window shows; what the read found,
// rows or a failure, is there when the list first shows, not before the
// password.
void StartupTest::entriesComeAtTheLogin()
{
    QFETCH(qint64, tooLarge);
    TempDataDir data;
    data.writeConfig(Config(0, "pw"));
    data.writeVault(fixture::Entry("zandrel", "zandrel.org", "me", "secret", "") +
                    fixture::Entry("alipay", "alipay.com", "me", "secret", ""));
    // A sparse file has the size without the disk blocks, so the huge vault costs almost no space.
    if (tooLarge)
        QVERIFY(fixture::SparseFile(data.vaultPath(), tooLarge));

    QVERIFY2(kit::StartProgramReadingBehind(), "the program starts");
    QVERIFY2(LoginForm && LoginForm->isVisible(), "the login window opens");
    // Nothing may be told before the password, not even for the vault that cannot be read; the
    // same call after the login expects the failure text.
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(MainForm->Entries()->rowCount(), 0);
    QTRY_VERIFY2(MainForm->Entries()->Reading(), "the read starts once the login window shows");
    QCOMPARE(MainForm->Entries()->rowCount(), 0);

    kit::TypePassword(QStringLiteral("pw"));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    const QStringList told =
        tooLarge ? QStringList{TLockboxList::TooLargeText(tooLarge)} : QStringList();
    // The message must already be there when the main window is first seen, and just once, so this
    // is compared without waiting.
    QCOMPARE(messages.texts(), told);
    QCOMPARE(MainForm->Entries()->rowCount(), tooLarge ? 0 : 2);
    // A failed read leaves the list empty and read-only, while a good one leaves it open to
    // editing.
    QCOMPARE(MainForm->Entries()->ReadOnly(), tooLarge != 0);
    if (!tooLarge)
        QCOMPARE(MainForm->Entries()->Text(1, 0), QStringLiteral("alipay"));
}

// Makes the QApplication that the widgets need and runs the slots. The moc output is included
// below because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
