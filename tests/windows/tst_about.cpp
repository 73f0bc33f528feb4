// The about window.
#include "support/ProgramSession.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"

using fixture::Config;

// Each test logs in on a data folder of its own and opens the about window through the main
// window's action N4; cleanup then closes everything, so no window carries over to the next test.
class AboutTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void cleanup() { QVERIFY2(kit::EndProgram(), "every window closes"); }

    void eachUseOpensAnother();
    void tellsInitialPassword();

private:
    // Lives as long as the suite, so a message box is answered at once instead of blocking a test.
    MessageRecorder messages;
};

void AboutTest::eachUseOpensAnother()
{
    TempDataDir data;
    QVERIFY(kit::StartAndLogIn(data, Config(0, "pw"), QStringLiteral("pw")));

    kit::Find<QAction>(MainForm, "N4")->trigger();
    // Kept before the second trigger moves AboutForm on to the new window; being a QPointer, it
    // would turn null if the first were deleted.
    const QPointer<TAboutForm> first = AboutForm;
    kit::Find<QAction>(MainForm, "N4")->trigger();

    QVERIFY2(first && first->isVisible(), "the first about window stays open");
    QVERIFY2(AboutForm && AboutForm != first && AboutForm->isVisible(), "a second one opens");
    QVERIFY2(MainForm->isVisible(), "the main window stays");
}

void AboutTest::tellsInitialPassword()
{
    TempDataDir data;
    QVERIFY(kit::StartAndLogIn(data, Config(0, "pw"), QStringLiteral("pw")));
    kit::Find<QAction>(MainForm, "N4")->trigger();
    QVERIFY(AboutForm);

    // Compared whole, spaces and line breaks included, with the password taken from the configured
    // constant so that the two cannot drift apart.
    const QString expected =
        QStringLiteral("       Zandrel密码箱用于记录您不是经常登录网站的用\n\n"
                       "户名和密码，以避免您在登录网站时重置密码或者\n\n重新注册。  \n\n"
                       "        软件初始密码为：") +
        QLatin1String(LOCKBOX_INITIAL_PASSWORD) +
        QStringLiteral("，您可以在进入软件\n\n后修改密码。\n");
    QCOMPARE(kit::Find<QLabel>(AboutForm, "Label3")->text(), expected);
    QLabel *title = kit::Find<QLabel>(AboutForm, "Label1");
    // right() is x + width - 1, so in a window 300 wide the title may reach 299 at most.
    QVERIFY2(title->width() >= title->sizeHint().width() && title->x() >= 0 &&
                 title->geometry().right() < AboutForm->width(),
             "the title shows whole");
}

QTEST_MAIN(AboutTest)
#include "tst_about.moc"
