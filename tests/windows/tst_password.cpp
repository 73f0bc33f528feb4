// The change-password dialog.
#include "support/ProgramSession.h"

#include "platform/Cp936.h"
#include "platform/Fonts.h"
#include "support/FaultInjector.h"
#include "support/Paste.h"
#include "ui/TextField.h"

#include <QSignalSpy>

#include <cerrno>

using fixture::Config;
using fixture::Gbk;

// Drives the dialog through its real widgets: each test starts the program on a temporary data
// folder, logs in, opens the dialog by the menu action, fills Edit4 (old password), Edit5 and
// Edit6 (new one, twice) and clicks Button1. The outcome is read in three places that must agree:
// the boxes the recorder caught, the password in ConfigRecord, and the settings file on disk.
// ChangePasswordForm and MainForm turn null once their window is deleted, which is how a test sees
// that a window has closed.
class PasswordTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the first test, so that every window is built with the substituted fonts
    // in place.
    void initTestCase() { fonts::InstallSubstitutions(); }
    // Runs before every data row, not just every test. The exact comparisons of messages.texts()
    // rely on starting from an empty list.
    void init() { messages.clear(); }
    // Qt Test calls this after a failed row too. A failing QVERIFY returns from the test at once,
    // so windows it left open are closed here and do not reach the next row.
    void cleanup() { QVERIFY2(kit::EndProgram(), "every window closes"); }

    void opensEmpty();
    void change_data();
    void change();
    void nextStartNeedsNewPassword();
    void newPasswordEditsKeepToLimit_data();
    void newPasswordEditsKeepToLimit();
    void newPasswordPasteThatDoesNotFitIsRefused();
    void failedSaveThenRetry_data();
    void failedSaveThenRetry();
    void passwordCutInsideACharacter();
    void programEndingWhileBoxIsUpSavesNothing();
    void refusalWritesNothing();
    void emptyNewPasswordAsksFirst_data();
    void emptyNewPasswordAsksFirst();
    void changeSavedWhileBoxIsUpStays_data();
    void changeSavedWhileBoxIsUpStays();

private:
    // Logs in with the stored password and opens the dialog by its menu item.
    bool openDialog(const TempDataDir &data, const QByteArray &stored);

    // One recorder serves all tests. Besides listing the boxes shown, it runs onShow while a box
    // is up and gives answer as the reply to a question; a test that sets either one puts it back.
    MessageRecorder messages;
};

// The password to type is derived by decoding the stored bytes, so this suits only passwords whose
// text encodes back to the same bytes. A password cut inside a character needs its typed text
// given separately. A false result means that the login failed or no visible dialog came up, and
// callers wrap it in QVERIFY.
bool PasswordTest::openDialog(const TempDataDir &data, const QByteArray &stored)
{
    if (!kit::StartAndLogIn(data, Config(0, stored), cp936::Decode(stored)))
        return false;
    // trigger() returns while the dialog is still open, which lets the test go on to fill it in.
    kit::Find<QAction>(MainForm, "N3")->trigger();
    return ChangePasswordForm && ChangePasswordForm->isVisible();
}

void PasswordTest::opensEmpty()
{
    TempDataDir data;
    QVERIFY(openDialog(data, "pw"));
    // Kept apart from the global, which is pointed at the newer dialog as soon as the menu item is
    // used again.
    const QPointer<TChangePasswordForm> first = ChangePasswordForm;

    for (QLineEdit *edit :
         {kit::Find<QLineEdit>(first, "Edit4"), kit::Find<QLineEdit>(first, "Edit5"),
          kit::Find<QLineEdit>(first, "Edit6")})
        QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
    // focusWidget() names the child that holds the focus within this window, or would get it on
    // activation, so the check does not depend on the window being active on the desktop.
    QCOMPARE(first->focusWidget(), kit::Find<QLineEdit>(first, "Edit4"));
    QVERIFY2(!kit::Find<QCheckBox>(first, "CheckBox1")->isEnabled() &&
                 !kit::Find<QFrame>(first, "Panel2")->isVisible(),
             "the security question stays off");
    QCOMPARE(first->size(), QSize(289, 145));

    // The first dialog must survive the second use: the pointer has to differ and the old one must
    // still be set. From then on the global names the newest dialog only.
    kit::Find<QAction>(MainForm, "N3")->trigger();
    QVERIFY2(ChangePasswordForm != first && first, "each use opens another dialog");
}

// Rows: the stored password, the three edits, the box shown (if any) and the
// password afterwards. The dialog closes in every case; the settings record is
// saved whole when the change is accepted, and a refusal writes nothing.
void PasswordTest::change_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("again");
    // An empty text stands for an accepted change: change() then expects no box and a saved
    // record.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("after");

    const QString wrongOld = QStringLiteral("原密码错误！！！");
    const QString differ = QStringLiteral("两次输入不一致！！！");
    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    const QString tenChinese = QStringLiteral("一二三四五六七八九十");

    QTest::newRow("right") << QByteArray("580417") << "580417"
                           << "new pw"
                           << "new pw" << QString() << QByteArray("new pw");
    QTest::newRow("wrong old") << QByteArray("580417") << "580418"
                               << "new"
                               << "new" << wrongOld << QByteArray("580417");
    // 21 characters are typed against 20 stored bytes. Comparing only the first 20 would accept
    // them, so the row demands that the extra "u" counts.
    QTest::newRow("old typed longer than stored") << twenty.toLatin1() << twenty + "u"
                                                  << "new"
                                                  << "new" << wrongOld << twenty.toLatin1();
    // The repeat differs in case alone, so the two new passwords must be compared
    // case-sensitively.
    QTest::newRow("new ones differ") << QByteArray("580417") << "580417"
                                     << "new"
                                     << "New" << differ << QByteArray("580417");
    // Both checks would fail here, yet one box is expected, the one about the old password: that
    // check comes first and ends the press.
    QTest::newRow("wrong old and new ones differ") << QByteArray("580417") << "x"
                                                   << "a"
                                                   << "b" << wrongOld << QByteArray("580417");
    // Exactly at the limit: 20 ASCII characters take 20 bytes and must be saved uncut.
    QTest::newRow("20 bytes") << QByteArray("580417") << "580417" << twenty << twenty << QString()
                              << twenty.toLatin1();
    // The limit counts bytes, not characters: ten characters of two bytes each fill the same 20
    // bytes.
    QTest::newRow("10 Chinese characters")
        << QByteArray("580417") << "580417" << tenChinese << tenChinese << QString()
        << Gbk("一二三四五六七八九十");
    QTest::newRow("from Chinese") << Gbk("密码") << QStringLiteral("密码") << "x"
                                  << "x" << QString() << QByteArray("x");
}

void PasswordTest::change()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, old);
    QFETCH(QString, fresh);
    QFETCH(QString, again);
    QFETCH(QString, box);
    QFETCH(QByteArray, after);
    TempDataDir data;
    QVERIFY(openDialog(data, stored));
    // A record the dialog must write back whole, not only the password.
    QFile::resize(data.configPath(), 0);

    // setText() does not let a validator reject the text, so the old password arrives exactly as
    // the row gives it, even at 21 characters. The new ones go in as typed input and pass through
    // the byte limit.
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(old);
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit5"), fresh);
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit6"), again);
    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);

    const QStringList boxes = box.isEmpty() ? QStringList() : QStringList{box};
    QCOMPARE(messages.texts(), boxes);
    for (const ShownMessage &m : messages.shown)
        QVERIFY2(m.title == QStringLiteral("错误") && m.icon == MessageIcon::Error, "an error box");
    // Deletion of the window may come only after the click has returned, so the check runs the
    // event loop until the pointer is null.
    QTRY_VERIFY2(ChangePasswordForm.isNull(), "the dialog closes");
    QCOMPARE(ConfigRecord.MasterPassword.Text(), after);
    // The file was emptied after the login, which makes both outcomes visible. A full record can
    // only come from a save that wrote all of it, and a file that is still empty shows that
    // nothing was written.
    if (box.isEmpty())
        QCOMPARE(data.readConfig(), Config(0, after));
    else
        QVERIFY2(data.readConfig().isEmpty(), "a refusal leaves the file as it was");
}

// Checks the change across a restart, where the password can only come from the file. The new
// password is Chinese, so its encoding must survive the round trip through the settings as well.
void PasswordTest::nextStartNeedsNewPassword()
{
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("580417"));
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit5"), QStringLiteral("新密码"));
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit6"), QStringLiteral("新密码"));
    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);
    // The first run has to end completely before the second starts, so that the second reads the
    // saved record afresh.
    QVERIFY(kit::EndProgram());

    QVERIFY(kit::StartProgram());
    kit::TypePassword(QStringLiteral("580417"));
    // The list was not cleared since the change, so this one entry also shows that the change
    // itself raised no box.
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("啊哦！密码错误！！！")});
    kit::TypePassword(QStringLiteral("新密码"));
    QTRY_VERIFY2(MainForm->isVisible(), "the new password opens the notebook");
}

// What the new-password edits refuse: beyond 20 bytes of code page 936, and
// characters it cannot hold. Each refusal shows a hint.
void PasswordTest::newPasswordEditsKeepToLimit_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("hint");

    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    const QString tooLong = ByteLimitValidator::TooLongHint(20);
    // Both edits get the same cases, since a limit on only one of them would let the two texts
    // drift apart.
    for (const QString &edit : {QStringLiteral("Edit5"), QStringLiteral("Edit6")}) {
        const QByteArray e = edit.toLatin1();
        QTest::addRow("%s: 20 bytes", e.constData()) << edit << twenty << twenty << QString();
        // The first 20 characters stay and "uvwxy" is refused: typing past the limit loses the
        // excess, not what is already there.
        QTest::addRow("%s: 25 bytes", e.constData())
            << edit << twenty + "uvwxy" << twenty << tooLong;
        // Eleven characters would need 22 bytes; the eleventh is refused and the ten before it, 20
        // bytes, stay.
        QTest::addRow("%s: 11 Chinese characters", e.constData())
            << edit << QStringLiteral("一二三四五六七八九十百")
            << QStringLiteral("一二三四五六七八九十") << tooLong;
        // One byte is left and the character needs two, 19 + 2 = 21. It must be refused whole,
        // never stored as half a character.
        QTest::addRow("%s: 19 bytes, then a Chinese character", e.constData())
            << edit << twenty.left(19) + QStringLiteral("中") << twenty.left(19) << tooLong;
        // Only the character that cannot be encoded is dropped. The "b" typed after it is still
        // accepted, so a refusal does not block the field.
        QTest::addRow("%s: unencodable", e.constData())
            << edit << QStringLiteral("a😀b") << QStringLiteral("ab")
            << ByteLimitValidator::UnencodableHint();
    }
}

void PasswordTest::newPasswordEditsKeepToLimit()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, hint);
    TempDataDir data;
    QVERIFY(openDialog(data, "pw"));
    auto *field = ChangePasswordForm->findChild<QLineEdit *>(edit);
    auto *limit = qobject_cast<const ByteLimitValidator *>(field->validator());
    // Checked before the spy is built, because the cast yields null for a missing validator or one
    // of another type.
    QVERIFY2(limit, "the edit has a byte limit");
    QSignalSpy refused(limit, &ByteLimitValidator::refused);

    kit::Type(field, typed);

    QCOMPARE(field->text(), kept);
    // The signal must come exactly when a hint is expected: a refusal without a signal fails, and
    // so does a signal for text that fits.
    QCOMPARE(refused.isEmpty(), hint.isEmpty());
    if (!hint.isEmpty())
        QCOMPARE(refused.last().at(0).toString(), hint);
}

// A new master password pasted from a password manager goes in whole or
// not at all.
void PasswordTest::newPasswordPasteThatDoesNotFitIsRefused()
{
    TempDataDir data;
    QVERIFY(openDialog(data, "pw"));
    for (const char *name : {"Edit5", "Edit6"}) {
        auto *field = ChangePasswordForm->findChild<QLineEdit *>(QLatin1String(name));
        auto *limit = qobject_cast<const ByteLimitValidator *>(field->validator());
        QVERIFY2(limit, "the edit has a byte limit");
        // 24 ASCII characters are 24 bytes, 4 over the limit. Typed one by one, the first 20 would
        // stay; pasted, the field must remain empty, because a password cut without the user
        // knowing would lock them out later.
        kit::Paste(field, QStringLiteral("Xk9#mP2$vL7@qR4!tN6&wZ8*"), kit::PasteWay::CtrlV);
        QCOMPARE(field->text(), QString());
        QVERIFY2(limit->Notice(), name);
        QCOMPARE(limit->Notice()->text(), ByteLimitValidator::PasteRefusedHint(20, 24, 20));
        QVERIFY2(ChangePasswordForm->rect().contains(limit->Notice()->geometry()),
                 "the notice lies in the window");
    }
}

// A save that fails leaves memory and file on the old password and the
// dialog open; pressing "确定" again is a first try, whether it then saves
// or fails once more.
void PasswordTest::failedSaveThenRetry_data()
{
    QTest::addColumn<bool>("retryFails");
    QTest::newRow("retry saves") << false;
    QTest::newRow("retry fails again") << true;
}

void PasswordTest::failedSaveThenRetry()
{
    QFETCH(bool, retryFails);
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("580417"));
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit5"), QStringLiteral("new"));
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit6"), QStringLiteral("new"));
    // The injector lives only as long as this call, so writes fail for this one press and a later
    // plain click can save.
    const auto pressWithFailingWrites = [] {
        FaultInjector faults;
        faults.failAll(fs::FileOp::Write, EIO);
        QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);
    };

    pressWithFailingWrites();
    // The number in the text is the EIO handed to the injector, which has the value 5.
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("I/O error 5.")});
    QVERIFY2(messages.shown[0].applicationModal, "the error box of the failure");
    QVERIFY2(ChangePasswordForm && ChangePasswordForm->isVisible(), "the dialog stays open");
    // Memory has to return to the old password for the retry to work. Had it kept "new", the next
    // press would compare the "580417" still in Edit4 with "new" and report a wrong old password.
    QCOMPARE(ConfigRecord.MasterPassword.Text(), QByteArray("580417"));
    QCOMPARE(data.readConfig(), Config(0, "580417"));
    // Leaves only the boxes of the second press to be compared below.
    messages.clear();

    if (retryFails) {
        pressWithFailingWrites();
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("I/O error 5.")});
        QVERIFY2(ChangePasswordForm && ChangePasswordForm->isVisible(), "the dialog stays open");
        QCOMPARE(ConfigRecord.MasterPassword.Text(), QByteArray("580417"));
        QCOMPARE(data.readConfig(), Config(0, "580417"));
    } else {
        // The edits are not filled in again: the retry depends on the dialog having kept its three
        // texts after the failure.
        QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList());
        QTRY_VERIFY2(ChangePasswordForm.isNull(), "the dialog closes once saved");
        QCOMPARE(ConfigRecord.MasterPassword.Text(), QByteArray("new"));
        QCOMPARE(data.readConfig(), Config(0, "new"));
    }
}

// An earlier copy cut "abcdefghijklmnopqrs密" to 20 bytes, inside 密 (D3 DC):
// the stored password ends in a lone D3 that no typed text encodes to. The
// whole characters open the notebook and pass as the old password.
void PasswordTest::passwordCutInsideACharacter()
{
    // 19 letters and the lone lead byte make up the full 20 bytes.
    const QByteArray stored = QByteArray("abcdefghijklmnopqrs") + char(0xD3);
    const QString typed = QStringLiteral("abcdefghijklmnopqrs");
    TempDataDir data;
    // Logs in directly and not through openDialog(), which would type the decoded bytes, not the
    // 19 whole characters this test is about.
    QVERIFY2(kit::StartAndLogIn(data, Config(0, stored), typed),
             "the whole characters open the notebook");
    kit::Find<QAction>(MainForm, "N3")->trigger();
    QVERIFY(ChangePasswordForm);
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit4"), typed);
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit5"), QStringLiteral("fresh"));
    kit::Type(kit::Find<QLineEdit>(ChangePasswordForm, "Edit6"), QStringLiteral("fresh"));
    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);

    QCOMPARE(messages.texts(), QStringList());
    // The whole record is compared, so no byte of the longer old password may remain behind
    // "fresh".
    QCOMPARE(data.readConfig(), Config(0, "fresh"));
}

// The boxes leave the other windows usable: the user may end the program
// while one is up. The files are closed by then, and no error box follows.
void PasswordTest::programEndingWhileBoxIsUpSavesNothing()
{
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("wrong"));
    // The hook disarms itself first, so a further box would only be recorded and then fail the
    // comparison of texts. Sending the deferred deletions at once destroys the windows while the
    // box is still up, so the click handler resumes with its dialog already gone.
    messages.onShow = [&](const ShownMessage &) {
        messages.onShow = nullptr;
        MainForm->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);

    QCOMPARE(messages.texts(), QStringList{QStringLiteral("原密码错误！！！")});
    // Both pointers are checked, since closing the main window has to take the open dialog with
    // it.
    QTRY_VERIFY2(MainForm.isNull() && ChangePasswordForm.isNull(), "the program ends");
    QCOMPARE(data.readConfig(), Config(0, "580417"));
}

// A refusal has nothing to save: a disk that fails every write does not make
// it fail, and the dialog closes after the box as always.
// A notebook anyone can open is one question away, never a slip.
void PasswordTest::emptyNewPasswordAsksFirst_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("否 keeps the password") << false << QByteArray("580417");
    QTest::newRow("是 empties it") << true << QByteArray();
}

// Only Edit4 is filled. Edit5 and Edit6 stay empty, so they agree with each other and the press
// gets as far as the question about an empty password.
void PasswordTest::emptyNewPasswordAsksFirst()
{
    QFETCH(bool, answer);
    QFETCH(QByteArray, after);
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    messages.answer = answer;
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("580417"));
    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);
    // Put back at once because the recorder is shared with the tests that follow.
    messages.answer = false;
    QCOMPARE(messages.texts(), QStringList{TChangePasswordForm::EmptyPasswordQuestion});
    QCOMPARE(ConfigRecord.MasterPassword.Text(), after);
    // With the answer "是" the record must hold an empty password, and with "否" still "580417"; in
    // both cases the file agrees with memory.
    QCOMPARE(data.readConfig(), Config(0, after));
}

void PasswordTest::refusalWritesNothing()
{
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("wrong"));
    // Set up only after the login, so starting the program is not disturbed and the operations
    // examined below belong to the press.
    FaultInjector faults;
    faults.failAll(fs::FileOp::Write, EIO);

    QTest::mouseClick(kit::Find<QPushButton>(ChangePasswordForm, "Button1"), Qt::LeftButton);

    QCOMPARE(messages.texts(), QStringList{QStringLiteral("原密码错误！！！")});
    // The failing disk alone would not prove this, as a failed write might be swallowed. The list
    // of operations shows that no write was even tried.
    QVERIFY2(!faults.ops().contains(fs::FileOp::Write), "nothing is written");
    QTRY_VERIFY2(ChangePasswordForm.isNull(), "the dialog closes");
    QCOMPARE(data.readConfig(), Config(0, "580417"));
}

// The boxes leave every window usable: while the box of a refused press is up
// the user puts the refusal right in the same dialog, or types the change in
// a second one, and presses "确定" there; the new password is saved. When the
// first box is closed, nothing of what its press read takes the new password
// back: file and memory stay on it.
void PasswordTest::changeSavedWhileBoxIsUpStays_data()
{
    // Chooses where the accepted press is made: in the dialog whose box is up, or in another one
    // opened beforehand.
    QTest::addColumn<bool>("sameDialog");
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("box");

    const QString wrongOld = QStringLiteral("原密码错误！！！");
    const QString differ = QStringLiteral("两次输入不一致！！！");
    // "58041" lacks the last digit of the stored password, so the press is refused at the first
    // check. The rows with "nwe" pass that check and are refused at the repeat.
    QTest::newRow("old password corrected in the same dialog") << true << "58041"
                                                               << "new" << wrongOld;
    QTest::newRow("repeat corrected in the same dialog") << true << "580417"
                                                         << "nwe" << differ;
    QTest::newRow("wrong old password, a second dialog saves") << false << "58041"
                                                               << "new" << wrongOld;
    QTest::newRow("repeat differs, a second dialog saves") << false << "580417"
                                                           << "nwe" << differ;
}

void PasswordTest::changeSavedWhileBoxIsUpStays()
{
    QFETCH(bool, sameDialog);
    QFETCH(QString, old);
    QFETCH(QString, again);
    QFETCH(QString, box);
    TempDataDir data;
    QVERIFY(openDialog(data, "580417"));
    // QPointers, because either dialog can be deleted during the nested press, and the closing
    // check needs to see that.
    const QPointer<TChangePasswordForm> first = ChangePasswordForm;
    // In the same-dialog rows both names mean one window, so the code below serves both cases.
    QPointer<TChangePasswordForm> second = first;
    if (!sameDialog) {
        kit::Find<QAction>(MainForm, "N3")->trigger();
        second = ChangePasswordForm;
        QVERIFY2(second && second != first, "two dialogs are open");
    }
    kit::Find<QLineEdit>(first, "Edit4")->setText(old);
    kit::Find<QLineEdit>(first, "Edit5")->setText(QStringLiteral("new"));
    kit::Find<QLineEdit>(first, "Edit6")->setText(again);
    bool savedWhileUp = false;
    // The press made while the box is up is accepted and shows no box of its
    // own.
    messages.onShow = [&](const ShownMessage &) {
        // All three edits are set again, since in the same-dialog rows they still hold the refused
        // texts.
        kit::Find<QLineEdit>(second, "Edit4")->setText(QStringLiteral("580417"));
        kit::Find<QLineEdit>(second, "Edit5")->setText(QStringLiteral("new"));
        kit::Find<QLineEdit>(second, "Edit6")->setText(QStringLiteral("new"));
        QTest::mouseClick(kit::Find<QPushButton>(second, "Button1"), Qt::LeftButton);
        // Read while the first box is still up, which tells a save by the nested press from one
        // made later by the outer press. The result goes into a variable because a failing QVERIFY
        // in here would leave only the lambda, not the test.
        savedWhileUp = data.readConfig() == Config(0, "new");
    };

    QTest::mouseClick(kit::Find<QPushButton>(first, "Button1"), Qt::LeftButton);
    // The hook refers to local variables of this test, so it must not stay set after the test
    // returns.
    messages.onShow = nullptr;

    QCOMPARE(messages.texts(), QStringList{box});
    QVERIFY2(savedWhileUp, "the press made while the box was up saves");
    // Checked again now that the outer press has finished: this is where an old record written
    // back late would show up.
    QCOMPARE(data.readConfig(), Config(0, "new"));
    QCOMPARE(ConfigRecord.MasterPassword.Text(), QByteArray("new"));
    QTRY_VERIFY2(first.isNull() && second.isNull(), "both presses close their dialog");
    // The restart drops whatever is in memory, so the login below succeeds only if the file itself
    // holds "new".
    QVERIFY(kit::EndProgram());
    QVERIFY(kit::StartProgram());
    kit::TypePassword(QStringLiteral("new"));
    QTRY_VERIFY2(MainForm && MainForm->isVisible(), "the new password opens the notebook");
}

QTEST_MAIN(PasswordTest)
#include "tst_password.moc"
