// The entry dialog and the add, edit and delete commands, with the vault
// checked byte for byte.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "store/PasswordGenerator.h"
#include "support/FaultInjector.h"
#include "support/Paste.h"
#include "ui/Globals.h"
#include "ui/TextField.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>

using fixture::Gbk;

namespace
{
// The order here is the contract for the whole suite: 0 website, 1 address, 2 user, 3 password, 4
// remark. The "field" columns of the data rows index into it, and entryOf() and the decoded
// entries are compared position by position, so a reordering here must be made in all of them.
QList<QLineEdit *> editsOf(TAddLockboxForm *d)
{
    return {kit::Find<QLineEdit>(d, "WebsiteEdit"), kit::Find<QLineEdit>(d, "AddressEdit"),
            kit::Find<QLineEdit>(d, "UserEdit"), kit::Find<QLineEdit>(d, "PasswordEdit"),
            kit::Find<QLineEdit>(d, "RemarkEdit")};
}

// Reads the dialog back in the order of editsOf(), so the result can be compared directly with a
// typed list or handed to entryOf().
QStringList textsOf(TAddLockboxForm *d)
{
    QStringList texts;
    for (QLineEdit *e : editsOf(d))
        texts << e->text();
    return texts;
}

// Opens the edit dialog the way a user does, by selection and then menu command. AddLockboxForm
// names the dialog opened last, so a caller that works with two dialogs has to keep the pointer
// returned here.
TAddLockboxForm *openEditFor(TMainForm *form, int row)
{
    kit::SelectRows(form, {row});
    kit::Trigger(form, "N6");
    return AddLockboxForm;
}

// Builds the bytes the vault should hold for one entry, with each text converted from UTF-8 to
// GBK. The list must have at least five texts; the indexes are not checked against its size.
QByteArray entryOf(const QStringList &texts)
{
    return fixture::Entry(Gbk(texts[0].toUtf8().constData()), Gbk(texts[1].toUtf8().constData()),
                          Gbk(texts[2].toUtf8().constData()), Gbk(texts[3].toUtf8().constData()),
                          Gbk(texts[4].toUtf8().constData()));
}
} // namespace

// Qt Test runs each private slot as a test, once for each row of the _data slot of the same name
// where there is one. Each test makes its own Session and, where it needs entries, writes the
// vault itself, so the tests do not build on each other's entries.
class TestEntryCommands : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test, so the substitutions are in place before any
    // window is made and measured.
    void initTestCase() { fonts::InstallSubstitutions(); }

    void addStoresEntryAtTheEnd_data();
    void addStoresEntryAtTheEnd();
    void editsTakeWhatTheirFieldHolds_data();
    void editsTakeWhatTheirFieldHolds();
    void pasteThatDoesNotFitIsRefused_data();
    void pasteThatDoesNotFitIsRefused();
    void editCommandFillsDialog();
    void editRewritesOnlyItsEntry();
    void nothingSelected_data();
    void nothingSelected();
    void programEndedWhileNoticeIsUp();
    void deleteRemovesFirstSelectedEntry_data();
    void deleteRemovesFirstSelectedEntry();
    void failedWriteKeepsListAndFileInStep_data();
    void failedWriteKeepsListAndFileInStep();
    void editDialogFollowsItsEntry();
    void editOfDeletedEntryIsRefused();
    void clearKeepsMode();
    void passwordMaskedWithToggle();
    void generatePasswordFromTheEdit_data();
    void generatePasswordFromTheEdit();
    void ctrlGOnlyInThePasswordEdit();
    void longestMadePasswordStoredWhole();
    void strengthShownOnThePasswordEdit();
};

// The two commands, N1 and N7, must lead to the same dialog and the same result. The texts go in
// as typed and come out as GBK bytes, which the Chinese row exercises.
void TestEntryCommands::addStoresEntryAtTheEnd_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("typed");
    QTest::newRow("menu bar, ASCII")
        << "N1" << QStringList{"shop", "https://shop.example", "carol", "s3cret!", "gift"};
    QTest::newRow("context menu, Chinese")
        << "N7" << QStringList{"淘宝", "https://www.taobao.com", "李四", "密码123", "购物"};
    // No edit is required: an entry of five empty texts is stored and listed like any other.
    QTest::newRow("all edits empty") << "N1" << QStringList{"", "", "", "", ""};
}

void TestEntryCommands::addStoresEntryAtTheEnd()
{
    QFETCH(QString, command);
    QFETCH(QStringList, typed);
    Session s;
    // Written before start(), so the program comes up with the three sample entries already in its
    // list. The check on the rows further down counts on these three.
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::Trigger(form, qPrintable(command));
    // A QPointer turns null if the dialog is deleted, so the check after the two presses can tell
    // a dialog that is gone from one still open without touching freed memory.
    QPointer<TAddLockboxForm> dialog = AddLockboxForm.data();
    QVERIFY2(dialog && dialog->isVisible(), "the add command shows a dialog");
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // can only be checked after this wait.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(QApplication::focusWidget(), kit::Find<QLineEdit>(dialog, "WebsiteEdit"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("添加记录"));
    QCOMPARE(kit::Find<QPushButton>(dialog, "Button1")->text(), QStringLiteral("添加"));
    for (int i = 0; i < 5; ++i)
        kit::Type(editsOf(dialog)[i], typed[i]);

    // Pressed twice: the same entry twice, the dialog open and unchanged.
    kit::Find<QPushButton>(dialog, "Button1")->click();
    kit::Find<QPushButton>(dialog, "Button1")->click();
    // An unexpected message box fails the test here, and its text becomes the failure message.
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(s.data.readVault(), sample::Vault() + entryOf(typed) + entryOf(typed));
    // mid(3) skips the sample entries and leaves the two added rows. The extra parentheses keep
    // the macro from splitting its arguments at the comma inside the braces.
    QCOMPARE(kit::AllRows(form).mid(3), (QList<QStringList>{typed, typed}));
    QVERIFY2(dialog->isVisible(), "the dialog stays open");
    QCOMPARE(textsOf(dialog), typed);
}

// Each row puts "before" in the edit with the cursor at "cursor", types "typed" and expects
// "shown". An empty "hint" means that nothing may be refused. Limits count GBK bytes, not
// characters: 20 for fields 0, 2 and 3, and 50 for fields 1 and 4.
void TestEntryCommands::editsTakeWhatTheirFieldHolds_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hint");

    const QString a25 = QString(25, 'a');
    const QString x60 = QString(60, 'x');
    QTest::newRow("website of 25 ASCII characters")
        << 0 << "" << 0 << a25 << a25.left(20) << ByteLimitValidator::TooLongHint(20);
    QTest::newRow("address of 60 ASCII characters")
        << 1 << "" << 0 << x60 << x60.left(50) << ByteLimitValidator::TooLongHint(50);
    // A Chinese character takes 2 bytes in GBK, so eleven need 22 bytes and ten fill the 20
    // exactly; the eleventh is dropped.
    QTest::newRow("user name of 11 Chinese characters")
        << 2 << "" << 0 << "一二三四五六七八九十百"
        << "一二三四五六七八九十" << ByteLimitValidator::TooLongHint(20);
    // "abc" takes 3 bytes and eight Chinese characters 16, which makes 19. The ninth needs 2 bytes
    // and only 1 is left, so it is refused whole instead of being cut in half.
    QTest::newRow("odd byte left for a Chinese character")
        << 0 << "abc" << 3 << "一二三四五六七八九"
        << "abc一二三四五六七八" << ByteLimitValidator::TooLongHint(20);
    // The X typed at position 5 is refused; it must not push the last character out of the field.
    QTest::newRow("typing into a full field keeps its text")
        << 3 << QString(20, 'p') << 5 << "X" << QString(20, 'p')
        << ByteLimitValidator::TooLongHint(20);
    // Only the character that cannot be encoded is refused. The "c" after it still goes in, so one
    // refusal does not stop the typing.
    QTest::newRow("character outside code page 936")
        << 4 << "" << 0 << "ab😀c"
        << "abc" << ByteLimitValidator::UnencodableHint();
    // The boundary from the inside: 25 characters of 2 bytes make exactly 50, which fits without a
    // hint.
    QTest::newRow("remark of exactly 50 bytes")
        << 4 << "" << 0 << QString(25, QChar(0x6C49)) << QString(25, QChar(0x6C49)) << "";
}

void TestEntryCommands::editsTakeWhatTheirFieldHolds()
{
    QFETCH(int, field);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, hint);
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    QLineEdit *edit = editsOf(dialog)[field];
    // The starting text and the cursor are set before the spy exists, so only refusals caused by
    // the typing are counted.
    edit->setText(before);
    edit->setCursorPosition(cursor);
    auto *limit = qobject_cast<const ByteLimitValidator *>(edit->validator());
    QVERIFY2(limit, "the edit keeps within its field");
    // Typing may be refused more than once, as when five characters too many follow each other, so
    // the check below looks at the last refusal and not at their number.
    QSignalSpy refused(limit, &ByteLimitValidator::refused);
    kit::Type(edit, typed);

    QCOMPARE(edit->text(), shown);
    if (hint.isEmpty())
        QVERIFY2(refused.isEmpty(), "nothing was refused");
    else
        QCOMPARE(refused.last().at(0).toString(), hint);
    // What the user sees is what is stored.
    kit::Find<QPushButton>(dialog, "Button1")->click();
    // No vault was written in this test, so the entry just added is number 0. Decoding it from the
    // file shows that the edit did not display more than was stored.
    QCOMPARE(kit::EntriesOf(s.data.readVault()).at(0).at(field), shown);
}

// A paste goes in whole or not at all: a password cut to the field's 20
// bytes would be saved wrong without a word. A refused paste leaves the
// field as it was and a notice under it, saying why and how many bytes
// fit, until the field's text changes.
void TestEntryCommands::pasteThatDoesNotFitIsRefused_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("shown");
    // Empty when the paste goes in.
    QTest::addColumn<QString>("notice");

    // 24 ASCII characters are 24 bytes, 4 more than the password field takes. Its first 20
    // characters fill the field to the last byte.
    const QString p24 = QStringLiteral("Xk9#mP2$vL7@qR4!tN6&wZ8*");
    const QString p20 = p24.left(20);
    // The six cases run once for each way of pasting, 18 rows in all, since a limit that holds for
    // the keyboard shortcut could still be missed by the context menu.
    for (const kit::PasteWay way :
         {kit::PasteWay::CtrlV, kit::PasteWay::ShiftInsert, kit::PasteWay::ContextMenu}) {
        // The name of the way is made part of the row name, which keeps the names distinct across
        // the loop. The reference return lets the caller go on streaming values into the row that
        // was added.
        const auto row = [way](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, kit::PasteWayName(way));
        };
        // The hint's numbers are the field's limit, the size of the pasted text and the room there
        // was for it, all in bytes.
        row("24-character password into the 20-byte password")
            << 3 << "" << false << p24 << int(way) << ""
            << ByteLimitValidator::PasteRefusedHint(20, 24, 20);
        row("20-character password fits") << 3 << "" << false << p20 << int(way) << p20 << "";
        // The text already there takes 10 of the 20 bytes, so 10 are free and the 11 pasted ones
        // do not fit. The hint therefore ends in 10, not 20.
        row("with the text already there, one byte too many")
            << 0 << "abcdefghij" << false << "ABCDEFGHIJK" << int(way) << "abcdefghij"
            << ByteLimitValidator::PasteRefusedHint(20, 11, 10);
        row("11 Chinese characters are 22 bytes")
            << 2 << "" << false << "一二三四五六七八九十百" << int(way) << ""
            << ByteLimitValidator::PasteRefusedHint(20, 22, 20);
        // The selected text counts as gone: 15 bytes replace 20. Counted on top of the old text
        // they would make 35 and be refused.
        row("replacing the selected text, it fits")
            << 0 << QString(20, 'a') << true << "fifteen-charact" << int(way) << "fifteen-charact"
            << "";
        row("60 characters into the 50-byte address")
            << 1 << "" << false << QString(60, 'x') << int(way) << ""
            << ByteLimitValidator::PasteRefusedHint(50, 60, 50);
    }
}

void TestEntryCommands::pasteThatDoesNotFitIsRefused()
{
    QFETCH(int, field);
    QFETCH(QString, before);
    QFETCH(bool, selectAll);
    QFETCH(QString, pasted);
    QFETCH(int, way);
    QFETCH(QString, shown);
    QFETCH(QString, notice);
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QLineEdit *edit = editsOf(dialog)[field];
    edit->setFocus();
    // setText() clears the selection and puts the cursor at the end, so selectAll() has to come
    // after it. Without a selection the paste is added behind the old text.
    edit->setText(before);
    if (selectAll)
        edit->selectAll();
    auto *limit = qobject_cast<const ByteLimitValidator *>(edit->validator());
    QVERIFY2(limit, "the edit keeps within its field");
    QSignalSpy refused(limit, &ByteLimitValidator::refused);

    QVERIFY2(kit::Paste(edit, pasted, kit::PasteWay(way)), "the edit offers to paste");

    QCOMPARE(edit->text(), shown);
    // Notice() gives null while no notice is up, which is what the rows with an empty "notice"
    // expect.
    QLabel *sign = limit->Notice();
    if (notice.isEmpty()) {
        QVERIFY2(refused.isEmpty(), "nothing was refused");
        QVERIFY2(!sign, "no notice");
    } else {
        // A paste is judged as one piece, so it gives exactly one refusal, however many characters
        // it holds.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.last().at(0).toString(), notice);
        QVERIFY2(sign && sign->isVisible(), "a notice shows at the edit");
        QCOMPARE(sign->text(), notice);
        // Under the edit, inside the window, whole.
        const QRect at(edit->mapTo(dialog, QPoint(0, 0)), edit->size());
        // The edit's rectangle was mapped to the dialog, and geometry() is relative to the label's
        // parent. The two can be compared only while the notice is a direct child of the dialog.
        // Lying above the edit is accepted as well as lying below.
        QVERIFY2(sign->geometry().top() >= at.bottom() || sign->geometry().bottom() <= at.top(),
                 "the notice does not hide the edit");
        QVERIFY2(dialog->rect().contains(sign->geometry()), "the notice lies in the window");
        // heightForWidth() tells how tall the wrapped text must be at the label's present width. A
        // lower label would cut off its last lines.
        QVERIFY2(sign->height() >= sign->heightForWidth(sign->width()), "its text shows whole");
        // With LOCKBOX_SHOTS set to a folder, the dialog with its notice is
        // saved there, to be looked at.
        if (const QString shots = qEnvironmentVariable("LOCKBOX_SHOTS"); !shots.isEmpty())
            dialog->grab().save(
                QStringLiteral("%1/paste-refused-%2.png").arg(shots, QString::number(field)));
        // It lasts: still there after a while, unlike a tip.
        if (kit::PasteWay(way) == kit::PasteWay::CtrlV) {
            // The wait is made for one way of pasting only, so it is paid for in the four refused
            // rows of that way and not in all twelve.
            QTest::qWait(1500);
            QVERIFY2(limit->Notice(), "the notice stays");
        }
        // Until the text changes.
        QTest::keyClick(edit, Qt::Key_End);
        QVERIFY2(limit->Notice(), "moving the cursor is no change");
        // The Z must be accepted for the text to change, so a refused row has to leave at least
        // one byte free. The fullest one here holds 10 of 20.
        QTest::keyClick(edit, Qt::Key_Z);
        QVERIFY2(!limit->Notice(), "the next change takes the notice away");
        // Takes the Z out again, so that the stored entry can be compared with "shown".
        edit->setText(shown);
    }
    // What the user sees is what is stored.
    kit::Find<QLineEdit>(dialog, "WebsiteEdit")
        ->setText(field == 0 ? shown : QStringLiteral("site"));
    kit::Find<QPushButton>(dialog, "Button1")->click();
    QCOMPARE(kit::EntriesOf(s.data.readVault()).at(0).at(field), shown);
}

void TestEntryCommands::editCommandFillsDialog()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // With several rows selected, the first in list order is edited.
    kit::SelectRows(form, {2, 1});
    kit::Trigger(form, "N9");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY2(dialog && dialog->isVisible(), "the edit command shows a dialog");
    // Rows 2 and 1 were selected in that order, and the dialog is on row 1: the place in the list
    // decides, not the order of selection.
    QCOMPARE(dialog->Entry().row(), 1);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑"));
    QCOMPARE(kit::Find<QPushButton>(dialog, "Button1")->text(), QStringLiteral("修改"));
    QCOMPARE(textsOf(dialog),
             (QStringList{"银行", "https://bank.example.cn", "张三", "secret1", "工资卡"}));
}

void TestEntryCommands::editRewritesOnlyItsEntry()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    // Kept before the edit dialog opens, because AddLockboxForm refers to that one afterwards.
    // Both dialogs stay open, and each must keep to its own task.
    TAddLockboxForm *adder = AddLockboxForm;
    TAddLockboxForm *editor = openEditFor(form, 1);
    // kit::Type adds to what an edit holds, so the old remark has to be cleared first.
    kit::Find<QLineEdit>(editor, "RemarkEdit")->clear();
    kit::Type(kit::Find<QLineEdit>(editor, "RemarkEdit"), "储蓄卡");
    kit::Find<QPushButton>(editor, "Button1")->click();
    const QStringList changed{"银行", "https://bank.example.cn", "张三", "secret1", "储蓄卡"};
    // The whole file is compared, so the entries before and after the edited one must keep every
    // byte.
    QCOMPARE(s.data.readVault(), sample::Entry0() + entryOf(changed) + sample::Entry2());
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(s.data.readVault()));

    // An add afterwards still goes to the end.
    kit::Type(kit::Find<QLineEdit>(adder, "WebsiteEdit"), "new");
    kit::Find<QPushButton>(adder, "Button1")->click();
    // Three entries and the added one. The edit just before must not have turned this dialog's add
    // into a change of an entry or moved its target from the end.
    QCOMPARE(kit::EntriesOf(s.data.readVault()).size(), 4);
    QCOMPARE(kit::EntriesOf(s.data.readVault())[3][0], QStringLiteral("new"));
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(s.data.readVault()));
}

void TestEntryCommands::nothingSelected_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("edit, menu bar") << "N6";
    QTest::newRow("edit, context menu") << "N9";
    QTest::newRow("delete, menu bar") << "N2";
    QTest::newRow("delete, context menu") << "N10";
}

// Edit and delete share one answer to an empty selection: a notice, with no dialog, no write and
// no change to the list.
void TestEntryCommands::nothingSelected()
{
    QFETCH(QString, command);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // Cleared first, so that a dialog found after the command can only have been opened by it.
    AddLockboxForm = nullptr;
    kit::Trigger(form, qPrintable(command));
    QCOMPARE(s.boxes.texts(), QStringList{"你未选中任何内容！！！"});
    QCOMPARE(s.boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(s.boxes.shown[0].icon, MessageIcon::None);
    QVERIFY2(!s.boxes.shown[0].applicationModal, "the notice leaves the windows usable");
    QVERIFY2(!AddLockboxForm, "no dialog opens");
    QCOMPARE(s.data.readVault(), sample::Vault());
    QCOMPARE(form->Entries()->rowCount(), 3);
}

// The notice leaves the windows usable, so the user may close the main window
// while it is up; the menu bar that ran the command is gone by the time the
// command returns, and the program ends cleanly.
void TestEntryCommands::programEndedWhileNoticeIsUp()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // The hook runs while the notice is up, inside the command that showed it. That is the moment
    // at which the main window has to be able to go.
    s.boxes.onShow = [&](const ShownMessage &) {
        s.boxes.onShow = nullptr;
        s.form->close();
        // Deletions posted with deleteLater() wait for the event loop. Delivering them here
        // destroys the window now, with the command still on the call stack.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A failure here returns from the lambda only; Qt Test still records it against the
        // running test.
        QVERIFY2(s.form.isNull(), "the main window is gone while the notice is up");
    };

    // A real click on the menu bar, not kit::Trigger, so that the menu bar's own mouse handling is
    // under way when the window is destroyed. "form" dangles after this line and must not be used
    // again.
    QTest::mouseClick(kit::Find<QMenuBar>(form, "MainMenu1"), Qt::LeftButton, Qt::NoModifier,
                      kit::Find<QMenuBar>(form, "MainMenu1")
                          ->actionGeometry(kit::Find<QAction>(form, "N2"))
                          .center());

    QCOMPARE(s.boxes.texts(), QStringList{"你未选中任何内容！！！"});
    QCOMPARE(s.data.readVault(), sample::Vault());
}

// The "vault" column holds the file expected after the command, which is the sample vault without
// the deleted entry.
void TestEntryCommands::deleteRemovesFirstSelectedEntry_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QByteArray>("vault");
    QTest::newRow("first entry") << "N2" << QList<int>{0} << sample::Entry1() + sample::Entry2();
    QTest::newRow("last entry, context menu")
        << "N10" << QList<int>{2} << sample::Entry0() + sample::Entry1();
    // Selected as 2, then 1; row 1 comes first in the list and goes, so entries 0 and 2 remain.
    // The other selected entry is not deleted along with it.
    QTest::newRow("several selected: only the first goes")
        << "N2" << QList<int>{2, 1} << sample::Entry0() + sample::Entry2();
}

void TestEntryCommands::deleteRemovesFirstSelectedEntry()
{
    QFETCH(QString, command);
    QFETCH(QList<int>, selected);
    QFETCH(QByteArray, vault);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, selected);
    kit::Trigger(form, qPrintable(command));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(s.data.readVault(), vault);
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(vault));
}

// In each row the expected vault is the one from before the command: a failed command must leave
// nothing behind, neither in the file nor in the list.
void TestEntryCommands::failedWriteKeepsListAndFileInStep_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("error");

    QTest::newRow("add, write fails")
        << "add" << int(fs::FileOp::Write) << sample::Vault() << "Disk full.";
    QTest::newRow("edit, write fails")
        << "edit" << int(fs::FileOp::Write) << sample::Vault() << "Disk full.";
    // The vault is written anew beside the old one and renamed over it.
    QTest::newRow("delete, the new file's write fails")
        << "delete" << int(fs::FileOp::Write) << sample::Vault() << "Disk full.";
    QTest::newRow("delete, the rename fails")
        << "delete" << int(fs::FileOp::Rename) << sample::Vault() << "Disk full.";
}

// The command is prepared in full, then file operations are made to fail, and only then is it
// carried out. A null "dialog" stands for the delete, which runs straight from the menu.
void TestEntryCommands::failedWriteKeepsListAndFileInStep()
{
    QFETCH(QString, command);
    QFETCH(int, op);
    QFETCH(QByteArray, vault);
    QFETCH(QString, error);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = nullptr;
    if (command == "add") {
        kit::Trigger(form, "N1");
        dialog = AddLockboxForm;
        kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), "new");
    } else if (command == "edit") {
        dialog = openEditFor(form, 0);
        kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), "-changed");
    } else {
        kit::SelectRows(form, {0});
    }

    // Made only after the program has started and the dialog is filled in, so the failure meets
    // the command under test and nothing before it. Only writes or renames fail, so the vault can
    // still be read for the checks below.
    FaultInjector faults;
    faults.failAll(fs::FileOp(op), ENOSPC);
    if (dialog)
        kit::Find<QPushButton>(dialog, "Button1")->click();
    else
        kit::Trigger(form, "N2");

    QCOMPARE(s.boxes.texts(), QStringList{error});
    QCOMPARE(s.boxes.shown[0].title, ProgramTitle());
    QCOMPARE(s.boxes.shown[0].icon, MessageIcon::Error);
    QCOMPARE(s.data.readVault(), vault);
    // The list must show what the file holds. A row added, changed or removed before the write had
    // succeeded would show up here.
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(vault));
}

void TestEntryCommands::editDialogFollowsItsEntry()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = openEditFor(form, 2);
    kit::SelectRows(form, {0});
    kit::Trigger(form, "N2");
    // The dialog's entry has moved from row 2 to row 1 while CurrentIndex is 0. Saving by
    // CurrentIndex, or by the row the dialog was opened on, would miss the entry; the dialog has
    // to follow it.
    QCOMPARE(CurrentIndex, 0);

    kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText("moved up");
    kit::Find<QPushButton>(dialog, "Button1")->click();
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    const QStringList changed{"forum", "https://forum.example.org", "bob", "pw2", "moved up"};
    // The deleted entry is gone, entry 1 is untouched, and the change is in what used to be the
    // third entry.
    QCOMPARE(s.data.readVault(), sample::Entry1() + entryOf(changed));
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(s.data.readVault()));
}

void TestEntryCommands::editOfDeletedEntryIsRefused()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = openEditFor(form, 1);
    kit::SelectRows(form, {1});
    kit::Trigger(form, "N2");
    // After the delete, row 1 holds what was entry 2. A dialog that remembered only its row number
    // would now overwrite that entry, so the press below must end in a notice and leave the file
    // alone.
    const QByteArray afterDelete = sample::Entry0() + sample::Entry2();
    QCOMPARE(s.data.readVault(), afterDelete);

    kit::Find<QPushButton>(dialog, "Button1")->click();
    QCOMPARE(s.boxes.texts(), QStringList{TAddLockboxForm::EntryGoneText});
    QCOMPARE(s.boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(s.boxes.shown[0].icon, MessageIcon::None);
    QCOMPARE(s.data.readVault(), afterDelete);
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(afterDelete));
}

void TestEntryCommands::clearKeepsMode()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = openEditFor(form, 0);
    // Button2 empties the five edits and nothing else: the dialog still edits the same entry, and
    // the vault does not change until Button1 is pressed.
    kit::Find<QPushButton>(dialog, "Button2")->click();
    QCOMPARE(textsOf(dialog), QStringList(5, QString()));
    QCOMPARE(kit::Find<QPushButton>(dialog, "Button1")->text(), QStringLiteral("修改"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑"));
    QCOMPARE(s.data.readVault(), sample::Vault());
}

void TestEntryCommands::passwordMaskedWithToggle()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = openEditFor(form, 1);
    QCOMPARE(kit::Find<QLineEdit>(dialog, "PasswordEdit")->text(), QStringLiteral("secret1"));
    // The stored password is in the edit from the start, so it has to be masked before anything is
    // pressed. The toggle must work in both directions.
    QCOMPARE(kit::Find<QLineEdit>(dialog, "PasswordEdit")->echoMode(), QLineEdit::Password);
    QVERIFY2(kit::Find<QLineEdit>(dialog, "PasswordEdit")
                 ->actions()
                 .contains(kit::Find<QAction>(dialog, "ShowPasswordAction")),
             "the toggle sits inside the password edit");
    kit::Find<QAction>(dialog, "ShowPasswordAction")->trigger();
    QCOMPARE(kit::Find<QLineEdit>(dialog, "PasswordEdit")->echoMode(), QLineEdit::Normal);
    kit::Find<QAction>(dialog, "ShowPasswordAction")->trigger();
    QCOMPARE(kit::Find<QLineEdit>(dialog, "PasswordEdit")->echoMode(), QLineEdit::Password);
}

namespace
{
// True when each of the four kinds occurs at least once: "aB3" lacks a symbol and fails, "aB3#"
// passes. Characters of no kind are ignored, not rejected, and an empty password gives false.
bool holdsEveryKind(const QString &password)
{
    const QString symbols = QStringLiteral("!@#$%^&*-_=+?");
    bool upper = false, lower = false, digit = false, symbol = false;
    for (QChar c : password) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
        symbol = symbol || symbols.contains(c);
    }
    return upper && lower && digit && symbol;
}
} // namespace

// Both ways of making a password are crossed with both states of the toggle, as neither way may
// change whether the password can be read.
void TestEntryCommands::generatePasswordFromTheEdit_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<bool>("shown");
    QTest::newRow("context menu, password hidden") << true << false;
    QTest::newRow("context menu, password shown") << true << true;
    QTest::newRow("Ctrl+G, password hidden") << false << false;
    QTest::newRow("Ctrl+G, password shown") << false << true;
}

// 生成密码 replaces what the edit held with a new password, hidden or shown
// as the eye says, and 修改 stores it.
void TestEntryCommands::generatePasswordFromTheEdit()
{
    QFETCH(bool, byMenu);
    QFETCH(bool, shown);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    TAddLockboxForm *dialog = openEditFor(form, 1);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto *password = kit::Find<QLineEdit>(dialog, "PasswordEdit");
    if (shown)
        kit::Find<QAction>(dialog, "ShowPasswordAction")->trigger();
    // Taken after the toggle, so it is the state the user chose. Making a password must leave it
    // as it is.
    const QLineEdit::EchoMode echo = password->echoMode();
    password->setFocus();
    // The edit must really have the focus, since Ctrl+G acts in this edit only.
    QTRY_VERIFY(password->hasFocus());

    if (byMenu) {
        const QPoint at = password->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, password->mapToGlobal(at));
        QCoreApplication::sendEvent(password, &click);
        QPointer<QMenu> menu = kit::Find<QMenu>(dialog, "PasswordMenu");
        QTRY_VERIFY2(menu->isVisible(), "the edit's context menu did not open");
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        // A separator has an empty text. More than two items means that something stands above the
        // separator and the new item, and it makes the index size() - 2 valid.
        QVERIFY2(texts.size() > 2 && texts.contains(QStringLiteral("生成密码")) &&
                     texts.last() == QStringLiteral("生成密码"),
                 qPrintable(texts.join('|')));
        // The edit's own items stay, above a separator.
        QVERIFY2(texts.indexOf(QStringLiteral("&Paste\tCtrl+V")) >= 0 &&
                     texts[texts.size() - 2].isEmpty(),
                 qPrintable(texts.join('|')));
        QCOMPARE(menu->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
        menu->actions().last()->trigger();
        // trigger() runs the action without closing the menu as a click would, so the menu is
        // closed by hand.
        menu->close();
    } else {
        QTest::keyClick(password, Qt::Key_G, Qt::ControlModifier);
    }

    const QString made = password->text();
    // The edit held "secret1", 7 characters. Had the new password been added to it and not put in
    // its place, there would be 23.
    QCOMPARE(made.size(), 16);
    QVERIFY2(holdsEveryKind(made), qPrintable(made));
    QCOMPARE(password->echoMode(), echo);
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));

    kit::Find<QPushButton>(dialog, "Button1")->click();
    const QStringList changed{"银行", "https://bank.example.cn", "张三", made, "工资卡"};
    // The made password is not known beforehand, so the expected entry is built from what the edit
    // shows. The neighbouring entries must stay as they were.
    QCOMPARE(s.data.readVault(), sample::Entry0() + entryOf(changed) + sample::Entry2());
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(s.data.readVault()));
}

// Ctrl+G typed in another edit overwrites no password out of sight.
void TestEntryCommands::ctrlGOnlyInThePasswordEdit()
{
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Shorter than a made password and easy to recognise, so an overwrite from one of the other
    // edits cannot go unnoticed.
    kit::Type(kit::Find<QLineEdit>(dialog, "PasswordEdit"), "mine");
    for (QLineEdit *edit : editsOf(dialog)) {
        if (edit->objectName() == QStringLiteral("PasswordEdit"))
            continue;
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_G, Qt::ControlModifier);
    }
    // The four other edits must be empty too: the shortcut may neither make a password there nor
    // leave a "g" behind.
    QCOMPARE(textsOf(dialog), (QStringList{"", "", "", "mine", ""}));
}

// The longest password lockbox-cli makes fills the field: typed into the
// dialog it is stored whole and read back whole.
void TestEntryCommands::longestMadePasswordStoredWhole()
{
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    const QString made = QString::fromLatin1(passwordgen::Generate(passwordgen::MaxLength));
    // Ties the generator's limit to the field's: 20 ASCII characters are 20 bytes in GBK. If the
    // generator's limit grew, the edit would drop the end of the password.
    QCOMPARE(made.size(), 20);
    kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), "site");
    kit::Type(kit::Find<QLineEdit>(dialog, "PasswordEdit"), made);
    kit::Find<QPushButton>(dialog, "Button1")->click();
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    // The vault had no entries before, so the file must consist of this one entry.
    QCOMPARE(s.data.readVault(), entryOf({"site", "", "", made, ""}));
    dialog->close();
    // A second dialog is filled from the list, which shows that the password survives the way back
    // as well.
    TAddLockboxForm *editor = openEditFor(form, 0);
    QCOMPARE(kit::Find<QLineEdit>(editor, "PasswordEdit")->text(), made);
}

namespace
{
// Every control's place and size, and the dialog's own.
QList<QRect> layoutOf(TAddLockboxForm *d)
{
    // The dialog comes first, then its child widgets in the order findChildren() gives. A widget
    // added later makes the list longer, so it fails the comparison just as a moved one does.
    QList<QRect> places{d->geometry()};
    for (QWidget *w : d->findChildren<QWidget *>())
        places << w->geometry();
    return places;
}

// The colour the password edit's frame is drawn in, at the middle of its
// left side.
QColor frameColourOf(QLineEdit *edit)
{
    // grab() draws the edit into a picture of its own, so other windows cannot cover it. Half the
    // height keeps clear of the corners, and taking it from the picture stays right on scaled
    // displays.
    const QImage drawn = edit->grab().toImage();
    return drawn.pixelColor(0, drawn.height() / 2);
}
} // namespace

// As the password is typed its strength shows on the edit alone, frame and
// tip, and nothing of the dialog moves; with the edit emptied it goes.
void TestEntryCommands::strengthShownOnThePasswordEdit()
{
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto *password = kit::Find<QLineEdit>(dialog, "PasswordEdit");
    // Places and frame colour are taken while the password is still empty. Each later state is
    // compared with these, including the one after the edits are cleared.
    const QList<QRect> before = layoutOf(dialog);
    const QColor plainFrame = frameColourOf(password);
    const QList<QColor> wordColours{TAddLockboxForm::WeakColor, TAddLockboxForm::FairColor,
                                    TAddLockboxForm::StrongColor};
    // If the plain frame already had one of the three colours, finding that colour later would
    // prove nothing.
    QVERIFY2(!wordColours.contains(plainFrame), qPrintable(plainFrame.name()));
    QCOMPARE(password->toolTip(), QString());

    struct Typed {
        QString text;
        QString word;
        QColor frame;
    };
    const Typed steps[] = {
        {"123456", "弱：", TAddLockboxForm::WeakColor},
        {"correct horse", "一般：", TAddLockboxForm::FairColor},
        {"k7#Qm2!xVp9@Lw4z", "强：", TAddLockboxForm::StrongColor},
    };
    for (const Typed &step : steps) {
        // Without this, kit::Type would add each password to the one before, and the strength of
        // the joined text would be judged.
        password->clear();
        kit::Type(password, step.text);
        // Only the word in front and the ending are fixed. The number of guesses between them may
        // change without failing the test.
        QVERIFY2(password->toolTip().startsWith(step.word) &&
                     password->toolTip().endsWith(QStringLiteral("次猜测")),
                 qPrintable(step.text + " → " + password->toolTip()));
        QCOMPARE(frameColourOf(password), step.frame);
        QCOMPARE(layoutOf(dialog), before);
    }
    // The strength must also go when the edit is emptied by the program and not by typing.
    kit::Find<QPushButton>(dialog, "Button2")->click();
    QCOMPARE(password->toolTip(), QString());
    QCOMPARE(frameColourOf(password), plainFrame);
    QCOMPARE(layoutOf(dialog), before);
}

// Makes the main() that creates the application and runs the slots. The class is declared in a
// source file, so the moc output has to be included below it to be compiled.
QTEST_MAIN(TestEntryCommands)
#include "tst_entrycommands.moc"
