// The main window: start-up, the list, the column widths, the menus, and
// ending the program.
#include "support/ProgramSession.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"
#include "support/FaultInjector.h"
#include "support/Paste.h"
#include "ui/Globals.h"
#include "ui/TextField.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using fixture::Gbk;

namespace
{
// Gives the nine permission bits, or -1 when stat fails. A missing path therefore never equals an
// expected mode such as 0700, and the comparison in the test fails instead of passing by chance.
int modeOf(const QString &path)
{
    // The word struct is needed here: the function stat hides the type of the same name.
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Separators stay in the result as empty strings, so comparing the whole list also checks where
// each separator stands.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *a : actions)
        texts << a->text();
    return texts;
}

// The view makes its in-place editor a child of the viewport and deletes it when editing ends.
// Null therefore means that no caption is being edited, and tests wait for null after Enter or
// Esc. A pointer got from here must not be used after that.
QLineEdit *captionEditor(TMainForm *form)
{
    return kit::Find<QTreeView>(form, "ListView1")->viewport()->findChild<QLineEdit *>();
}
} // namespace

// The class keeps no state of its own. Each test builds a Session on its stack, prepares the files
// through s.data, and only then calls start(), so that start-up meets them. A failed check returns
// from the test at once, which is why pointers are verified before they are used. Functions ending
// in _data supply the rows, and the test of the same name runs once for each.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the font substitutions are in place before
    // any window is built. layoutTexts depends on them.
    void initTestCase() { fonts::InstallSubstitutions(); }

    void firstStartCreatesFolderAndFiles();
    void showsStoredEntries_data();
    void showsStoredEntries();
    void startUpFailureIsReportedAndProgramRuns_data();
    void startUpFailureIsReportedAndProgramRuns();
    void commandAfterFailedStartUpFails();
    void vaultNeverOpenedIsToldOnce();
    void layoutTexts();
    void columnWidthsFollowClientWidth_data();
    void columnWidthsFollowClientWidth();
    void contextMenuOpens_data();
    void contextMenuOpens();
    void findOpensNoWindowAndChangesNothing();
    void passwordsShownOnlyForFocusedSelection();
    void selectionHiddenWithoutFocus();
    void captionEditorShowsAsEditor_data();
    void captionEditorShowsAsEditor();
    void captionEditedInPlace_data();
    void captionEditedInPlace();
    void captionEditThatCannotBeWrittenKeepsFile();
    void captionPasteThatDoesNotFitIsRefused();
    void closeEndsProgramAndClosesFiles();
    void closeThatFailsStillEnds_data();
    void closeThatFailsStillEnds();
};

void TestMainWindow::firstStartCreatesFolderAndFiles()
{
    Session s;
    // Checked before start(), since otherwise the folder found afterwards would not prove that
    // start-up created it.
    QVERIFY2(!QFileInfo::exists(s.data.dataDir()), "the data folder must not exist before");
    s.start();
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(s.data.readConfig(), fixture::Config(1, LOCKBOX_INITIAL_PASSWORD));
    QVERIFY2(QFileInfo(s.data.vaultPath()).isFile(), "the vault file was not created");
    QCOMPARE(s.data.readVault(), QByteArray());
    // The modes are compared exactly, so a bit too many fails as well as a bit too few: the folder
    // is open to its owner alone, and both files are readable and writable by the owner alone.
    QCOMPARE(modeOf(s.data.dataDir()), 0700);
    QCOMPARE(modeOf(s.data.configPath()), 0600);
    QCOMPARE(modeOf(s.data.vaultPath()), 0600);
    QCOMPARE(s.form->Entries()->rowCount(), 0);
    QVERIFY2(ConfigRecordSound, "a created settings record is sound");
}

void TestMainWindow::showsStoredEntries_data()
{
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QList<QStringList>>("rows");

    QTest::newRow("empty vault") << QByteArray() << QList<QStringList>{};
    QTest::newRow("entries with Chinese text")
        << sample::Vault()
        << QList<QStringList>{{"mail", "https://mail.example.com", "alice", "pw0", ""},
                              {"银行", "https://bank.example.cn", "张三", "secret1", "工资卡"},
                              {"forum", "https://forum.example.org", "bob", "pw2", "note"}};
    // A record takes 165 bytes, so the 100 bytes after the first one are no entry. One row is
    // expected, and the file must keep all 265 bytes.
    QTest::newRow("partial record at the end")
        << sample::Entry0() + QByteArray(100, 'x')
        << QList<QStringList>{{"mail", "https://mail.example.com", "alice", "pw0", ""}};
    // The first byte of a record is the length of the website text and the next 20 bytes are its
    // room. The length becomes 200 and the room is filled with the 20 letters a to t, so the
    // record keeps its size. Reading must stop at the 20 bytes: going by the stored length would
    // run into the fields behind.
    QByteArray damaged = fixture::Entry("", "a", "b", "c", "d");
    damaged[0] = char(200); // length beyond the capacity of 20
    damaged.replace(1, 20, QByteArray("abcdefghijklmnopqrst"));
    QTest::newRow("length byte beyond capacity")
        << damaged << QList<QStringList>{{"abcdefghijklmnopqrst", "a", "b", "c", "d"}};
}

void TestMainWindow::showsStoredEntries()
{
    QFETCH(QByteArray, vault);
    QFETCH(QList<QStringList>, rows);
    Session s;
    s.data.writeConfig(fixture::Config(0, "123456"));
    s.data.writeVault(vault);
    s.start();
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(kit::AllRows(s.form), rows);
    // Showing the entries must not write to the vault, not even to tidy a damaged length or a
    // partial record.
    QCOMPARE(s.data.readVault(), vault);
}

// Each row breaks start-up at a different point. The last two columns tell how far it got: whether
// the settings record counts as sound, and whether a regular vault file is there afterwards.
void TestMainWindow::startUpFailureIsReportedAndProgramRuns_data()
{
    QTest::addColumn<QByteArray>("config"); // empty: no settings file
    QTest::addColumn<bool>("vaultIsFolder");
    QTest::addColumn<int>("failReads"); // errno for every read, 0: none
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("configSound");
    QTest::addColumn<bool>("vaultCreated");

    // The literal is split because a hex escape takes every hex digit after it: unsplit, 5804
    // would become part of \x06. The six bytes are too few for a settings record, and start-up
    // stops there, before a vault file is created.
    QTest::newRow("settings file shorter than a record")
        << QByteArray("\x01\x06"
                      "5804",
                      6)
        << false << 0 << "Read beyond end of file." << false << false;
    // On Linux errno 21 is EISDIR. The settings come first and succeed, so their record is sound
    // although the vault cannot be opened.
    QTest::newRow("vault name taken by a folder")
        << QByteArray() << true << 0 << "I/O error 21." << true << false;
    // There is no settings file here, so start-up creates one, and its record must be sound even
    // though every read fails. The vault file exists because the test writes it beforehand.
    QTest::newRow("vault cannot be read")
        << QByteArray() << false << EBADMSG << "I/O error 74." << true << true;
}

void TestMainWindow::startUpFailureIsReportedAndProgramRuns()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, vaultIsFolder);
    QFETCH(int, failReads);
    QFETCH(QString, error);
    QFETCH(bool, configSound);
    QFETCH(bool, vaultCreated);
    Session s;
    if (!config.isEmpty())
        s.data.writeConfig(config);
    // mkpath makes the parent folders too, so the data folder already exists when the program
    // starts. In the read failure case a vault with three entries is written, so that an empty
    // list later shows that nothing was taken from it.
    if (vaultIsFolder)
        QVERIFY(QDir().mkpath(s.data.vaultPath()));
    else if (failReads)
        s.data.writeVault(sample::Vault());
    // The faults are armed after the files are prepared and before start(), so they meet the reads
    // of start-up itself.
    FaultInjector faults;
    if (failReads)
        faults.failAll(fs::FileOp::Read, failReads);

    s.start();
    // A vault read part way, or one never opened, leaves the notebook
    // read-only, and says so.
    QStringList expected{error};
    if (failReads)
        expected << TLockboxList::ReadOnlyText;
    if (vaultIsFolder)
        expected << TLockboxList::NotOpenedText(s.data.vaultPath());
    // Compared before shown[0] is used: a mismatch ends the test here, so the index cannot go past
    // an empty list. With short settings only the read error is expected; the notice about the
    // vault then comes with the first command, as commandAfterFailedStartUpFails checks.
    QCOMPARE(s.boxes.texts(), expected);
    QCOMPARE(s.boxes.shown[0].title, ProgramTitle());
    QCOMPARE(s.boxes.shown[0].icon, MessageIcon::Error);
    QVERIFY2(s.boxes.shown[0].applicationModal, "the error box is modal to the whole program");
    QVERIFY2(s.form && s.form->isVisible(), "the program starts all the same");
    QCOMPARE(ConfigRecordSound, configSound);
    // isFile() is false for a folder, which is why the row with the folder expects false although
    // something of that name exists.
    QCOMPARE(QFileInfo(s.data.vaultPath()).isFile(), vaultCreated);
    QCOMPARE(s.form->Entries()->rowCount(), 0);
}

// Covers the case where the settings stop start-up before the vault is reached.
// vaultNeverOpenedIsToldOnce covers the one where opening the vault itself fails.
void TestMainWindow::commandAfterFailedStartUpFails()
{
    Session s;
    s.data.writeConfig("short");
    s.start();
    // Drops the start-up error, so that the comparison below sees only what the command reports.
    s.boxes.clear();
    kit::Trigger(s.form, "N1");
    QVERIFY2(AddLockboxForm, "the add command opens its dialog");
    kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
    // The vault was never opened: nothing can be changed, and the notice
    // says why rather than an I/O error of a file that is not open.
    QCOMPARE(s.boxes.texts(), QStringList{TLockboxList::NotOpenedText(s.data.vaultPath())});
    QCOMPARE(s.form->Entries()->rowCount(), 0);
}

// A vault that could not be opened is told once at start-up; each command
// after it meets the notice alone and nothing is tried on the file.
void TestMainWindow::vaultNeverOpenedIsToldOnce()
{
    Session s;
    s.data.writeConfig(fixture::Config(0, "123456"));
    QVERIFY(QDir().mkpath(s.data.vaultPath()));
    s.start();
    QCOMPARE(s.boxes.texts(), (QStringList{QStringLiteral("I/O error 21."),
                                           TLockboxList::NotOpenedText(s.data.vaultPath())}));
    // The second pass shows that the notice comes again for each command, once each time, and is
    // not silenced after the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        s.boxes.clear();
        kit::Trigger(s.form, "N1");
        kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->setText(QStringLiteral("site"));
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        QCOMPARE(s.boxes.texts(), QStringList{TLockboxList::NotOpenedText(s.data.vaultPath())});
        // The refused save is followed by an explicit close, so that the next pass starts from a
        // newly opened dialog.
        AddLockboxForm->close();
    }
    QVERIFY2(QFileInfo(s.data.vaultPath()).isDir(),
             "the folder in the vault's place is left alone");
}

void TestMainWindow::layoutTexts()
{
    Session s;
    TMainForm *form = s.start();
    QCOMPARE(form->windowTitle(), QStringLiteral("Zandrel密码箱V1.0"));
    QCOMPARE(actionTexts(kit::Find<QMenuBar>(form, "MainMenu1")->actions()),
             (QStringList{"添加", "编辑", "删除", "修改密码", "关于"}));
    // The empty text is the separator. The arrow key test for this menu counts on the same order
    // of items.
    QCOMPARE(
        actionTexts(kit::Find<QMenu>(form, "PopupMenu1")->actions()),
        (QStringList{"添加", "查找", "编辑", "删除", "", "撤销", "重做", "复制用户名", "复制密码",
                     "打开网址", "密码体检", "导入…", "导出…", "加密保存…", "取消加密保存…"}));
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << form->Entries()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, (QStringList{"网站", "网址", "用户名", "密码", "备注"}));
    // 607 is also the width of the first row in columnWidthsFollowClientWidth_data; the two have
    // to change together.
    QCOMPARE(form->centralWidget()->size(), QSize(607, 430));
    QCOMPARE(kit::Find<QTreeView>(form, "ListView1")->font().pixelSize(), 16);
    // font().family() gives the name that was asked for, whatever is installed, while QFontInfo
    // gives the family really used. Together they show that 宋体 is requested and that the
    // substitution from initTestCase supplies it.
    QCOMPARE(kit::Find<QTreeView>(form, "ListView1")->font().family(), QStringLiteral("宋体"));
    QCOMPARE(QFontInfo(kit::Find<QTreeView>(form, "ListView1")->font()).family(),
             QStringLiteral("AR PL UMing CN"));
}

void TestMainWindow::columnWidthsFollowClientWidth_data()
{
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<QList<int>>("widths");
    // The first four columns take 18, 18, 16 and 20 percent of the width in whole pixels: of 607
    // that is 109.26, 109.26, 97.12 and 121.4, giving 109, 109, 97 and 121. The last column gets
    // less than the rest, 149 of the remaining 171 here and 252 of 280 at width 1000, so the
    // columns together stay narrower than the window.
    QTest::newRow("layout width 607") << 607 << QList<int>{109, 109, 97, 121, 149};
    QTest::newRow("widened to 1000") << 1000 << QList<int>{180, 180, 160, 200, 252};
}

void TestMainWindow::columnWidthsFollowClientWidth()
{
    QFETCH(int, clientWidth);
    QFETCH(QList<int>, widths);
    Session s;
    TMainForm *form = s.start();
    // Lifts the form's minimum size, so that resize() is not held back by it.
    form->setMinimumSize(0, 0);
    form->resize(clientWidth, form->height());
    // The window system may apply the new size later. Reading the sections before the width has
    // arrived would give those of the old size.
    QTRY_COMPARE(form->width(), clientWidth);
    QList<int> actual;
    for (int c = 0; c < 5; ++c)
        actual << kit::Find<QTreeView>(form, "ListView1")->header()->sectionSize(c);
    QCOMPARE(actual, widths);
}

void TestMainWindow::contextMenuOpens_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("right click") << false;
    QTest::newRow("menu key") << true;
}

void TestMainWindow::contextMenuOpens()
{
    QFETCH(bool, byKey);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // visualRect() answers in viewport coordinates, so the point has to be mapped to the form
    // before a click on the form's window can use it.
    const QRect row1 =
        kit::Find<QTreeView>(form, "ListView1")
            ->visualRect(kit::Find<QTreeView>(form, "ListView1")->model()->index(1, 0));
    if (byKey) {
        // What the window system delivers for the menu key: a keyboard
        // context menu event to the focused widget at its cursor rectangle.
        kit::SelectRows(form, {1});
        QTRY_VERIFY(kit::Find<QTreeView>(form, "ListView1")->hasFocus());
        const QPoint at = kit::Find<QTreeView>(form, "ListView1")
                              ->inputMethodQuery(Qt::ImCursorRectangle)
                              .toRect()
                              .center();
        QContextMenuEvent key(QContextMenuEvent::Keyboard, at,
                              kit::Find<QTreeView>(form, "ListView1")->mapToGlobal(at));
        QCoreApplication::sendEvent(kit::Find<QTreeView>(form, "ListView1"), &key);
    } else {
        const QPoint at =
            kit::Find<QTreeView>(form, "ListView1")->viewport()->mapTo(form, row1.center());
        // The click goes to the window and not to the list widget. Qt makes a context menu event
        // out of a right click only on its way through the window; a mouse event sent straight to
        // the widget would open no menu.
        QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, at);
    }
    QTRY_VERIFY2(kit::Find<QMenu>(form, "PopupMenu1")->isVisible(),
                 "the context menu did not open");
    // An open popup takes the mouse and keyboard input, so it is closed before the session ends.
    kit::Find<QMenu>(form, "PopupMenu1")->close();
}

// "查找" opens the find bar inside the main window (tests/daily); it opens
// no window and changes no entry.
void TestMainWindow::findOpensNoWindowAndChangesNothing()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {1});
    // topLevelWidgets() lists hidden windows as well, so a window that was created but not shown
    // would also change the count.
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    kit::Trigger(form, "N8");
    // Lets anything the command has queued happen before the windows are counted.
    QCoreApplication::processEvents();
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QCOMPARE(s.form->Entries()->rowCount(), 3);
    QCOMPARE(s.data.readVault(), sample::Vault());
}

void TestMainWindow::passwordsShownOnlyForFocusedSelection()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // Reads the text the model hands to the view for each password. The mask is six stars whatever
    // the length: pw0 has three characters and secret1 seven, and both must look the same.
    auto shown = [form] {
        QStringList texts;
        for (int r = 0; r < 3; ++r)
            texts << form->Entries()->index(r, TLockboxList::PasswordColumn).data().toString();
        return texts;
    };
    QCOMPARE(shown(), (QStringList{"******", "******", "******"}));
    kit::SelectRows(form, {0, 1});
    QTRY_VERIFY(kit::Find<QTreeView>(form, "ListView1")->hasFocus());
    // Row 2 stays masked while the list has the focus, so the focus alone does not reveal a
    // password; the row must be selected too.
    QCOMPARE(shown(), (QStringList{"pw0", "secret1", "******"}));
    // Only the focus goes and the selection is left as it was. The masks must be back at once, so
    // the next check does not wait.
    kit::Find<QTreeView>(form, "ListView1")->clearFocus();
    QCOMPARE(shown(), (QStringList{"******", "******", "******"}));
}

void TestMainWindow::selectionHiddenWithoutFocus()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {1});
    const QRect cell =
        kit::Find<QTreeView>(form, "ListView1")
            ->visualRect(kit::Find<QTreeView>(form, "ListView1")->model()->index(1, 4));
    // Two pixels inside the right edge of the remark cell, where the short remark leaves plain
    // background and no letter is hit.
    const QPoint probe(cell.right() - 2, cell.center().y());
    const QColor base = kit::Find<QTreeView>(form, "ListView1")->palette().color(QPalette::Base);
    // grab() draws the viewport anew on each call, so the colour belongs to the present state and
    // not to an earlier painting.
    auto background = [&] {
        return kit::Find<QTreeView>(form, "ListView1")
            ->viewport()
            ->grab()
            .toImage()
            .pixelColor(probe);
    };

    // Without this wait the first colour could be taken before the focus arrives, when the row is
    // drawn like the background.
    QTRY_VERIFY(kit::Find<QTreeView>(form, "ListView1")->hasFocus());
    QVERIFY2(background() != base, "a selected row is drawn while the list has the focus");
    kit::Find<QTreeView>(form, "ListView1")->clearFocus();
    QCOMPARE(background(), base);
}

// Renaming in place looks like editing from the first moment the editor is
// there: framed, its text selected in the selection colour, and the row
// still drawn selected around it, so that nobody takes the row for left
// and types over its name unawares.
void TestMainWindow::captionEditorShowsAsEditor_data()
{
    QTest::addColumn<bool>("byClick");
    QTest::newRow("F2") << false;
    QTest::newRow("click on the selected row") << true;
}

void TestMainWindow::captionEditorShowsAsEditor()
{
    QFETCH(bool, byClick);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    auto *list = kit::Find<QTreeView>(form, "ListView1");
    kit::SelectRows(form, {1});
    QTRY_VERIFY(list->hasFocus());
    const QRect website = list->visualRect(list->model()->index(1, 0));
    const QRect remark = list->visualRect(list->model()->index(1, 4));
    // The colour of the selected row before editing, taken in the remark column because the editor
    // covers only the website column. It is the reference for the colour taken while the editor is
    // open.
    const QColor selected =
        list->viewport()->grab().toImage().pixelColor(remark.right() - 2, remark.center().y());
    if (byClick)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, website.center());
    else
        QTest::keyClick(list, Qt::Key_F2);
    // A click on a selected row may open the editor only after the double-click interval, so the
    // test waits here; F2 needs no such wait.
    QTRY_VERIFY2(captionEditor(form), "the editor opens");
    QLineEdit *editor = captionEditor(form);

    // At once, before anything else is drawn or typed.
    QVERIFY2(editor->hasFrame(), "the editor has a frame");
    QCOMPARE(editor->selectedText(), QStringLiteral("银行"));
    QCOMPARE(editor->text(), QStringLiteral("银行"));
    // The Active colours are asked for by name, so the check does not depend on which state the
    // editor's palette is in at this moment.
    const QPalette colours = editor->palette();
    QVERIFY2(colours.color(QPalette::Active, QPalette::Highlight) !=
                 colours.color(QPalette::Active, QPalette::Base),
             "the selected text stands out from the edit's background");
    // An editor squeezed into the row's height could cut off its own frame and text; it must have
    // at least the height it asks for.
    QVERIFY2(editor->height() >= editor->sizeHint().height(), "the framed editor shows whole");

    // As drawn: the selection colour in the editor's selected text, and the
    // row's other cells still drawn selected.
    const QImage drawn = editor->grab().toImage();
    const QColor highlight = colours.color(QPalette::Active, QPalette::Highlight);
    // Counts the pixels that match the highlight colour exactly. Requiring more than 20 rules out
    // a few stray matches while leaving the exact shape of the selection to the style and the
    // font.
    int highlighted = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            highlighted += drawn.pixelColor(x, y) == highlight;
    QVERIFY2(highlighted > 20,
             qPrintable(QStringLiteral("%1 pixels in the selection colour").arg(highlighted)));
    const QColor row =
        list->viewport()->grab().toImage().pixelColor(remark.right() - 2, remark.center().y());
    // The list's own selection colour, as the view draws it without the
    // focus (a shade apart), never the background.
    const auto near = [](const QColor &a, const QColor &b) {
        // Adds up the differences of red, green and blue. Five in each channel makes 15 and counts
        // as near; six in each makes 18 and does not.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               16;
    };
    // Both checks are needed: the row must be close to its colour from before the editing and must
    // also differ from the background.
    QVERIFY2(near(row, selected), qPrintable(row.name() + " for " + selected.name()));
    QVERIFY2(!near(row, list->palette().color(QPalette::Active, QPalette::Base)),
             "the row stays drawn selected while its name is edited");

    // Typing replaces the selected name, as an editor's selection does.
    kit::Type(editor, "bank");
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor is gone from here on, so only the list is asked for the result.
    QTRY_VERIFY(!captionEditor(form));
    QCOMPARE(kit::RowTexts(form, 1)[0], QStringLiteral("bank"));
}

void TestMainWindow::captionEditedInPlace_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("Enter saves") << "webmail" << int(Qt::Key_Return) << "webmail" << false;
    QTest::newRow("Esc cancels") << "webmail" << int(Qt::Key_Escape) << "mail" << false;
    // The 25 letters are typed one after another: a to t fill the 20 bytes and the last five are
    // refused, so the first 20 are stored and the hint is given.
    QTest::newRow("longer than the field")
        << "abcdefghijklmnopqrstuvwxy" << int(Qt::Key_Return) << "abcdefghijklmnopqrst" << true;
    QTest::newRow("Chinese text") << "邮箱" << int(Qt::Key_Return) << "邮箱" << false;
}

void TestMainWindow::captionEditedInPlace()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, stored);
    QFETCH(bool, hinted);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {0});
    QTest::keyClick(kit::Find<QTreeView>(form, "ListView1"), Qt::Key_F2);
    // No wait is needed, since F2 opens the editor within the key press.
    QLineEdit *editor = captionEditor(form);
    QVERIFY2(editor, "F2 opens the caption for editing");
    auto *limit = qobject_cast<const ByteLimitValidator *>(editor->validator());
    QVERIFY2(limit, "the in-place editor keeps within the field");
    // The spy has to be connected before the typing, or refusals during it would go uncounted.
    QSignalSpy refused(limit, &ByteLimitValidator::refused);
    // Makes the typed text replace the old name instead of adding to it, so the byte limit applies
    // to the typed text alone.
    editor->selectAll();
    kit::Type(editor, typed);
    // Checked before the key that closes the editor, while the validator is still in use.
    QCOMPARE(!refused.isEmpty(), hinted);
    QTest::keyClick(editor, Qt::Key(key));
    QTRY_VERIFY(!captionEditor(form));

    QCOMPARE(kit::RowTexts(form, 0)[0], stored);
    QCOMPARE(kit::EntriesOf(s.data.readVault())[0][0], stored);
    // Everything after the first 165-byte record must be unchanged byte for byte: renaming one
    // entry touches no other.
    QCOMPARE(s.data.readVault().mid(165), sample::Entry1() + sample::Entry2());
    // The new start reads the name from the file, so a change made only in memory would show here.
    // The old form pointer is not used again.
    TMainForm *again = s.restart();
    QCOMPARE(kit::RowTexts(again, 0)[0], stored);
}

// The website's 20 bytes in the list as in the dialog: a longer paste does
// not go in, and says so under the editor until the text changes.
void TestMainWindow::captionPasteThatDoesNotFitIsRefused()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {1});
    QTest::keyClick(kit::Find<QTreeView>(form, "ListView1"), Qt::Key_F2);
    QLineEdit *editor = captionEditor(form);
    QVERIFY2(editor, "F2 opens the caption for editing");
    auto *limit = qobject_cast<const ByteLimitValidator *>(editor->validator());
    QVERIFY2(limit, "the in-place editor keeps within the field");
    editor->selectAll();
    // The pasted address has 23 bytes, three more than the field holds. It is refused as a whole
    // and not cut to 20 as typed text is, because a shortened address would look complete.
    kit::Paste(editor, QStringLiteral("www.example-bank.com.cn"), kit::PasteWay::CtrlV);
    QCOMPARE(editor->text(), QStringLiteral("银行"));
    QTRY_COMPARE(editor->selectedText(), QStringLiteral("银行"));
    QVERIFY2(limit->Notice(), "a notice shows under the editor");
    QCOMPARE(limit->Notice()->text(), ByteLimitValidator::PasteRefusedHint(20, 23, 20));
    // geometry() is relative to the notice's parent, so this comparison relies on the notice being
    // a direct child of the form.
    QVERIFY2(form->rect().contains(limit->Notice()->geometry()), "the notice lies in the window");

    // No selectAll() is needed, because the refused paste left the old name selected. These 15
    // bytes replace it; had the selection been lost, they would be inserted beside it.
    kit::Paste(editor, QStringLiteral("www.bank.com.cn"), kit::PasteWay::CtrlV);
    QCOMPARE(editor->text(), QStringLiteral("www.bank.com.cn"));
    QVERIFY2(!limit->Notice(), "the change takes the notice away");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!captionEditor(form));
    QCOMPARE(kit::EntriesOf(s.data.readVault())[1][0], QStringLiteral("www.bank.com.cn"));
}

void TestMainWindow::captionEditThatCannotBeWrittenKeepsFile()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {1});
    QTest::keyClick(kit::Find<QTreeView>(form, "ListView1"), Qt::Key_F2);
    QLineEdit *editor = captionEditor(form);
    QVERIFY2(editor, "F2 opens the caption for editing");
    editor->selectAll();
    kit::Type(editor, "bank");
    // Armed only now, so that preparing the vault and starting up can still write. The first write
    // to fail is the one that Enter causes.
    FaultInjector faults;
    faults.failAll(fs::FileOp::Write, ENOSPC);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(s.boxes.texts(), QStringList{"Disk full."});
    QCOMPARE(s.data.readVault(), sample::Vault());
    // The list must go back to the stored name, or it would show a change that the file does not
    // have.
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(sample::Vault()));
}

void TestMainWindow::closeEndsProgramAndClosesFiles()
{
    Session s;
    TMainForm *form = s.start();
    kit::Trigger(form, "N1");
    // A guarded pointer turns null when its dialog is deleted, so it can be asked afterwards
    // whether the dialog still exists.
    QPointer<TAddLockboxForm> dialog = AddLockboxForm.data();
    QVERIFY2(dialog && dialog->isVisible(), "the add dialog is open");
    form->close();
    // Objects marked for later deletion go only when an event loop runs, and none does inside this
    // test. Delivering those events by hand lets the pointers below turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(!s.form, "the main window is gone");
    QVERIFY2(!dialog, "no other window stays when the main window closes");
    QVERIFY2(!ConfigFile.IsOpen() && !LockboxFile.IsOpen(), "both files are closed");
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

void TestMainWindow::closeThatFailsStillEnds_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("closeErrno");
    QTest::addColumn<QStringList>("boxes");
    // Two equal texts are expected because each file reports its own failed close: the first
    // failure must not keep the second file from being closed. EDQUOT is worded like a full disk.
    QTest::newRow("both closes fail")
        << QByteArray() << int(EDQUOT) << QStringList{"Disk full.", "Disk full."};
    // The settings are too short, so neither file is open at the end, and closing must not report
    // anything about them.
    QTest::newRow("start-up left the files unopened") << QByteArray("short") << 0 << QStringList{};
}

void TestMainWindow::closeThatFailsStillEnds()
{
    QFETCH(QByteArray, config);
    QFETCH(int, closeErrno);
    QFETCH(QStringList, boxes);
    Session s;
    if (!config.isEmpty())
        s.data.writeConfig(config);
    TMainForm *form = s.start();
    // With short settings start-up has already shown its read error, which is not part of what
    // closing reports.
    s.boxes.clear();
    // Created after start(), so that only closes from here on fail.
    FaultInjector faults;
    if (closeErrno)
        faults.failAll(fs::FileOp::Close, closeErrno);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(s.boxes.texts(), boxes);
    QVERIFY2(!s.form, "the main window closes all the same");
    // A file whose close failed must count as closed too, or the program would go on treating it
    // as open.
    QVERIFY2(!ConfigFile.IsOpen() && !LockboxFile.IsOpen(), "no file stays open");
}

// Supplies a main() with a QApplication, which widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
