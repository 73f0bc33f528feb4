// The find bar of the main window: opening it, typing Chinese, pinyin and
// Latin text, the count, closing it, and the commands on a list that shows
// only some entries, with the vault checked byte for byte.
#include "support/OtherComputer.h"
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "ui/Globals.h"

#include <QAccessible>
#include <QSaveFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using fixture::Gbk;

namespace
{
// Five entries; the third one's password would be found by "zfb" if
// passwords were searched.
QByteArray notebookEntry(int k)
{
    // The arguments run website, address, user name, password, remark. Position matters as much as
    // content: tests name an entry by its k, so 知乎 is entry 3 everywhere, whatever row a find
    // gives it.
    switch (k) {
    case 0:
        return fixture::Entry(Gbk("支付宝"), "https://www.alipay.com", "zhangsan", "ali-1",
                              Gbk("常用"));
    case 1:
        // The password shares only "cmb" with the address, so typing "cmb-2" can match nothing but
        // the password.
        return fixture::Entry(Gbk("招商银行"), "cmbchina.com", Gbk("先生"), "cmb-2", Gbk("信用卡"));
    case 2:
        return fixture::Entry("GitHub", "github.com", "octo", "zfb-gh-3", "code");
    case 3:
        return fixture::Entry(Gbk("知乎"), "zhihu.com", "reader", "zh-4", Gbk("问答"));
    default:
        return fixture::Entry(Gbk("QQ邮箱"), "mail.qq.com", Gbk("李四"), "qq-5", Gbk("备份"));
    }
}

// Joins the five records in order with nothing between them, so entry k starts at k *
// vault::RecordSize. Tests compare the file with a fresh copy of this, which makes a change of a
// single byte fail.
QByteArray findNotebook()
{
    QByteArray vault;
    for (int k = 0; k < 5; ++k)
        vault += notebookEntry(k);
    return vault;
}

// The key event is delivered to the list, not to the form, so the shortcut has to work from there.
void pressCtrlF(TMainForm *form)
{
    QTest::keyClick(kit::ListOf(form), Qt::Key_F, Qt::ControlModifier);
}

// Opens the find bar and types the text into it, a key at a time.
void find(TMainForm *form, const QString &text)
{
    // This must come first: the bar is not made until it is first opened, so there is no edit
    // field to look up before.
    pressCtrlF(form);
    kit::Type(kit::FindEditOf(form), text);
}

// Gives the row in the filtered list, or -1 if the website is not shown. It differs from the entry
// number that FirstSelectedRow() reports: under "zh", 知乎 is row 2 here but entry 3.
int shownRowOf(TMainForm *form, const QString &website)
{
    return int(kit::ShownWebsites(form).indexOf(website));
}

// An item view makes its in-place editor a child of the viewport, so the result is null when no
// rename is under way. Tests use it both to reach the editor and to see whether a rename has begun
// or ended.
QLineEdit *captionEditor(TMainForm *form)
{
    return kit::ListOf(form)->viewport()->findChild<QLineEdit *>();
}

QString accessibleName(QObject *object)
{
    // The interface belongs to Qt's accessibility cache and must not be deleted. An object without
    // one yields an empty name, which then fails the comparison instead of crashing.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}
} // namespace

// Qt Test runs the private slots as tests, in order, and takes the rows for a slot from the one
// with the same name plus _data. Each test builds its own Session with a fresh vault, so none
// depends on what another left behind.
class TestFind : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test, so the font substitutions are in place before a window is
    // laid out and measured.
    void initTestCase() { fonts::InstallSubstitutions(); }

    void opensAtTheBottom_data();
    void opensAtTheBottom();
    void controlsHaveAccessibleNames();
    void typingShowsMatchingEntries_data();
    void typingShowsMatchingEntries();
    void closingShowsEveryEntryKeepingSelection_data();
    void closingShowsEveryEntryKeepingSelection();
    void escInTheListWithoutTheBarDoesNothing();
    void escWhileRenamingInTheListKeepsTheBar();
    void keyMovesToTheList_data();
    void keyMovesToTheList();
    void commandsActOnTheSelectedEntry_data();
    void commandsActOnTheSelectedEntry();
    void revealShowsTheSelectedEntrysPassword();
    void selectionRedrawsThePasswordsOfTheShownRows();
    void newEntryShownUntilTheTextChanges_data();
    void newEntryShownUntilTheTextChanges();
    void changedHiddenEntryFoundAsTheTextGrows();
    void outsideChangeShowsWhatTheTextFinds();
};

void TestFind::opensAtTheBottom_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+F") << "key";
    QTest::newRow("context menu 查找") << "menu";
}

void TestFind::opensAtTheBottom()
{
    QFETCH(QString, how);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    // Absent and hidden both count as closed, so a null result is accepted here.
    const auto *unopened = form->findChild<QWidget *>(QStringLiteral("FindBar"));
    QVERIFY2(!unopened || !unopened->isVisible(), "the main window opens without the find bar");
    // With no bar the list fills the whole 430 pixels of height. The checks below use this as the
    // sum that list and bar must share.
    QCOMPARE(kit::ListOf(form)->geometry(), QRect(0, 0, 607, 430));

    if (how == QLatin1String("key"))
        pressCtrlF(form);
    else
        kit::Trigger(form, "N8");

    auto *bar = kit::Find<QWidget>(form, "FindBar");
    QVERIFY2(bar->isVisible(), "the find bar opens");
    // Focus and layout may settle only after events are processed, hence the retrying forms of the
    // checks here and in the other tests.
    QTRY_VERIFY2(kit::FindEditOf(form)->hasFocus(), "typing goes to the find bar");
    QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 5 / 5 条"));
    // The list gives up the bar's height; the bar lies below it.
    QTRY_COMPARE(kit::ListOf(form)->height() + bar->height(), 430);
    // QRect::bottom() is top + height - 1, so the next free line is one further. A list 400 high
    // at 0 has its bottom at 399, and the bar must start at 400.
    QCOMPARE(bar->geometry().top(), kit::ListOf(form)->geometry().bottom() + 1);
    QVERIFY2(bar->height() < 60, "a bar, not a panel");
    // No message box may have come up; if one did, its text becomes the failure message.
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

void TestFind::controlsHaveAccessibleNames()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    // The count is a label whose accessible name is its text, so its expected name depends on the
    // find: "zh" shows 3 of the 5 entries.
    const QStringList names{
        accessibleName(kit::Find<QWidget>(form, "FindBar")),
        accessibleName(kit::FindEditOf(form)),
        accessibleName(kit::Find<QLabel>(form, "FindCount")),
        accessibleName(kit::Find<QToolButton>(form, "FindClose")),
    };
    QCOMPARE(names, (QStringList{"查找栏", "查找", "显示 3 / 5 条", "关闭查找栏"}));
}

// What is typed, how many characters are then erased, the websites shown
// and the count.
void TestFind::typingShowsMatchingEntries_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("erased");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");

    QTest::newRow("pinyin initials") << "zfb" << 0 << QStringList{"支付宝"} << "显示 1 / 5 条";
    QTest::newRow("whole syllables") << "zhifubao" << 0 << QStringList{"支付宝"} << "显示 1 / 5 条";
    // 支付宝 matches by its first syllable zhi and by the user name zhangsan, 招商银行 by zhao, 知乎 by zhi
    // and by its address.
    QTest::newRow("syllable being typed, user name and website")
        << "zh" << 0 << QStringList{"支付宝", "招商银行", "知乎"} << "显示 3 / 5 条";
    // Eight letters less six leaves "zh", so the result must equal that of the row above. This
    // proves that rows hidden by the longer text come back.
    QTest::newRow("erased back to a shorter text")
        << "zhifubao" << 6 << QStringList{"支付宝", "招商银行", "知乎"} << "显示 3 / 5 条";
    QTest::newRow("Chinese characters")
        << "银行" << 0 << QStringList{"招商银行"} << "显示 1 / 5 条";
    QTest::newRow("address") << "mail" << 0 << QStringList{"QQ邮箱"} << "显示 1 / 5 条";
    QTest::newRow("user name in Chinese, by pinyin")
        << "lisi" << 0 << QStringList{"QQ邮箱"} << "显示 1 / 5 条";
    // The Latin "qq" is followed by the initials of 邮箱, you and xiang.
    QTest::newRow("Latin and pinyin together")
        << "qqyx" << 0 << QStringList{"QQ邮箱"} << "显示 1 / 5 条";
    QTest::newRow("remark") << "xyk" << 0 << QStringList{"招商银行"} << "显示 1 / 5 条";
    QTest::newRow("Latin letters ignore case")
        << "GITHUB" << 0 << QStringList{"GitHub"} << "显示 1 / 5 条";
    QTest::newRow("passwords are never searched")
        << "cmb-2" << 0 << QStringList{} << "显示 0 / 5 条";
    // An empty text filters nothing, so the list is whole again while the bar is still open.
    QTest::newRow("erased to nothing")
        << "zfb" << 3 << QStringList{"支付宝", "招商银行", "GitHub", "知乎", "QQ邮箱"}
        << "显示 5 / 5 条";
}

void TestFind::typingShowsMatchingEntries()
{
    QFETCH(QString, typed);
    QFETCH(int, erased);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, typed);
    // One key at a time, so the filter is applied to every shorter text on the way and not just to
    // the last.
    for (int i = 0; i < erased; ++i)
        QTest::keyClick(kit::FindEditOf(form), Qt::Key_Backspace);
    QCOMPARE(kit::ShownWebsites(form), shown);
    QCOMPARE(kit::FindCountText(form), count);
    // The column captions stay, also over an empty list.
    QCOMPARE(kit::ListOf(form)->model()->headerData(3, Qt::Horizontal).toString(),
             QStringLiteral("密码"));
    // Finding must not write to the vault.
    QCOMPARE(s.data.readVault(), findNotebook());
}

void TestFind::closingShowsEveryEntryKeepingSelection_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("Esc in the bar") << "Esc in the bar";
    QTest::newRow("Esc in the list") << "Esc in the list";
    QTest::newRow("close button") << "close button";
}

void TestFind::closingShowsEveryEntryKeepingSelection()
{
    QFETCH(QString, by);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    // Under "zh" this is row 2. Once the bar closes the same entry is row 3, so the selection has
    // to follow the entry and not the row number.
    kit::SelectRows(form, {shownRowOf(form, "知乎")});
    // The cast gives both branches a common type, which the list and the edit field lack. The
    // close button case also starts with the focus in the edit field.
    QWidget *focused =
        by == "Esc in the list" ? static_cast<QWidget *>(kit::ListOf(form)) : kit::FindEditOf(form);
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());

    if (by == "close button")
        QTest::mouseClick(kit::Find<QToolButton>(form, "FindClose"), Qt::LeftButton);
    else
        QTest::keyClick(focused, Qt::Key_Escape);

    // Closing hides the bar but does not delete it, so it can still be looked up.
    QVERIFY2(!kit::Find<QWidget>(form, "FindBar")->isVisible(), "the find bar closes");
    QCOMPARE(kit::FindEditOf(form)->text(), QString());
    QCOMPARE(kit::ShownWebsites(form).size(), 5);
    QCOMPARE(form->FirstSelectedRow(), 3);
    // FirstSelectedRow() alone would not reveal a further row selected below the first.
    QCOMPARE(kit::ListOf(form)->selectionModel()->selectedRows().size(), 1);
    QTRY_VERIFY2(kit::ListOf(form)->hasFocus(), "the list has the focus again");
    QTRY_COMPARE(kit::ListOf(form)->geometry(), QRect(0, 0, 607, 430));
    // Opened again, the bar starts empty.
    pressCtrlF(form);
    QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 5 / 5 条"));
}

void TestFind::escInTheListWithoutTheBarDoesNothing()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    // With no find in force, rows and entry numbers are the same, so this is 知乎.
    kit::SelectRows(form, {3});
    QTRY_VERIFY(kit::ListOf(form)->hasFocus());

    QTest::keyClick(kit::ListOf(form), Qt::Key_Escape);

    // Stricter than a visibility check: Esc must not even create the bar, which is made on first
    // use.
    QVERIFY2(!form->findChild<QWidget *>("FindBar"), "no find bar is made");
    QCOMPARE(kit::ShownWebsites(form).size(), 5);
    QCOMPARE(form->FirstSelectedRow(), 3);
    QCOMPARE(kit::ListOf(form)->selectionModel()->selectedRows().size(), 1);
    QVERIFY2(kit::ListOf(form)->hasFocus(), "the list keeps the focus");
}

void TestFind::escWhileRenamingInTheListKeepsTheBar()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    kit::SelectRows(form, {shownRowOf(form, "知乎")});
    kit::ListOf(form)->setFocus();
    QTest::keyClick(kit::ListOf(form), Qt::Key_F2);
    QTRY_VERIFY2(captionEditor(form), "renaming in place starts");
    // Gives the rename something to discard, so the vault check below shows that Esc did not save
    // it.
    kit::Type(captionEditor(form), "x");

    // The same key has two meanings: in the caption editor it cancels the rename, in the list it
    // closes the bar. The editor must consume it, or one press would do both.
    QTest::keyClick(captionEditor(form), Qt::Key_Escape);

    QTRY_VERIFY2(!captionEditor(form), "Esc ends the renaming");
    QVERIFY2(kit::Find<QWidget>(form, "FindBar")->isVisible(), "the find bar stays open");
    QCOMPARE(kit::FindEditOf(form)->text(), QStringLiteral("zh"));
    QCOMPARE(s.data.readVault(), findNotebook());

    // Back in the list, the next Esc closes the bar.
    QTRY_VERIFY(kit::ListOf(form)->hasFocus());
    QTest::keyClick(kit::ListOf(form), Qt::Key_Escape);
    QVERIFY2(!kit::Find<QWidget>(form, "FindBar")->isVisible(), "the find bar closes");
    QCOMPARE(form->FirstSelectedRow(), 3);
}

void TestFind::keyMovesToTheList_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("down arrow") << int(Qt::Key_Down);
}

void TestFind::keyMovesToTheList()
{
    QFETCH(int, key);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    QTest::keyClick(kit::FindEditOf(form), Qt::Key(key));
    QTRY_VERIFY2(kit::ListOf(form)->hasFocus(), "the key goes on to the list");
    // The test selected nothing itself, so the key must select the first row shown, 支付宝, which is
    // also entry 0.
    QCOMPARE(form->FirstSelectedRow(), 0);
    QVERIFY2(kit::Find<QWidget>(form, "FindBar")->isVisible(), "the find bar stays open");
}

// Each command on the list filtered by "zh" (支付宝, 招商银行, 知乎), with 知乎,
// entry 3, selected as the third row shown.
void TestFind::commandsActOnTheSelectedEntry_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QStringList>("shown");

    // Only the website differs from entry 3, and in the edited record below only the remark does.
    // Both still match "zh", so the row stays in the list after the command.
    const QByteArray renamed =
        fixture::Entry(Gbk("知乎专栏"), "zhihu.com", "reader", "zh-4", Gbk("问答"));
    const QByteArray edited =
        fixture::Entry(Gbk("知乎"), "zhihu.com", "reader", "zh-4", Gbk("提问"));
    QTest::newRow("edit") << "edit"
                          << notebookEntry(0) + notebookEntry(1) + notebookEntry(2) + edited +
                                 notebookEntry(4)
                          << QStringList{"支付宝", "招商银行", "知乎"};
    QTest::newRow("delete") << "delete"
                            << notebookEntry(0) + notebookEntry(1) + notebookEntry(2) +
                                   notebookEntry(4)
                            << QStringList{"支付宝", "招商银行"};
    QTest::newRow("rename in place")
        << "rename"
        << notebookEntry(0) + notebookEntry(1) + notebookEntry(2) + renamed + notebookEntry(4)
        << QStringList{"支付宝", "招商银行", "知乎专栏"};
}

void TestFind::commandsActOnTheSelectedEntry()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, vault);
    QFETCH(QStringList, shown);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    // Row 2 of the filtered list is entry 3. A command that took the row for an entry number would
    // hit GitHub, entry 2, which is hidden, and the vault comparison would show it.
    kit::SelectRows(form, {2});
    kit::ListOf(form)->setFocus();
    QTRY_VERIFY(kit::ListOf(form)->hasFocus());

    if (command == QLatin1String("edit")) {
        kit::Trigger(form, "N6");
        QVERIFY2(AddLockboxForm, "the edit dialog opens");
        // Checks that the dialog was filled from the selected entry before anything is changed
        // through it.
        QCOMPARE(kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->text(),
                 QStringLiteral("知乎"));
        QLineEdit *remark = kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit");
        remark->clear();
        kit::Type(remark, "提问");
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
    } else if (command == QLatin1String("delete")) {
        kit::Trigger(form, "N2");
    } else {
        QTest::keyClick(kit::ListOf(form), Qt::Key_F2);
        QVERIFY2(captionEditor(form), "F2 opens the caption for editing");
        // The typed text has to replace the old caption, not be added to it.
        captionEditor(form)->selectAll();
        kit::Type(captionEditor(form), "知乎专栏");
        QTest::keyClick(captionEditor(form), Qt::Key_Return);
        QTRY_VERIFY(!captionEditor(form));
    }

    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    // The file is compared first, then the entries in memory including hidden ones, then the
    // filtered rows. A fault in one of the three cannot pass behind the others.
    QCOMPARE(s.data.readVault(), vault);
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(vault));
    QCOMPARE(kit::ShownWebsites(form), shown);
    // The total follows the vault after the command: a delete gives 2 / 4, an edit or a rename 3 /
    // 5.
    QCOMPARE(kit::FindCountText(form),
             QStringLiteral("显示 %1 / %2 条").arg(shown.size()).arg(kit::EntriesOf(vault).size()));
}

void TestFind::revealShowsTheSelectedEntrysPassword()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    kit::SelectRows(form, {2});
    kit::ListOf(form)->setFocus();
    QTRY_VERIFY(kit::ListOf(form)->hasFocus());
    QStringList passwords;
    // Rows here are those of the filtered model, and column 3 holds the password. Only the
    // selected row may give its text; the others give the mask.
    for (int r = 0; r < 3; ++r)
        passwords << kit::ListOf(form)->model()->index(r, 3).data().toString();
    QCOMPARE(passwords, (QStringList{"******", "******", "zh-4"}));
}

// The view is told to draw anew the password cells whose selection changed,
// in its own rows: otherwise it would go on showing the mask, or a password.
void TestFind::selectionRedrawsThePasswordsOfTheShownRows()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zh");
    QTreeView *list = kit::ListOf(form);
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    const int shown = list->model()->rowCount();
    QCOMPARE(shown, 3);
    // The spy sits on the model the view itself uses, so the rows it records are filtered ones. A
    // signal naming 知乎 by its entry number 3 would not yield the expected set of 0, 1 and 2.
    QSignalSpy redrawn(list->model(), &QAbstractItemModel::dataChanged);
    // Returns the rows whose password cell was reported changed since the last call, then empties
    // the spy so the next call sees only newer signals. A set is used because a row may be
    // reported more than once or in separate ranges.
    const auto passwordRowsRedrawn = [&] {
        QSet<int> rows;
        for (const QList<QVariant> &signal : redrawn) {
            const auto topLeft = signal.at(0).value<QModelIndex>();
            const auto bottomRight = signal.at(1).value<QModelIndex>();
            // The range must span the password column. With that column at 3, a range over columns
            // 0 to 4 counts, and one over column 4 alone does not.
            if (topLeft.column() <= TLockboxList::PasswordColumn &&
                bottomRight.column() >= TLockboxList::PasswordColumn)
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    rows.insert(row);
        }
        redrawn.clear();
        return rows;
    };
    const QSet<int> everyRow{0, 1, 2};

    list->selectAll();
    QCOMPARE(passwordRowsRedrawn(), everyRow);
    QCOMPARE(list->model()->index(2, TLockboxList::PasswordColumn).data().toString(),
             QStringLiteral("zh-4"));
    // The opposite direction: the passwords just shown must be redrawn as the mask.
    list->clearSelection();
    QCOMPARE(passwordRowsRedrawn(), everyRow);
    QCOMPARE(list->model()->index(2, TLockboxList::PasswordColumn).data().toString(),
             TLockboxList::PasswordMask);
}

// What is typed before the entry is added, and after it; the entry shows
// until the text changes, even back to a text typed before.
void TestFind::newEntryShownUntilTheTextChanges_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Nothing is typed after the add, so the Backspace alone changes the text, from "zfb" to "zf".
    QTest::newRow("erased") << "zfb"
                            << "";
    // "zf" grows to "zfb" and shrinks to "zf" again, the very text in force when the entry was
    // added. The new entry must stay hidden even so.
    QTest::newRow("typed on, then erased") << "zf"
                                           << "b";
}

void TestFind::newEntryShownUntilTheTextChanges()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, before);
    kit::Trigger(form, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY2(dialog, "the add dialog opens");
    kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), "Steam");
    kit::Find<QPushButton>(dialog, "Button1")->click();
    // The new record goes to the end of the file, with the fields left blank stored empty.
    QCOMPARE(s.data.readVault(), findNotebook() + fixture::Entry("Steam", "", "", "", ""));
    // Steam does not match the text. It shows only because it was just added, and the count below
    // includes it.
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"支付宝", "Steam"}));
    QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 2 / 6 条"));

    kit::Type(kit::FindEditOf(form), after);
    QTest::keyClick(kit::FindEditOf(form), Qt::Key_Backspace);
    QCOMPARE(kit::ShownWebsites(form), QStringList{"支付宝"});
}

// An entry hidden by the find text, then changed so that it matches, is
// found once the text changes, even when the text only grows.
void TestFind::changedHiddenEntryFoundAsTheTextGrows()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    // Selected before the find opens, while row 2 is still entry 2, GitHub. The dialog then stays
    // open on that entry as the find hides it.
    kit::SelectRows(form, {2});
    kit::Trigger(form, "N6");
    TAddLockboxForm *dialog = AddLockboxForm;
    QVERIFY2(dialog, "the edit dialog opens for GitHub");
    find(form, "zh");
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"支付宝", "招商银行", "知乎"}));

    QLineEdit *website = kit::Find<QLineEdit>(dialog, "WebsiteEdit");
    website->clear();
    kit::Type(website, "zhuanlan");
    kit::Find<QPushButton>(dialog, "Button1")->click();
    // Entry 2, field 0, the website: the save must reach the entry the dialog was opened for,
    // although it has no row in the list now.
    QCOMPARE(kit::EntriesOf(s.data.readVault())[2][0], QStringLiteral("zhuanlan"));
    // The text goes from "zh" to "zhuan". Searching only among the rows already shown would miss
    // this entry, since it was hidden under "zh" before it was changed.
    kit::Type(kit::FindEditOf(form), "uan");
    QCOMPARE(kit::ShownWebsites(form), QStringList{"zhuanlan"});
}

// Another computer's copy put in place while a find shows: the entries it
// brought show only if the text finds them, for nobody added them here.
void TestFind::outsideChangeShowsWhatTheTextFinds()
{
    Session s;
    s.data.writeVault(findNotebook());
    TMainForm *form = s.start();
    find(form, "zfb");
    QCOMPARE(kit::ShownWebsites(form), QStringList{"支付宝"});

    QByteArray theirs = findNotebook();
    // Overwrites entry 3 in place at its record offset; only the remark differs, and it does not
    // match "zfb".
    theirs.replace(3 * vault::RecordSize, vault::RecordSize,
                   fixture::Entry(Gbk("知乎"), "zhihu.com", "reader", "zh-4", Gbk("换了")));
    // Does not match "zfb", so it must stay hidden, unlike an entry added through the dialog.
    theirs += fixture::Entry("Steam", "store.steampowered.com", "gamer", "st-6", "");
    // A second 支付宝, entry 6, does match. Five entries and two new ones give the expected 2 / 7.
    theirs += fixture::Entry(Gbk("支付宝"), "https://www.alipay.com", "lisi", "ali-7", "");
    othercomputer::PutVault(s.data, theirs);
    // The test triggers no reload: the program has to notice the replaced file by itself, and gets
    // up to two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(kit::FindCountText(form), QStringLiteral("显示 2 / 7 条"), 2000);
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"支付宝", "支付宝"}));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

// Supplies main() with an application object and runs the class. The moc output is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestFind)
#include "tst_find.moc"
