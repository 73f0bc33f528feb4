// Message boxes are owned by no window: while a command waits for OK the
// user can go on in the other windows. Each command that waits on a box,
// with the state changed while the box is up: afterwards the file and the
// memory hold what the user did meanwhile, and nothing read before the box.
#include "support/ProgramSession.h"

#include "platform/FileServices.h"
#include "platform/Fonts.h"
#include "support/FaultInjector.h"

#include <QTest>

#include <cerrno>
#include <optional>

using fixture::Config;

namespace
{
// One more entry than the first block of a load holds.
QByteArray longVault()
{
    QByteArray vault;
    for (int i = 0; i <= int(vault::BlockRecords); ++i)
        vault += fixture::Entry("site" + QByteArray::number(i), "a.example", "u", "p", "");
    return vault;
}

// Starts on a vault whose second block cannot be read: the list holds the
// first block and refuses every change with the notice.
TMainForm *startReadOnly(Session &s)
{
    s.data.writeConfig(Config(0, "pw"));
    s.data.writeVault(longVault());
    int reads = 0;
    // The settings record is read first, then the vault block by block.
    fs::SetFaultHook(
        [&reads](fs::FileOp op) { return op == fs::FileOp::Read && ++reads == 3 ? EIO : 0; });
    TMainForm *form = s.start();
    fs::SetFaultHook({});
    s.boxes.clear();
    return form;
}

QLineEdit *captionEditor(TMainForm *form)
{
    return kit::Find<QTreeView>(form, "ListView1")->viewport()->findChild<QLineEdit *>();
}

void closeAndDelete(QWidget *window)
{
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

class TestBoxUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void cleanup() { QVERIFY2(kit::EndProgram(), "every window closes"); }

    void entryCommands_data();
    void entryCommands();
    void settingsCommands_data();
    void settingsCommands();
};

enum class Notebook { Writable, ReadOnly, WritesFail };
enum class Meanwhile { CloseMainWindow, CloseDialog, DeleteFirstEntry, DeleteLastEntry };

// Rows: the command, the notebook it runs on, what the user does while its
// box is up, the boxes, and the vault afterwards (the list then holds the
// same entries, or the first block of them when read-only). The error box of
// a failed write keeps the other windows from input, but a lock or the
// desktop can still act meanwhile: the commands do not count on it.
void TestBoxUp::entryCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("notebook");
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("vault");

    const QStringList readOnly{TLockboxList::ReadOnlyText};
    const QStringList diskFull{QStringLiteral("Disk full.")};
    const QByteArray all = sample::Vault();
    const auto row = [](const char *name, const char *command, Notebook notebook,
                        Meanwhile meanwhile, const QStringList &boxes, const QByteArray &vault) {
        QTest::newRow(name) << command << int(notebook) << int(meanwhile) << boxes << vault;
    };
    row("add refused, main window closed", "add", Notebook::ReadOnly, Meanwhile::CloseMainWindow,
        readOnly, longVault());
    row("add refused, its dialog closed", "add", Notebook::ReadOnly, Meanwhile::CloseDialog,
        readOnly, longVault());
    row("add fails, an entry deleted", "add", Notebook::WritesFail, Meanwhile::DeleteFirstEntry,
        diskFull, sample::Entry1() + sample::Entry2());
    row("edit refused, its dialog closed", "edit", Notebook::ReadOnly, Meanwhile::CloseDialog,
        readOnly, longVault());
    row("edit refused, main window closed", "edit", Notebook::ReadOnly, Meanwhile::CloseMainWindow,
        readOnly, longVault());
    row("edit of a deleted entry, the entry above deleted", "edit-gone", Notebook::Writable,
        Meanwhile::DeleteFirstEntry, QStringList{TAddLockboxForm::EntryGoneText}, sample::Entry2());
    row("edit fails, the rows shift", "edit", Notebook::WritesFail, Meanwhile::DeleteFirstEntry,
        diskFull, sample::Entry1() + sample::Entry2());
    row("delete refused, main window closed", "delete", Notebook::ReadOnly,
        Meanwhile::CloseMainWindow, readOnly, longVault());
    row("delete with nothing selected, another entry deleted", "delete-none", Notebook::Writable,
        Meanwhile::DeleteLastEntry, QStringList{TMainForm::NothingSelectedText},
        sample::Entry0() + sample::Entry1());
    row("delete fails, the rows shift", "delete", Notebook::WritesFail, Meanwhile::DeleteLastEntry,
        diskFull, sample::Entry0() + sample::Entry1());
    row("rename refused, main window closed", "rename", Notebook::ReadOnly,
        Meanwhile::CloseMainWindow, readOnly, longVault());
    row("rename fails, main window closed", "rename", Notebook::WritesFail,
        Meanwhile::CloseMainWindow, diskFull, all);
    row("rename fails, the rows shift", "rename", Notebook::WritesFail, Meanwhile::DeleteFirstEntry,
        diskFull, sample::Entry1() + sample::Entry2());
}

void TestBoxUp::entryCommands()
{
    QFETCH(QString, command);
    QFETCH(int, notebook);
    QFETCH(int, meanwhile);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, vault);
    Session s;
    TMainForm *form = nullptr;
    if (Notebook(notebook) == Notebook::ReadOnly) {
        form = startReadOnly(s);
        QVERIFY2(form->Entries()->ReadOnly(), "the notebook is read-only");
    } else {
        s.data.writeVault(sample::Vault());
        form = s.start();
    }

    // Made ready as the user would, up to the press that brings the box.
    std::function<void()> press;
    QPointer<TAddLockboxForm> dialog;
    if (command == "add") {
        kit::Trigger(form, "N1");
        dialog = AddLockboxForm.data();
        kit::Type(kit::Find<QLineEdit>(dialog, "WebsiteEdit"), "new");
    } else if (command == "edit" || command == "edit-gone") {
        kit::SelectRows(form, {1});
        kit::Trigger(form, "N6");
        dialog = AddLockboxForm.data();
        kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText("changed");
        if (command == "edit-gone")
            kit::Trigger(form, "N2");
    } else if (command == "delete") {
        kit::SelectRows(form, {0});
        press = [&] { kit::Trigger(s.form, "N2"); };
    } else if (command == "delete-none") {
        kit::SelectRows(form, {});
        press = [&] { kit::Trigger(s.form, "N2"); };
    } else if (command == "rename") {
        kit::SelectRows(form, {1});
        QTest::keyClick(kit::Find<QTreeView>(form, "ListView1"), Qt::Key_F2);
        QLineEdit *editor = captionEditor(form);
        QVERIFY2(editor, "F2 opens the caption for editing");
        editor->selectAll();
        kit::Type(editor, "renamed");
        press = [editor = QPointer<QLineEdit>(editor)] { QTest::keyClick(editor, Qt::Key_Return); };
    }
    if (dialog)
        press = [dialog] { kit::Find<QPushButton>(dialog, "Button1")->click(); };
    QVERIFY2(press, "a command of the table");

    std::optional<FaultInjector> faults;
    if (Notebook(notebook) == Notebook::WritesFail) {
        faults.emplace();
        faults->failAll(fs::FileOp::Write, ENOSPC);
    }
    bool acted = false;
    s.boxes.onShow = [&](const ShownMessage &) {
        if (acted)
            return;
        acted = true;
        if (faults)
            faults->reset();
        switch (Meanwhile(meanwhile)) {
        case Meanwhile::CloseMainWindow:
            closeAndDelete(s.form);
            break;
        case Meanwhile::CloseDialog:
            closeAndDelete(dialog);
            break;
        case Meanwhile::DeleteFirstEntry:
        case Meanwhile::DeleteLastEntry:
            kit::SelectRows(s.form, {Meanwhile(meanwhile) == Meanwhile::DeleteFirstEntry
                                         ? 0
                                         : s.form->Entries()->rowCount() - 1});
            kit::Trigger(s.form, "N2");
            break;
        }
    };
    press();
    QTRY_VERIFY2(acted, "the box came up");
    QTRY_VERIFY(!s.form || !captionEditor(s.form));
    s.boxes.onShow = nullptr;
    faults.reset();

    QCOMPARE(s.boxes.texts(), boxes);
    QCOMPARE(s.data.readVault(), vault);
    if (Meanwhile(meanwhile) == Meanwhile::CloseMainWindow) {
        QVERIFY2(!s.form, "the program ended");
        return;
    }
    const QList<QStringList> entries = kit::EntriesOf(vault);
    QCOMPARE(kit::AllRows(s.form), Notebook(notebook) == Notebook::ReadOnly
                                       ? entries.mid(0, int(vault::BlockRecords))
                                       : entries);
}

// The commands on the settings record: the help window's check box, whose
// failed save waits on the error box, and the login, whose refusal waits on
// its box. Rows: the command, what the user does while the box is up, and
// config.ini afterwards (for the help switch, memory holds the same).
void TestBoxUp::settingsCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QByteArray>("config");

    QTest::newRow("help check box fails, checked again and saved")
        << "help"
        << "check again" << Config(0, "580417");
    QTest::newRow("help check box fails, help window closed") << "help"
                                                              << "close" << Config(1, "580417");
    QTest::newRow("wrong password, the next try typed") << "login"
                                                        << "type" << Config(0, "pw");
    QTest::newRow("wrong password, the right one entered") << "login"
                                                           << "log in" << Config(0, "pw");
}

void TestBoxUp::settingsCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, meanwhile);
    QFETCH(QByteArray, config);
    TempDataDir data;
    MessageRecorder boxes;
    data.writeVault(sample::Vault());
    data.writeConfig(command == "help" ? Config(1, "580417") : Config(0, "pw"));
    QVERIFY(kit::StartProgram());

    std::optional<FaultInjector> faults;
    bool acted = false;
    boxes.onShow = [&](const ShownMessage &) {
        if (acted)
            return;
        acted = true;
        faults.reset();
        if (meanwhile == "check again") {
            QCheckBox *box = kit::Find<QCheckBox>(HelpForm, "CB_NotShow");
            box->click();
            box->click();
        } else if (meanwhile == "close") {
            closeAndDelete(HelpForm);
        } else if (meanwhile == "type") {
            QLineEdit *password = kit::Find<QLineEdit>(LoginForm, "LE_Password");
            password->clear();
            kit::Type(password, "p");
        } else {
            kit::Find<QLineEdit>(LoginForm, "LE_Password")->clear();
            kit::TypePassword("pw");
        }
    };
    if (command == "help") {
        faults.emplace();
        faults->failAll(fs::FileOp::Write, EIO);
        kit::Find<QCheckBox>(HelpForm, "CB_NotShow")->click();
    } else {
        kit::TypePassword("wrong");
    }
    boxes.onShow = nullptr;
    faults.reset();
    QVERIFY2(acted, "the box came up");

    QCOMPARE(data.readConfig(), config);
    if (command == "help") {
        QCOMPARE(ConfigRecord.ShowHelp, quint8(config[0]));
        QCOMPARE(boxes.texts(), QStringList{"I/O error 5."});
    } else if (meanwhile == "type") {
        QCOMPARE(kit::Find<QLineEdit>(LoginForm, "LE_Password")->text(), QStringLiteral("p"));
    } else {
        QTRY_VERIFY2(MainForm && MainForm->isVisible() && !LoginForm,
                     "the password entered meanwhile opens the notebook");
    }
}

QTEST_MAIN(TestBoxUp)
#include "tst_boxup.moc"
