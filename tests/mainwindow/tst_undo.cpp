// Undo and redo of the changes to the entry list: the vault, or the sealed
// file opened, compared byte for byte after every change, undo and redo; the
// menu items and keys; a list the find bar filters; an open entry dialog;
// and the refusals, when the rows no longer fit the history.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "support/FaultInjector.h"
#include "ui/NotebookLock.h"
#include "ui/WindowGate.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QFile>
#include <QTest>

#include <cerrno>

using fixture::Gbk;

namespace
{
const QByteArray Password = "Ha9!secret-Lq3";
// Cheap to derive: each sealed change seals anew.
constexpr sealed::KdfParams Quick{1, 8192};

const QStringList added{"淘宝", "https://www.taobao.com", "李四", "pw3", "购物"};

// Starts the program on these entries, in the legacy or the sealed form, and
// logs in.
bool startOn(const TempDataDir &data, const QByteArray &vault, bool sealedForm)
{
    if (!sealedForm) {
        data.writeVault(vault);
        return kit::StartAndLogIn(data, fixture::Config(0, Password),
                                  QString::fromLatin1(Password));
    }
    data.writeConfig(fixture::SealedConfig());
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, Quick), vault);
    return kit::StartAndLogIn(data, fixture::SealedConfig(), QString::fromLatin1(Password));
}

// The entries the notebook holds on the disk: the vault, or the sealed file
// opened with the password ("unopened" when it does not open).
QByteArray holds(const TempDataDir &data, bool sealedForm)
{
    if (!sealedForm)
        return data.readVault();
    const sealed::Opened opened = sealed::Open(data.sealedPath(), Password);
    return opened.status == sealed::Status::Opened ? opened.payload.view().toByteArray()
                                                   : QByteArray("unopened");
}

QAction *action(const char *name)
{
    return kit::Find<QAction>(MainForm, name);
}

QTreeView *listView()
{
    return kit::Find<QTreeView>(MainForm, "ListView1");
}

// The entry behind a row of the list as shown.
int entryOf(const QModelIndex &shown)
{
    return qobject_cast<const QAbstractProxyModel *>(listView()->model())->mapToSource(shown).row();
}

void fillEdits(TAddLockboxForm *dialog, const QStringList &texts)
{
    const char *edits[] = {"WebsiteEdit", "AddressEdit", "UserEdit", "PasswordEdit", "RemarkEdit"};
    for (int i = 0; i < 5; ++i)
        kit::Find<QLineEdit>(dialog, edits[i])->setText(texts[i]);
}

// One change as the user makes it: "add", "edit N", "delete N" or "rename N"
// on row N of the list; `tag` makes each edit's text its own.
void makeChange(const QString &change, int tag)
{
    const QStringList words = change.split(QLatin1Char(' '));
    const int row = words.value(1).toInt();
    const QString verb = words[0];
    if (verb == QLatin1String("add")) {
        kit::Trigger(MainForm, "N1");
        fillEdits(AddLockboxForm, added);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
    } else if (verb == QLatin1String("edit")) {
        kit::SelectRows(MainForm, {row});
        kit::Trigger(MainForm, "N6");
        kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit")
            ->setText(QStringLiteral("改过的备注%1").arg(tag));
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
    } else if (verb == QLatin1String("delete")) {
        kit::SelectRows(MainForm, {row});
        kit::Trigger(MainForm, "N2");
    } else if (verb == QLatin1String("rename")) {
        // What the caption editor hands the list through the view's model.
        QAbstractItemModel *model = listView()->model();
        model->setData(model->index(row, 0), QStringLiteral("网银%1").arg(tag), Qt::EditRole);
    } else {
        qFatal("no such change: %s", qPrintable(change));
    }
}

QString nameOf(const QString &change)
{
    const QString verb = change.section(QLatin1Char(' '), 0, 0);
    if (verb == QLatin1String("add"))
        return QStringLiteral("添加");
    if (verb == QLatin1String("edit"))
        return QStringLiteral("编辑");
    if (verb == QLatin1String("delete"))
        return QStringLiteral("删除");
    return QStringLiteral("重命名");
}

bool loginWith(const QByteArray &password)
{
    if (!LoginForm)
        return false;
    kit::TypePassword(QString::fromLatin1(password));
    return QTest::qWaitFor([] { return MainForm && MainForm->isVisible() && !LoginForm; });
}
} // namespace

class TestUndo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        fonts::InstallSubstitutions();
        notebook::Session::SetSealingCost([] { return Quick; });
        TNotebookLock::SetIdleLimit(std::chrono::milliseconds(0));
    }
    void cleanup() { QVERIFY2(kit::EndProgram(), "the program's windows did not close"); }

    void undoThenRedoEveryChange_data();
    void undoThenRedoEveryChange();
    void menuItemsNameTheChange();
    void keysInTheList();
    void keysInLineEditsStayTheirs();
    void undoAcrossFilteredList_data();
    void undoAcrossFilteredList();
    void editDialogFollowsUndo();
    void sealingKeepsHistory();
    void lockAndHistory_data();
    void lockAndHistory();
    void changedRowIsRefused_data();
    void changedRowIsRefused();
    void deleteUndoneWhereItsPlaceWentAfterTheSeal();
    void failureForgetsHistory_data();
    void failureForgetsHistory();
};

void TestUndo::undoThenRedoEveryChange_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("add") << false << QStringList{"add"};
    QTest::newRow("edit") << false << QStringList{"edit 1"};
    QTest::newRow("delete first") << false << QStringList{"delete 0"};
    QTest::newRow("delete middle") << false << QStringList{"delete 1"};
    QTest::newRow("delete last") << false << QStringList{"delete 2"};
    QTest::newRow("rename") << false << QStringList{"rename 2"};
    QTest::newRow("delete every entry") << false << QStringList{"delete 0", "delete 1", "delete 0"};
    QTest::newRow("several changes back to the start")
        << false
        << QStringList{"add", "delete 0", "edit 2", "rename 0", "edit 2", "delete 2", "delete 0"};
    QTest::newRow("sealed add") << true << QStringList{"add"};
    QTest::newRow("sealed edit") << true << QStringList{"edit 1"};
    QTest::newRow("sealed delete first") << true << QStringList{"delete 0"};
    QTest::newRow("sealed delete last") << true << QStringList{"delete 2"};
    QTest::newRow("sealed several changes")
        << true << QStringList{"delete 1", "add", "rename 2", "delete 0"};
}

// Each change, then every undo back to the start and every redo forward
// again: after each, the file holds byte for byte what it held at that point
// before, and the list shows the file.
void TestUndo::undoThenRedoEveryChange()
{
    QFETCH(bool, sealedForm);
    QFETCH(QStringList, changes);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), sealedForm));
    QList<QByteArray> states{holds(data, sealedForm)};
    QCOMPARE(states[0], sample::Vault());
    for (int k = 0; k < changes.size(); ++k) {
        makeChange(changes[k], k);
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        states << holds(data, sealedForm);
        QVERIFY2(states[k + 1] != states[k], qPrintable(changes[k] + " changed nothing"));
    }

    for (int k = changes.size(); k > 0; --k) {
        QCOMPARE(action("UndoAction")->text(), "撤销" + nameOf(changes[k - 1]));
        kit::Trigger(MainForm, "UndoAction");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(holds(data, sealedForm), states[k - 1]);
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(states[k - 1]));
        QCOMPARE(action("RedoAction")->text(), "重做" + nameOf(changes[k - 1]));
    }
    QVERIFY2(!action("UndoAction")->isEnabled(), "nothing is left to undo");
    QCOMPARE(action("UndoAction")->text(), QStringLiteral("撤销"));

    for (int k = 1; k <= changes.size(); ++k) {
        kit::Trigger(MainForm, "RedoAction");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        QCOMPARE(holds(data, sealedForm), states[k]);
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(states[k]));
        QCOMPARE(action("UndoAction")->text(), "撤销" + nameOf(changes[k - 1]));
    }
    QVERIFY2(!action("RedoAction")->isEnabled(), "nothing is left to redo");
    QCOMPARE(action("RedoAction")->text(), QStringLiteral("重做"));
}

void TestUndo::menuItemsNameTheChange()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), false));
    const auto state = [] {
        QStringList items;
        for (const char *name : {"UndoAction", "RedoAction"})
            items << action(name)->text() + (action(name)->isEnabled() ? "" : " (greyed)");
        return items;
    };
    QCOMPARE(state(), (QStringList{"撤销 (greyed)", "重做 (greyed)"}));
    // In the context menu right after its separator, before 复制用户名.
    const QList<QAction *> menu = kit::Find<QMenu>(MainForm, "PopupMenu1")->actions();
    const qsizetype undoAt = menu.indexOf(action("UndoAction"));
    QVERIFY2(undoAt > 0 && menu[undoAt - 1]->isSeparator(), "撤销 follows the separator");
    QCOMPARE(menu.value(undoAt + 1), action("RedoAction"));
    QCOMPARE(menu.value(undoAt + 2), action("CopyUserNameAction"));

    makeChange("delete 0", 0);
    QCOMPARE(state(), (QStringList{"撤销删除", "重做 (greyed)"}));
    makeChange("rename 0", 1);
    QCOMPARE(state(), (QStringList{"撤销重命名", "重做 (greyed)"}));
    kit::Trigger(MainForm, "UndoAction");
    QCOMPARE(state(), (QStringList{"撤销删除", "重做重命名"}));
    kit::Trigger(MainForm, "UndoAction");
    QCOMPARE(state(), (QStringList{"撤销 (greyed)", "重做删除"}));
    // A new change drops what was undone: it can no longer be done again.
    makeChange("edit 1", 2);
    QCOMPARE(state(), (QStringList{"撤销编辑", "重做 (greyed)"}));
    // The delete stays undone.
    QCOMPARE(data.readVault().size(), 3 * 165);
    QCOMPARE(data.readVault().left(165), sample::Entry0());
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// Delete, Ctrl+Z and Ctrl+Shift+Z pressed in the list.
void TestUndo::keysInTheList()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    QTreeView *list = kit::Find<QTreeView>(form, "ListView1");

    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(s.boxes.texts(), QStringList{TMainForm::NothingSelectedText});
    s.boxes.clear();
    QCOMPARE(s.data.readVault(), sample::Vault());

    // With several rows selected, the first is deleted, as 删除 does.
    kit::SelectRows(form, {2, 1});
    QTest::keyClick(list, Qt::Key_Delete);
    const QByteArray afterDelete = sample::Entry0() + sample::Entry2();
    QCOMPARE(s.data.readVault(), afterDelete);

    kit::SelectRows(form, {0});
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s.data.readVault(), sample::Vault());
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(sample::Vault()));
    // The entry put back is the one selected.
    QCOMPARE(list->currentIndex().row(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows()[0].row(), 1);

    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s.data.readVault(), afterDelete);
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(afterDelete));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

// Inside the find bar and the caption editor, the keys are the edit's own:
// the entries stay as they are.
void TestUndo::keysInLineEditsStayTheirs()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    QTreeView *list = kit::Find<QTreeView>(form, "ListView1");
    kit::SelectRows(form, {2});
    QTest::keyClick(list, Qt::Key_Delete);
    const QByteArray afterDelete = sample::Entry0() + sample::Entry1();
    QCOMPARE(s.data.readVault(), afterDelete);

    kit::Trigger(form, "N8");
    auto *find = kit::Find<QLineEdit>(form, "FindEdit");
    QTRY_VERIFY(find->hasFocus());
    kit::Type(find, QStringLiteral("ma"));
    QTest::keyClick(find, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(find->text() != QLatin1String("ma"), "Ctrl+Z undid the typing");
    QCOMPARE(s.data.readVault(), afterDelete);
    QTest::keyClick(find, Qt::Key_Escape);

    // The caption editor: Delete and Ctrl+Z edit the caption only.
    QTRY_VERIFY(list->hasFocus());
    kit::SelectRows(form, {0});
    QTest::keyClick(list, Qt::Key_F2);
    auto *editor = list->viewport()->findChild<QLineEdit *>();
    QVERIFY2(editor && editor->isVisible(), "F2 opens the caption editor");
    editor->setCursorPosition(0);
    QTest::keyClick(editor, Qt::Key_Delete);
    QCOMPARE(editor->text(), QStringLiteral("ail"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->text(), QStringLiteral("mail"));
    QCOMPARE(s.data.readVault(), afterDelete);
    QVERIFY2(editor->isVisible(), "the editor stays open");
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(s.data.readVault(), afterDelete);

    // The entry dialog is a window of its own: its keys never reach the list.
    kit::Trigger(form, "N1");
    QPointer<TAddLockboxForm> dialog = AddLockboxForm.data();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto *website = kit::Find<QLineEdit>(dialog, "WebsiteEdit");
    kit::Type(website, QStringLiteral("shop"));
    QTest::keyClick(website, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(website->text() != QLatin1String("shop"), "Ctrl+Z undid the typing");
    QCOMPARE(s.data.readVault(), afterDelete);
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

void TestUndo::undoAcrossFilteredList_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("find");
    // The entry the undo restores, and whether the filtered list shows it.
    QTest::addColumn<int>("entry");
    QTest::addColumn<bool>("shown");
    QTest::newRow("edit of an entry the find hides") << "edit 2"
                                                     << "mail" << 2 << false;
    QTest::newRow("edit of an entry found") << "edit 0"
                                            << "mail" << 0 << true;
    // An entry put back shows whatever the find text, as one added does.
    QTest::newRow("delete, the entry after it found") << "delete 1"
                                                      << "forum" << 1 << true;
    QTest::newRow("rename of an entry the find hides") << "rename 1"
                                                       << "forum" << 1 << false;
}

void TestUndo::undoAcrossFilteredList()
{
    QFETCH(QString, change);
    QFETCH(QString, find);
    QFETCH(int, entry);
    QFETCH(bool, shown);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    makeChange(change, 0);
    QVERIFY(s.data.readVault() != sample::Vault());
    kit::Trigger(form, "N8");
    kit::Type(kit::Find<QLineEdit>(form, "FindEdit"), find);
    QTreeView *list = kit::Find<QTreeView>(form, "ListView1");
    QCOMPARE(list->model()->rowCount(), 1);
    list->selectionModel()->clearSelection();

    kit::Trigger(form, "UndoAction");
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(s.data.readVault(), sample::Vault());
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(sample::Vault()));
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    if (shown) {
        QCOMPARE(selected.size(), 1);
        QCOMPARE(entryOf(selected[0]), entry);
        QCOMPARE(entryOf(list->currentIndex()), entry);
    } else {
        QVERIFY2(selected.isEmpty(), "a hidden entry is not selected");
        for (int r = 0; r < list->model()->rowCount(); ++r)
            QVERIFY2(entryOf(list->model()->index(r, 0)) != entry, "the find still hides it");
    }
    QCOMPARE(kit::Find<QLineEdit>(form, "FindEdit")->text(), find);
}

// An open entry dialog keeps its entry as undo moves rows under it, and
// refuses to save once undo took its entry away, as after a delete.
void TestUndo::editDialogFollowsUndo()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    makeChange("delete 0", 0);
    kit::SelectRows(form, {1});
    kit::Trigger(form, "N6");
    QPointer<TAddLockboxForm> forum = AddLockboxForm.data();
    kit::Trigger(form, "UndoAction");
    QCOMPARE(forum->Entry().row(), 2);
    kit::Find<QLineEdit>(forum, "RemarkEdit")->setText(QStringLiteral("moved down"));
    kit::Find<QPushButton>(forum, "Button1")->click();
    const QStringList changed{"forum", "https://forum.example.org", "bob", "pw2", "moved down"};
    QCOMPARE(kit::EntriesOf(s.data.readVault()),
             kit::EntriesOf(sample::Vault()).mid(0, 2) + QList<QStringList>{changed});
    forum->close();

    makeChange("add", 1);
    const QByteArray beforeAdd = s.data.readVault().left(3 * 165);
    kit::SelectRows(form, {3});
    kit::Trigger(form, "N6");
    QPointer<TAddLockboxForm> newest = AddLockboxForm.data();
    kit::Trigger(form, "UndoAction");
    QCOMPARE(s.data.readVault(), beforeAdd);
    kit::Find<QPushButton>(newest, "Button1")->click();
    QCOMPARE(s.boxes.texts(), QStringList{TAddLockboxForm::EntryGoneText});
    QCOMPARE(s.data.readVault(), beforeAdd);
    // Done again, the entry is a new row: the dialog still writes nothing.
    s.boxes.clear();
    kit::Trigger(form, "RedoAction");
    kit::Find<QPushButton>(newest, "Button1")->click();
    QCOMPARE(s.boxes.texts(), QStringList{TAddLockboxForm::EntryGoneText});
    QCOMPARE(kit::EntriesOf(s.data.readVault()).last(), added);
}

// Turning the sealed form on and off leaves the entries as they are, and
// the history with them.
void TestUndo::sealingKeepsHistory()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), false));
    makeChange("delete 1", 0);
    makeChange("edit 0", 1);
    const QByteArray afterEdit = data.readVault();
    QVERIFY2(WindowGate->Seal(Password), qPrintable(boxes.texts().join('|')));
    QCOMPARE(action("UndoAction")->text(), QStringLiteral("撤销编辑"));
    kit::Trigger(MainForm, "UndoAction");
    QCOMPARE(holds(data, true), sample::Entry0() + sample::Entry2());
    QVERIFY2(WindowGate->Unseal(Password), qPrintable(boxes.texts().join('|')));
    QCOMPARE(action("UndoAction")->text(), QStringLiteral("撤销删除"));
    QCOMPARE(action("RedoAction")->text(), QStringLiteral("重做编辑"));
    kit::Trigger(MainForm, "UndoAction");
    QCOMPARE(data.readVault(), sample::Vault());
    kit::Trigger(MainForm, "RedoAction");
    kit::Trigger(MainForm, "RedoAction");
    QCOMPARE(data.readVault(), afterEdit);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(afterEdit));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

void TestUndo::lockAndHistory_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy keeps it") << false;
    QTest::newRow("sealed wipes it") << true;
}

// A sealed notebook's history goes with its entries at a lock; the legacy
// notebook keeps it.
void TestUndo::lockAndHistory()
{
    QFETCH(bool, sealedForm);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), sealedForm));
    makeChange("delete 1", 0);
    const QByteArray afterDelete = sample::Entry0() + sample::Entry2();
    QCOMPARE(holds(data, sealedForm), afterDelete);
    QVERIFY(action("UndoAction")->isEnabled());

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    if (sealedForm)
        QVERIFY2(!action("UndoAction")->isEnabled(), "the history went with the entries");
    QVERIFY(loginWith(Password));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(action("UndoAction")->isEnabled(), !sealedForm);
    QCOMPARE(action("UndoAction")->text(),
             sealedForm ? QStringLiteral("撤销") : QStringLiteral("撤销删除"));

    kit::Trigger(MainForm, "UndoAction");
    QCOMPARE(holds(data, sealedForm), sealedForm ? afterDelete : sample::Vault());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(holds(data, sealedForm)));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

void TestUndo::changedRowIsRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("redo");
    // What another program leaves in the vault before it is sealed.
    QTest::addColumn<QByteArray>("outside");
    const QByteArray other = fixture::Entry("other", "", "", "", "");
    QTest::newRow("undo of an edit")
        << "edit 1" << false << sample::Entry0() + other + sample::Entry2();
    QTest::newRow("redo of an edit")
        << "edit 1" << true << sample::Entry0() + other + sample::Entry2();
    QTest::newRow("undo of an add") << "add" << false << sample::Vault() + other;
    QTest::newRow("redo of a delete")
        << "delete 0" << true << other + sample::Entry1() + sample::Entry2();
}

// The vault changed by another program, then sealed from its file: the rows
// are no longer what the history left there. Undo and redo refuse, forget
// the history and write nothing.
void TestUndo::changedRowIsRefused()
{
    QFETCH(QString, change);
    QFETCH(bool, redo);
    QFETCH(QByteArray, outside);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), false));
    makeChange(change, 0);
    if (redo)
        kit::Trigger(MainForm, "UndoAction");
    data.writeVault(outside);
    QVERIFY2(WindowGate->Seal(Password), qPrintable(boxes.texts().join('|')));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(holds(data, true), outside);

    kit::Trigger(MainForm, redo ? "RedoAction" : "UndoAction");
    QCOMPARE(boxes.texts(),
             QStringList{redo ? TLockboxList::RedoRefusedText : TLockboxList::UndoRefusedText});
    QCOMPARE(holds(data, true), outside);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(outside));
    for (const char *name : {"UndoAction", "RedoAction"})
        QVERIFY2(!action(name)->isEnabled(), name);
}

// The last entry deleted, then the one before it taken away by another
// program, then the vault sealed from its file: the sealing read follows the
// entries as any re-read does, and the undo puts the deleted entry back
// where its place went, after the entry that stayed.
void TestUndo::deleteUndoneWhereItsPlaceWentAfterTheSeal()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), false));
    makeChange(QStringLiteral("delete 2"), 0);
    data.writeVault(sample::Entry0());
    QVERIFY2(WindowGate->Seal(Password), qPrintable(boxes.texts().join('|')));
    QCOMPARE(holds(data, true), sample::Entry0());

    kit::Trigger(MainForm, "UndoAction");
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(holds(data, true), sample::Entry0() + sample::Entry2());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Entry0() + sample::Entry2()));
}

void TestUndo::failureForgetsHistory_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<bool>("failUndo");
    QTest::newRow("a change fails") << false << false;
    QTest::newRow("an undo fails") << false << true;
    QTest::newRow("sealed, an undo fails") << true << true;
}

// A failed write reads the list again, whose rows the history can no longer
// trust: it is forgotten.
void TestUndo::failureForgetsHistory()
{
    QFETCH(bool, sealedForm);
    QFETCH(bool, failUndo);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(startOn(data, sample::Vault(), sealedForm));
    makeChange("delete 0", 0);
    makeChange("edit 0", 1);
    const QByteArray before = holds(data, sealedForm);
    {
        FaultInjector faults;
        faults.failAll(fs::FileOp::Write, EIO);
        if (failUndo)
            kit::Trigger(MainForm, "UndoAction");
        else
            makeChange("delete 0", 2);
    }
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("I/O error 5.")});
    QCOMPARE(holds(data, sealedForm), before);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(before));
    for (const char *name : {"UndoAction", "RedoAction"})
        QVERIFY2(!action(name)->isEnabled(), name);
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
