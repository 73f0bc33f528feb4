// The login window: the master password opens the notebook, nothing else does.
#include "support/ProgramSession.h"

#include "store/Settings.h"
#include "ui/Unit1.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QUrl>

using fixture::Config;
using fixture::Gbk;

class LoginTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void init() { messages.clear(); }
    void cleanup() { QVERIFY2(kit::EndProgram(), "every window closes"); }

    void password_data();
    void password();
    void wrongPasswordKeepsWindow();
    void closingBeforeLoginEndsProgram();
    void windowGoneWhileWrongPasswordBoxIsUp_data();
    void windowGoneWhileWrongPasswordBoxIsUp();
    void unreadableSettingsStayLocked_data();
    void unreadableSettingsStayLocked();
    void backgroundPicture();
    void undecodablePictureLeavesPlainBackground();
    void forumLinkTakesTheLargestSizeThatFits_data();
    void forumLinkTakesTheLargestSizeThatFits();
    void maskedEditsHideFromInputMethods_data();
    void maskedEditsHideFromInputMethods();

private:
    MessageRecorder messages;
};

// Rows: the stored master password (code page 936 bytes), what the user
// types, how the password is sent, and whether it opens the notebook.
void LoginTest::password_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key"); // 0: the "确定" button
    QTest::addColumn<bool>("opens");

    const QByteArray twenty = "abcdefghijklmnopqrst";
    QTest::newRow("right, button") << QByteArray("580417") << "580417" << 0 << true;
    QTest::newRow("right, Enter") << QByteArray("580417") << "580417" << int(Qt::Key_Return)
                                  << true;
    QTest::newRow("right, keypad Enter")
        << QByteArray("580417") << "580417" << int(Qt::Key_Enter) << true;
    QTest::newRow("wrong") << QByteArray("580417") << "580418" << 0 << false;
    QTest::newRow("case differs") << QByteArray("Secret") << "secret" << 0 << false;
    QTest::newRow("trailing space") << QByteArray("580417") << "580417 " << 0 << false;
    QTest::newRow("empty") << QByteArray("580417") << "" << int(Qt::Key_Return) << false;
    QTest::newRow("empty stored, empty typed") << QByteArray() << "" << 0 << true;
    QTest::newRow("Chinese") << Gbk("密码箱") << QStringLiteral("密码箱") << 0 << true;
    QTest::newRow("20 bytes stored, typed whole") << twenty << QString(twenty) << 0 << true;
    QTest::newRow("20 bytes stored, longer typed")
        << twenty << QString(twenty + "uvwxy") << 0 << false;
    // Code page 936 cannot hold it, so it can match no stored password, not
    // even an empty one.
    QTest::newRow("unencodable against empty") << QByteArray() << QStringLiteral("😀") << 0 << false;
}

void LoginTest::password()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, opens);
    TempDataDir data;
    data.writeConfig(Config(0, stored));
    QVERIFY(kit::StartProgram());
    QVERIFY(LoginForm);

    kit::Find<QLineEdit>(LoginForm, "LE_Password")->setText(typed);
    if (key)
        QTest::keyClick(kit::Find<QLineEdit>(LoginForm, "LE_Password"), Qt::Key(key));
    else
        QTest::mouseClick(kit::Find<QPushButton>(LoginForm, "Bt_OK"), Qt::LeftButton);

    if (opens) {
        QTRY_VERIFY2(LoginForm.isNull(), "the login window closes");
        QVERIFY2(MainForm && MainForm->isVisible(), "the main window shows");
        QVERIFY2(messages.shown.isEmpty(), "no box");
    } else {
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("啊哦！密码错误！！！")});
        QVERIFY2(MainForm && !MainForm->isVisible(), "the main window stays hidden");
    }
}

void LoginTest::wrongPasswordKeepsWindow()
{
    TempDataDir data;
    data.writeConfig(Config(0, "580417"));
    QVERIFY(kit::StartProgram());

    kit::TypePassword(QStringLiteral("nope"));

    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(messages.shown[0].title, QStringLiteral("警告"));
    QCOMPARE(messages.shown[0].icon, MessageIcon::Warning);
    QVERIFY2(LoginForm && LoginForm->isVisible(), "the login window stays open");
    QVERIFY2(kit::Find<QLineEdit>(LoginForm, "LE_Password")->text().isEmpty(),
             "the field is emptied");
    // Any number of tries.
    kit::TypePassword(QStringLiteral("580417"));
    QTRY_VERIFY2(MainForm->isVisible(), "the right password still opens it");
}

void LoginTest::closingBeforeLoginEndsProgram()
{
    TempDataDir data;
    data.writeConfig(Config(0, "580417"));
    QVERIFY(kit::StartProgram());
    QVERIFY(ConfigFile.IsOpen() && LockboxFile.IsOpen());

    LoginForm->windowHandle()->close();

    QTRY_VERIFY2(MainForm.isNull(), "the main window closes: the program ends");
    QVERIFY2(!ConfigFile.IsOpen(), "the settings file is closed");
    QVERIFY2(!LockboxFile.IsOpen(), "the vault file is closed");
    QVERIFY2(messages.shown.isEmpty(), "no box");
}

// The wrong-password box leaves the other windows usable. While it is up the
// login window may go: closed by its title bar, or closed by a right
// password typed in the meantime. Either way it is deleted before Enter's
// handler returns, which must then touch nothing of it.
void LoginTest::windowGoneWhileWrongPasswordBoxIsUp_data()
{
    QTest::addColumn<bool>("loggedInMeanwhile");
    QTest::newRow("closed by its title bar: the program ends") << false;
    QTest::newRow("right password typed meanwhile: the notebook opens") << true;
}

void LoginTest::windowGoneWhileWrongPasswordBoxIsUp()
{
    QFETCH(bool, loggedInMeanwhile);
    TempDataDir data;
    data.writeConfig(Config(0, "580417"));
    QVERIFY(kit::StartProgram());
    messages.onShow = [&](const ShownMessage &) {
        messages.onShow = nullptr;
        if (loggedInMeanwhile) {
            kit::Find<QLineEdit>(LoginForm, "LE_Password")->clear();
            kit::TypePassword(QStringLiteral("580417"));
        } else {
            LoginForm->windowHandle()->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(LoginForm.isNull(), "the login window is gone while the box is up");
    };

    kit::TypePassword(QStringLiteral("nope"));

    QCOMPARE(messages.texts(), QStringList{QStringLiteral("啊哦！密码错误！！！")});
    if (loggedInMeanwhile) {
        QVERIFY2(MainForm && MainForm->isVisible(), "the notebook stays open");
        QVERIFY2(ConfigFile.IsOpen() && LockboxFile.IsOpen(), "its files stay open");
    } else {
        QTRY_VERIFY2(MainForm.isNull(), "the program ends");
    }
}

// Settings whose record cannot be read: no password opens the notebook, also
// not the empty one a damaged file would otherwise leave in memory, and the
// owner is told which file to remove rather than that the password is wrong.
// The program leaves the file as it is. Once it is sound again, the next
// start opens as usual.
void LoginTest::unreadableSettingsStayLocked_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("typed");
    const QByteArray cutInPassword = Config(0, "580417").left(3); // length 6, then only "5"
    // What was read of a one-byte file leaves an empty password in memory.
    QTest::newRow("one byte, empty typed") << QByteArray(1, '\0') << QString();
    QTest::newRow("cut short, the byte that was read") << cutInPassword << QStringLiteral("5");
    QTest::newRow("cut short, initial password")
        << cutInPassword << QStringLiteral(LOCKBOX_INITIAL_PASSWORD);
}

void LoginTest::unreadableSettingsStayLocked()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, typed);
    TempDataDir data;
    data.writeConfig(settings);
    QVERIFY(kit::StartProgram());
    QVERIFY2(LoginForm, "the login window opens after the error box");
    const QString unreadable = settings::UnreadableText(data.configPath());
    QVERIFY2(unreadable.contains(data.configPath()), "the notice names the file");
    QCOMPARE(messages.texts(),
             (QStringList{QStringLiteral("Read beyond end of file."), unreadable}));
    messages.clear();

    for (int attempt = 0; attempt < 2; ++attempt)
        kit::TypePassword(typed);

    QCOMPARE(messages.texts(), QStringList(2, unreadable));
    QVERIFY2(!MainForm->isVisible(), "the notebook stays locked");
    QCOMPARE(data.readConfig(), settings);

    QVERIFY(kit::EndProgram());
    data.writeConfig(Config(0, "580417"));
    messages.clear();
    QVERIFY2(kit::StartAndLogIn(data, Config(0, "580417"), QStringLiteral("580417")),
             "a sound settings file opens again");
}

void LoginTest::backgroundPicture()
{
    TempDataDir data;
    data.writeConfig(Config(0, "pw"));
    QVERIFY(kit::StartProgram());

    QCOMPARE(kit::Find<QLabel>(LoginForm, "Image1")->pixmap().size(), QSize(343, 216));
    QCOMPARE(LoginForm->size(), QSize(343, 216));
}

void LoginTest::undecodablePictureLeavesPlainBackground()
{
    TempDataDir data;
    data.writeConfig(Config(0, "pw"));
    // Take the compiled-in pictures away for this start.
    Q_CLEANUP_RESOURCE(lockbox);
    const auto restore = qScopeGuard([] { Q_INIT_RESOURCE(lockbox); });
    QVERIFY(kit::StartProgram());

    QVERIFY2(kit::Find<QLabel>(LoginForm, "Image1")->pixmap().isNull(), "no picture");
    QVERIFY2(LoginForm->isVisible(), "the login window opens all the same");
    QCOMPARE(LoginForm->size(), QSize(343, 216));
    kit::TypePassword(QStringLiteral("pw"));
    QTRY_VERIFY2(MainForm->isVisible(), "and works");
}

// The forum's host name, a build setting, shrinks to the room the layout
// leaves it: the largest pixel size at most the layout's that fits, never
// below 9 pixels.
namespace
{
QFont LaidOutLinkFont(int pixelSize = 21)
{
    QFont f(QStringLiteral("Adobe Caslon Pro"));
    f.setBold(true);
    f.setItalic(true);
    f.setPixelSize(pixelSize);
    return f;
}

int ForumHostWidth(int pixelSize)
{
    return QFontMetrics(LaidOutLinkFont(pixelSize))
        .horizontalAdvance(QUrl(QStringLiteral(LOCKBOX_FORUM_ADDRESS)).host());
}
} // namespace

void LoginTest::forumLinkTakesTheLargestSizeThatFits_data()
{
    QTest::addColumn<int>("room");
    const int full = ForumHostWidth(21);
    QTest::newRow("fits as laid out") << full + 40;
    QTest::newRow("just fits") << full;
    QTest::newRow("one pixel short") << full - 1;
    QTest::newRow("three quarters") << full * 3 / 4;
    QTest::newRow("half") << full / 2;
    QTest::newRow("too small for any readable size") << 10;
}

void LoginTest::forumLinkTakesTheLargestSizeThatFits()
{
    QFETCH(int, room);
    QLabel link;
    link.setFont(LaidOutLinkFont());

    ShowForumLink(&link, room);

    QCOMPARE(link.text(), QUrl(QStringLiteral(LOCKBOX_FORUM_ADDRESS)).host());
    int expected = 21;
    while (expected > 9 && ForumHostWidth(expected) > room)
        --expected;
    QCOMPARE(link.font().pixelSize(), expected);
    QVERIFY2(link.font().bold() && link.font().italic(), "only the size changes");
}

// Every edit that takes a password shows "*" and tells input methods not to
// learn or suggest what is typed.
void LoginTest::maskedEditsHideFromInputMethods_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("login: LE_Password") << QStringLiteral("LE_Password");
    QTest::newRow("change: Edit4") << QStringLiteral("Edit4");
    QTest::newRow("change: Edit5") << QStringLiteral("Edit5");
    QTest::newRow("change: Edit6") << QStringLiteral("Edit6");
}

void LoginTest::maskedEditsHideFromInputMethods()
{
    QFETCH(QString, edit);
    TempDataDir data;
    QVERIFY(kit::StartAndLogIn(data, Config(0, "pw"), QStringLiteral("pw")));
    // A second login window, as the start-up gate would open one.
    LoginForm = new TLoginForm();
    LoginForm->show();
    kit::Find<QAction>(MainForm, "N3")->trigger();
    QVERIFY(ChangePasswordForm);
    QWidget *window = edit == QLatin1String("LE_Password") ? static_cast<QWidget *>(LoginForm)
                                                           : ChangePasswordForm;
    auto *field = window->findChild<QLineEdit *>(edit);
    QVERIFY(field);

    kit::Type(field, QStringLiteral("ab1"));

    QCOMPARE(field->displayText(), QStringLiteral("***"));
    const Qt::InputMethodHints hints =
        Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    QCOMPARE(field->inputMethodHints() & hints, hints);
    QCOMPARE(field->inputMethodQuery(Qt::ImHints).toInt() & int(hints), int(hints));
}

QTEST_MAIN(LoginTest)
#include "tst_login.moc"
