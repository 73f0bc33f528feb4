// Every command that touches a file, with each of its file operations made to
// fail in turn: the program goes on, the error box names the failure, the
// list shows what the vault holds, and no entry but the one being changed is
// touched; undo and redo of a change too, whose putting back of a deleted
// entry moves the later ones back. The commands of a sealed notebook as well,
// whose every change writes the whole sealed file anew: after any failure the
// folder holds that one file, whole, with the old notebook or the new one,
// under the password the program will seal the next change with.
#include "support/FaultInjector.h"
#include "support/MessageRecorder.h"
#include "support/ProgramSession.h"
#include "support/TempDataDir.h"
#include "ui/Unit6.h"

#include "lockbox_config.h"
#include "platform/Cp936.h"
#include "platform/Fonts.h"
#include "store/Sealed.h"
#include "store/Settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

namespace
{

const QByteArray Password = "580417";
const QByteArray NewPassword = "Nw7#pass-Qz9";

enum class Command {
    Startup,
    FirstStart,
    Add,
    Edit,
    Delete,
    Rename,
    HelpCheckBox,
    ChangePassword,
    Shutdown,
    // Undo and redo of a change made before, without faults.
    UndoDelete,
    UndoAdd,
    UndoEdit,
    RedoDelete
};

struct CommandInfo {
    Command command;
    const char *name;
    // Settings byte 0: 1 opens the help window first, 0 the login.
    quint8 showHelp;
    // The entry the command changes, or -1: every entry must stay as it was.
    int changed;
    // Entries in the vault: three, or enough that the load and the delete
    // take more than one block.
    int entries = 3;
    // The notebook is sealed: the entries are in LockboxF.sealed, and the
    // command writes that file whole.
    bool sealed = false;
};

constexpr int MoreThanABlock = int(vault::BlockRecords) + 2;

const CommandInfo commands[] = {
    {Command::Startup, "start-up", 0, -1},
    {Command::Startup, "start-up, more entries than a block", 0, -1, MoreThanABlock},
    {Command::FirstStart, "first start", 1, -1},
    {Command::Add, "add", 0, 3},
    {Command::Edit, "edit", 0, 1},
    {Command::Delete, "delete", 0, 0},
    {Command::Delete, "delete, more entries than a block", 0, 0, MoreThanABlock},
    {Command::Rename, "rename in place", 0, 1},
    {Command::HelpCheckBox, "help check box", 1, -1},
    {Command::ChangePassword, "change password", 0, -1},
    {Command::Shutdown, "shutdown", 0, -1},
    {Command::Add, "sealed add", 0, 3, 3, true},
    {Command::Edit, "sealed edit", 0, 1, 3, true},
    {Command::Delete, "sealed delete", 0, 0, 3, true},
    {Command::Rename, "sealed rename in place", 0, 1, 3, true},
    {Command::ChangePassword, "sealed change password", 0, -1, 3, true},
    {Command::UndoDelete, "undo of delete", 0, 1},
    {Command::UndoDelete, "undo of delete, more entries than a block", 0, 0, MoreThanABlock},
    {Command::UndoAdd, "undo of add", 0, 3},
    {Command::UndoEdit, "undo of edit", 0, 1},
    {Command::RedoDelete, "redo of delete", 0, 0},
    {Command::UndoDelete, "sealed undo of delete", 0, 1, 3, true},
    {Command::UndoAdd, "sealed undo of add", 0, 3, 3, true},
    {Command::UndoEdit, "sealed undo of edit", 0, 1, 3, true},
    {Command::RedoDelete, "sealed redo of delete", 0, 0, 3, true},
};

// The first row of the table for a command: the one on the sample vault.
const CommandInfo &infoOf(Command command)
{
    return *std::find_if(std::begin(commands), std::end(commands),
                         [command](const CommandInfo &c) { return c.command == command; });
}

// The vault a command starts from: entries 0, 1 and 2, then plain ones.
QByteArray vaultOf(const CommandInfo &c)
{
    QByteArray vault = sample::Entry0() + sample::Entry1() + sample::Entry2();
    for (int k = 3; k < c.entries; ++k)
        vault += fixture::Entry("site" + QByteArray::number(k), "https://example.org", "user",
                                "pw" + QByteArray::number(k), "");
    return vault;
}

// The texts the commands store.
const QStringList added{"淘宝", "https://www.taobao.com", "李四", "pw3", "购物"};
const QString editedRemark = QStringLiteral("改过的备注");
const QString renamedWebsite = QStringLiteral("网银");

// The entries of `vault` once command `c` is done.
QList<QStringList> entriesAfter(const CommandInfo &c, const QByteArray &vault)
{
    QList<QStringList> entries = kit::EntriesOf(vault);
    switch (c.command) {
    case Command::UndoDelete:
        entries.insert(c.changed, kit::EntriesOf(vaultOf(c)).at(c.changed));
        break;
    case Command::UndoAdd:
        entries.removeLast();
        break;
    case Command::UndoEdit:
        entries[c.changed] = kit::EntriesOf(vaultOf(c)).at(c.changed);
        break;
    case Command::Add:
        entries << added;
        break;
    case Command::Edit:
        entries[c.changed][TLockboxList::RemarkColumn] = editedRemark;
        break;
    case Command::Delete:
    case Command::RedoDelete:
        entries.removeAt(c.changed);
        break;
    case Command::Rename:
        entries[c.changed][TLockboxList::WebsiteColumn] = renamedWebsite;
        break;
    default:
        break;
    }
    return entries;
}

QString sealedPathOf(const TempDataDir &data)
{
    return data.dataDir() + QLatin1String(sealed::FileName);
}

// Cheap to derive: every row opens and seals several times.
constexpr sealed::KdfParams QuickCost{1, 8192};

// The settings of a sealed notebook: no password in them, only the mark.
QByteArray sealedConfig(quint8 showHelp)
{
    TConfigRecord config;
    config.ShowHelp = showHelp;
    settings::MarkSealed(config);
    return {reinterpret_cast<const char *>(&config), qsizetype(sizeof config)};
}

// The entries the sealed file holds, opened with `password`; none when it
// does not open with it.
std::optional<QByteArray> unsealed(const TempDataDir &data, const QByteArray &password)
{
    if (!QFile::exists(sealedPathOf(data)))
        return std::nullopt;
    const sealed::Opened opened = sealed::Open(sealedPathOf(data), password);
    if (opened.status != sealed::Status::Opened)
        return std::nullopt;
    return opened.payload.view().toByteArray();
}

// Whether the data folder of a sealed notebook holds its two files and
// nothing else: no temporary file left, no entries in the clear.
bool sealedFolderSound(const TempDataDir &data, QString *why)
{
    QStringList files = QDir(data.dataDir()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    *why = QStringLiteral("the data folder holds %1").arg(files.join(QLatin1String(", ")));
    // This computer's lineage file, listed before each change whether or not
    // the change lands, holds no entry.
    files.removeIf(
        [](const QString &name) { return name.startsWith(QLatin1String("LockboxF.lineage-")); });
    return files == QStringList{QStringLiteral("LockboxF.sealed"), QStringLiteral("config.ini")};
}

const char *opName(fs::FileOp op)
{
    switch (op) {
    case fs::FileOp::Open:
        return "open";
    case fs::FileOp::Create:
        return "create";
    case fs::FileOp::Read:
        return "read";
    case fs::FileOp::Write:
        return "write";
    case fs::FileOp::Truncate:
        return "truncate";
    case fs::FileOp::Size:
        return "size";
    case fs::FileOp::Close:
        return "close";
    case fs::FileOp::Flush:
        return "flush";
    case fs::FileOp::Rename:
        return "rename";
    }
    return "?";
}

// What the error box says for an injected errno. EIO keeps its own number:
// it is 5, like the code of a denied access, but must not read as one.
QString expectedMessage(int err)
{
    switch (err) {
    case ENOSPC:
        return QStringLiteral("Disk full.");
    case EACCES:
        return QStringLiteral("File access denied.");
    case EIO:
        return QStringLiteral("I/O error 5.");
    }
    return {};
}

bool startsProgram(const CommandInfo &c)
{
    return c.command == Command::Startup || c.command == Command::FirstStart;
}

QList<QByteArray> recordsOf(const QByteArray &vault)
{
    QList<QByteArray> records;
    for (qsizetype at = 0; at + 165 <= vault.size(); at += 165)
        records << vault.mid(at, 165);
    return records;
}

void fillEdits(TAddLockboxForm *dialog, const QStringList &texts)
{
    const char *edits[] = {"WebsiteEdit", "AddressEdit", "UserEdit", "PasswordEdit", "RemarkEdit"};
    for (int i = 0; i < 5; ++i)
        kit::Find<QLineEdit>(dialog, edits[i])->setText(texts[i]);
}

// A delete of entry `gone` that stopped part way moves no entry out of order
// and loses none: the vault holds every other entry of `before`, in order,
// and at most one record more, which is either the deleted entry still in
// its place (nothing had moved yet) or a second copy of the entry beside it
// (a move or the final cut did not happen).
bool deleteLeftEntriesInOrder(const QList<QByteArray> &before, int gone,
                              const QList<QByteArray> &after)
{
    QList<QByteArray> expected = before;
    expected.removeAt(gone);
    if (after == expected)
        return true;
    if (after.size() != expected.size() + 1)
        return false;
    for (int j = 0; j < after.size(); ++j) {
        QList<QByteArray> rest = after;
        rest.removeAt(j);
        if (rest != expected)
            continue;
        const bool stillInPlace = j == gone && after[j] == before[gone];
        const bool duplicate = (j > 0 && after[j] == after[j - 1]) ||
                               (j + 1 < after.size() && after[j] == after[j + 1]);
        if (stillInPlace || duplicate)
            return true;
    }
    return false;
}

// An insert of `record` at `at` that stopped part way moves no entry out of
// order and loses none: the vault holds every entry of `before`, in order,
// and at most one record more, which is either the inserted one in its place
// (it is done) or a second copy of the entry beside it (moving the later
// entries back stopped, or the gap was not written).
bool insertLeftEntriesInOrder(const QList<QByteArray> &before, int at, const QByteArray &record,
                              const QList<QByteArray> &after)
{
    QList<QByteArray> inserted = before;
    inserted.insert(at, record);
    if (after == before || after == inserted)
        return true;
    if (after.size() != before.size() + 1)
        return false;
    for (int j = 0; j < after.size(); ++j) {
        QList<QByteArray> rest = after;
        rest.removeAt(j);
        const bool duplicate = (j > 0 && after[j] == after[j - 1]) ||
                               (j + 1 < after.size() && after[j] == after[j + 1]);
        if (rest == before && duplicate)
            return true;
    }
    return false;
}

// Whether every entry but the one the command changes is byte for byte as
// before, and the changed one is either as before or as the command meant.
bool othersUnchanged(const CommandInfo &c, const QByteArray &beforeVault,
                     const QByteArray &afterVault, QString *why)
{
    const QList<QByteArray> before = recordsOf(beforeVault);
    const QList<QByteArray> after = recordsOf(afterVault);
    switch (c.command) {
    case Command::Delete:
    case Command::RedoDelete:
        *why = QStringLiteral("a deleted-part-way vault must hold the other entries in order");
        return deleteLeftEntriesInOrder(before, c.changed, after);
    case Command::UndoAdd:
        *why = QStringLiteral("undoing the add may take the last entry away, nothing else");
        return deleteLeftEntriesInOrder(before, int(before.size()) - 1, after);
    case Command::UndoDelete:
        *why = QStringLiteral("an inserted-part-way vault must hold every entry in order");
        return insertLeftEntriesInOrder(before, c.changed, recordsOf(vaultOf(c)).at(c.changed),
                                        after);
    case Command::Add:
        *why = QStringLiteral("old entries must stay; at most the new one is appended");
        return after.mid(0, before.size()) == before &&
               (after.size() == before.size() || (after.size() == before.size() + 1 &&
                                                  kit::EntriesOf(after.last()).value(0) == added));
    case Command::Edit:
    case Command::Rename:
    case Command::UndoEdit: {
        *why = QStringLiteral("only entry %1 may differ").arg(c.changed);
        if (after.size() != before.size())
            return false;
        for (int k = 0; k < after.size(); ++k)
            if (k != c.changed && after[k] != before[k])
                return false;
        return true;
    }
    default:
        *why = QStringLiteral("the vault must not change");
        return afterVault == beforeVault;
    }
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void cleanup() { QVERIFY2(kit::EndProgram(), "the program's windows did not close"); }

    void failingFileOperation_data();
    void failingFileOperation();
    void readOnlyAfterFailedLoad_data();
    void readOnlyAfterFailedLoad();

private:
    // Brings the program to the point where `c` runs and returns the action
    // that runs it. Everything before the action is left unfaulted.
    std::function<void()> prepare(const CommandInfo &c, const TempDataDir &data);
    // Runs `c` once without faults; the file operations it performs.
    QList<fs::FileOp> countOps(const CommandInfo &c);
};

std::function<void()> TestFaults::prepare(const CommandInfo &c, const TempDataDir &data)
{
    if (c.sealed) {
        data.writeConfig(sealedConfig(c.showHelp));
        sealed::Seal(sealedPathOf(data), sealed::NewKey(Password, QuickCost), vaultOf(c));
    } else if (c.command != Command::FirstStart) {
        data.writeConfig(fixture::Config(c.showHelp, Password));
        data.writeVault(vaultOf(c));
    }
    if (c.command == Command::Startup || c.command == Command::FirstStart)
        return [] { kit::StartProgram(); };

    if (!kit::StartProgram())
        return {};
    if (c.command == Command::HelpCheckBox) {
        if (!HelpForm)
            return {};
        return [] { kit::Find<QCheckBox>(HelpForm, "CB_NotShow")->click(); };
    }
    kit::TypePassword(QString::fromLatin1(Password));
    if (!QTest::qWaitFor([] { return MainForm && MainForm->isVisible(); }))
        return {};
    TMainForm *form = MainForm;
    switch (c.command) {
    case Command::Add:
        kit::Trigger(form, "N1");
        fillEdits(AddLockboxForm, added);
        return [] { kit::Find<QPushButton>(AddLockboxForm, "Button1")->click(); };
    case Command::Edit:
        kit::SelectRows(form, {c.changed});
        kit::Trigger(form, "N6");
        kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit")->setText(editedRemark);
        return [] { kit::Find<QPushButton>(AddLockboxForm, "Button1")->click(); };
    case Command::Delete:
        kit::SelectRows(form, {c.changed});
        return [form] { kit::Trigger(form, "N2"); };
    case Command::Rename: {
        // The caption is edited in place in the focused list of the active window.
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form))
            return {};
        kit::Find<QTreeView>(form, "ListView1")->setFocus();
        if (!QTest::qWaitFor([form] {
                return QApplication::focusWidget() == kit::Find<QTreeView>(form, "ListView1");
            }))
            return {};
        kit::SelectRows(form, {c.changed});
        QTest::keyClick(kit::Find<QTreeView>(form, "ListView1"), Qt::Key_F2);
        auto *editor =
            kit::Find<QTreeView>(form, "ListView1")->viewport()->findChild<QLineEdit *>();
        if (!editor)
            return {};
        editor->selectAll();
        QInputMethodEvent typed;
        typed.setCommitString(renamedWebsite);
        QCoreApplication::sendEvent(editor, &typed);
        // Enter commits the caption once the editor has seen the key, from the
        // event loop: the command has run when the editor is gone.
        return [editor = QPointer<QLineEdit>(editor)] {
            QTest::keyClick(editor, Qt::Key_Return);
            if (!QTest::qWaitFor([&editor] { return editor.isNull() || !editor->isVisible(); }))
                qWarning("the caption editor stayed open");
            // Its boxes come once the view has finished the commit.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        };
    }
    case Command::ChangePassword:
        kit::Trigger(form, "N3");
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")
            ->setText(QString::fromLatin1(NewPassword));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")
            ->setText(QString::fromLatin1(NewPassword));
        return [] { kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click(); };
    case Command::Shutdown:
        return [form] { form->close(); };
    case Command::UndoDelete:
    case Command::RedoDelete:
        kit::SelectRows(form, {c.changed});
        kit::Trigger(form, "N2");
        if (c.command == Command::UndoDelete)
            return [form] { kit::Trigger(form, "UndoAction"); };
        kit::Trigger(form, "UndoAction");
        return [form] { kit::Trigger(form, "RedoAction"); };
    case Command::UndoAdd:
        kit::Trigger(form, "N1");
        fillEdits(AddLockboxForm, added);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
        return [form] { kit::Trigger(form, "UndoAction"); };
    case Command::UndoEdit:
        kit::SelectRows(form, {c.changed});
        kit::Trigger(form, "N6");
        kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit")->setText(editedRemark);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
        return [form] { kit::Trigger(form, "UndoAction"); };
    default:
        return {};
    }
}

QList<fs::FileOp> TestFaults::countOps(const CommandInfo &c)
{
    TempDataDir data;
    MessageRecorder boxes;
    const std::function<void()> act = prepare(c, data);
    if (!act)
        return {};
    FaultInjector counter;
    act();
    const QList<fs::FileOp> ops = counter.ops();
    kit::EndProgram();
    return boxes.shown.isEmpty() ? ops : QList<fs::FileOp>{};
}

void TestFaults::failingFileOperation_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("err");
    // Start-up only: how many entries were read into the list before op n,
    // a block for every read.
    QTest::addColumn<int>("loaded");
    // Start-up only: whether op n is part of reading the vault, which then
    // leaves the notebook read-only.
    QTest::addColumn<bool>("inLoad");
    // Start-up only: the file whose opening op n is: 0 none, 1 the
    // settings, 2 the vault.
    QTest::addColumn<int>("opening");
    // Sealed only: whether op n comes after the rename, so that the sealed
    // file already holds the new notebook.
    QTest::addColumn<bool>("replaced");

    const std::pair<int, const char *> errnos[] = {
        {ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EACCES, "EACCES"}};
    for (int i = 0; i < int(std::size(commands)); ++i) {
        const CommandInfo &c = commands[i];
        const QList<fs::FileOp> ops = countOps(c);
        QVERIFY2(!ops.isEmpty(), qPrintable(QStringLiteral("%1 did not run cleanly without faults")
                                                .arg(QLatin1String(c.name))));
        const qsizetype sizeAt = ops.indexOf(fs::FileOp::Size);
        const qsizetype renameAt = ops.indexOf(fs::FileOp::Rename);
        QVERIFY2(
            !c.sealed || renameAt >= 0,
            qPrintable(QStringLiteral("%1 renamed no file into place").arg(QLatin1String(c.name))));
        for (int n = 1; n <= ops.size(); ++n) {
            int reads = 0;
            for (qsizetype k = sizeAt + 1; sizeAt >= 0 && k < n - 1; ++k)
                reads += ops[k] == fs::FileOp::Read;
            const int loaded = std::min(reads * int(vault::BlockRecords), c.entries);
            const bool inLoad = startsProgram(c) && sizeAt >= 0 && n - 1 >= sizeAt &&
                                (ops[n - 1] == fs::FileOp::Size || ops[n - 1] == fs::FileOp::Read);
            const auto opens = [&](qsizetype k) {
                return ops[k] == fs::FileOp::Open || ops[k] == fs::FileOp::Create;
            };
            int opening = 0;
            if (startsProgram(c) && opens(n - 1))
                for (qsizetype k = 0; k < n; ++k)
                    opening += opens(k);
            const bool replaced = c.sealed && n - 1 > renameAt;
            for (const auto &[err, errName] : errnos)
                QTest::addRow("%s/op %d %s/%s", c.name, n, opName(ops[n - 1]), errName)
                    << i << n << err << loaded << inLoad << opening << replaced;
        }
    }
}

void TestFaults::failingFileOperation()
{
    QFETCH(int, command);
    QFETCH(int, n);
    QFETCH(int, err);
    QFETCH(int, loaded);
    QFETCH(bool, inLoad);
    QFETCH(int, opening);
    QFETCH(bool, replaced);
    const CommandInfo &c = commands[command];
    const bool startup = startsProgram(c);

    TempDataDir data;
    MessageRecorder boxes;
    const std::function<void()> act = prepare(c, data);
    QVERIFY2(act, "the program did not reach the command");
    // As the command finds it: the change an undo or redo acts on is made.
    const QByteArray vaultBefore =
        c.sealed ? unsealed(data, Password).value_or(QByteArray()) : data.readVault();
    const QByteArray configBefore = data.readConfig();
    QWidget *const commandWindow =
        c.command == Command::Add || c.command == Command::Edit
            ? static_cast<QWidget *>(AddLockboxForm)
        : c.command == Command::ChangePassword ? static_cast<QWidget *>(ChangePasswordForm)
        : c.command == Command::HelpCheckBox   ? static_cast<QWidget *>(HelpForm)
                                               : nullptr;
    const QPointer<QWidget> dialog(commandWindow);
    {
        FaultInjector faults;
        faults.failNth(n, err);
        act();
    }

    // An existing file the user may not write opens for reading: the
    // settings as ever, the vault read-only with a notice that says so.
    const bool writeProtected = c.command == Command::Startup && opening > 0 && err == EACCES;
    if (writeProtected) {
        const QStringList notice{TLockboxList::WriteProtectedText(data.vaultPath())};
        QCOMPARE(boxes.texts(), opening == 2 ? notice : QStringList());
        QVERIFY2(ConfigRecordSound, "read-only settings still check the password");
        QCOMPARE(MainForm->Entries()->ReadOnly(), opening == 2);
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(vaultBefore));
        QCOMPARE(data.readVault(), vaultBefore);
        QCOMPARE(data.readConfig(), configBefore);
        return;
    }

    // After the error box, start-up says what the failure leaves: a list
    // that cannot be changed, or settings that cannot check a password.
    QStringList expected{expectedMessage(err)};
    if (inLoad)
        expected << TLockboxList::ReadOnlyText;
    else if (startup && !ConfigRecordSound)
        expected << (c.command == Command::FirstStart
                         ? settings::NotCreatedText(data.configPath())
                         : settings::UnreadableText(data.configPath()));
    else if (opening == 2)
        expected << TLockboxList::NotOpenedText(data.vaultPath());
    QCOMPARE(boxes.texts(), expected);
    QCOMPARE(boxes.shown[0].icon, MessageIcon::Error);
    boxes.clear();

    if (c.command == Command::Shutdown) {
        QTRY_VERIFY2(MainForm.isNull(), "a failing close kept the program from ending");
        QVERIFY2(!ConfigFile.IsOpen() && !LockboxFile.IsOpen(), "a data file was left open");
        QCOMPARE(data.readVault(), vaultBefore);
        QCOMPARE(data.readConfig(), configBefore);
        return;
    }

    QVERIFY2(MainForm, "the main window is gone");
    // A sealed file opens with the new password once a change of password
    // has put it in place, and with the old one otherwise; never with both.
    const QByteArray password =
        replaced && c.command == Command::ChangePassword ? NewPassword : Password;
    // What the notebook holds: the vault, or the sealed file opened with the
    // password that must open it.
    const auto holds = [&]() -> std::optional<QByteArray> {
        return c.sealed ? unsealed(data, password) : data.readVault();
    };
    if (c.sealed) {
        QString folder;
        QVERIFY2(sealedFolderSound(data, &folder), qPrintable(folder));
    }
    QVERIFY2(holds(), "the sealed notebook does not open with its password");
    const QByteArray vaultAfter = *holds();
    if (c.sealed) {
        // Never a mix: the whole old notebook, or the whole new one.
        if (replaced)
            QCOMPARE(kit::EntriesOf(vaultAfter), entriesAfter(c, vaultBefore));
        else
            QCOMPARE(vaultAfter, vaultBefore);
        if (c.command == Command::ChangePassword)
            QVERIFY2(!unsealed(data, replaced ? Password : NewPassword),
                     "the sealed file opens with the other password too");
    }

    if (startup) {
        QVERIFY2(HelpForm || LoginForm, "the start-up gate opened no window");
        // The rows read before the failure stay; nothing else is shown.
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(vaultAfter).mid(0, loaded));
        QVERIFY2(kit::EndProgram(), "the program did not end");
        QVERIFY2(kit::StartProgram(), "a later start opened no window");
        if (c.command == Command::Startup) {
            // Start-up reads; it never writes a file that was already there.
            QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
            QCOMPARE(data.readVault(), vaultBefore);
            QCOMPARE(data.readConfig(), configBefore);
        } else {
            // Whatever step failed, the next start finds sound files: the
            // settings record of a first start and an empty vault.
            QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
            QCOMPARE(data.readConfig(), fixture::Config(1, LOCKBOX_INITIAL_PASSWORD));
            QCOMPARE(data.readVault(), QByteArray());
        }
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(data.readVault()));
        return;
    }

    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(vaultAfter));
    QString why;
    QVERIFY2(othersUnchanged(c, vaultBefore, vaultAfter, &why), qPrintable(why));
    // A failed save leaves the settings record as it was, also when only
    // its flush failed: the old record is written back, as memory keeps it.
    QCOMPARE(data.readConfig(), configBefore);
    if (dialog.data() != commandWindow)
        QFAIL("the window that ran the command was closed");

    // The program goes on: the next command works on the vault as it is now.
    if (c.command == Command::HelpCheckBox) {
        kit::Find<QPushButton>(HelpForm, "Bt_CloseHelp")->click();
        QVERIFY2(LoginForm, "closing the help window opened no login window");
    } else {
        kit::Trigger(MainForm, "N1");
        fillEdits(AddLockboxForm, added);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
        if (c.sealed) {
            QString folder;
            QVERIFY2(sealedFolderSound(data, &folder), qPrintable(folder));
        }
        QVERIFY2(holds(), "the next change sealed the notebook under another password");
        const QByteArray vaultNext = *holds();
        QCOMPARE(vaultNext.left(vaultAfter.size()), vaultAfter);
        QCOMPARE(kit::EntriesOf(vaultNext).size(), kit::EntriesOf(vaultAfter).size() + 1);
        QCOMPARE(kit::EntriesOf(vaultNext).last(), added);
        QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(vaultNext));
    }
}

// Once the vault could not be read to its end, row k is no longer entry k:
// every command that would write refuses with the notice and the file stays
// byte for byte as it is; the change of master password too, for nothing is
// written from a list that may not be changed. A re-read that fails after a
// failed change leaves the rows as the user saw them, and its notice names
// the file.
void TestFaults::readOnlyAfterFailedLoad_data()
{
    QTest::addColumn<bool>("atStartup");
    QTest::addColumn<int>("command");
    const Command tried[] = {Command::Add, Command::Edit, Command::Delete, Command::Rename,
                             Command::ChangePassword};
    for (bool atStartup : {true, false})
        for (Command command : tried)
            QTest::addRow("%s/%s", atStartup ? "start-up" : "re-read after a failed add",
                          infoOf(command).name)
                << atStartup << int(command);
}

void TestFaults::readOnlyAfterFailedLoad()
{
    QFETCH(bool, atStartup);
    QFETCH(int, command);
    const Command c = Command(command);
    // The vault is read in two blocks; the second fails, so that only the
    // entries of the first reach the list.
    const CommandInfo &startup = commands[1];
    QVERIFY(startup.command == Command::Startup && startup.entries > vault::BlockRecords);
    // Counted first: the count runs the program with boxes of its own.
    const QList<fs::FileOp> startupOps = countOps(startup);
    TempDataDir data;
    MessageRecorder boxes;
    const QByteArray vault = vaultOf(startup);
    const QList<QStringList> firstBlock =
        kit::EntriesOf(vault.left(vault::BlockRecords * vault::RecordSize));
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault(vault);

    if (atStartup) {
        const QList<fs::FileOp> &ops = startupOps;
        const qsizetype secondRead =
            ops.indexOf(fs::FileOp::Read, ops.indexOf(fs::FileOp::Size) + 2);
        QVERIFY2(secondRead > 0, "start-up reads the vault in two blocks");
        FaultInjector faults;
        faults.failNth(int(secondRead) + 1, EIO);
        QVERIFY(kit::StartProgram());
    } else {
        QVERIFY(kit::StartProgram());
    }
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TMainForm *form = MainForm;
    if (!atStartup) {
        kit::Trigger(form, "N1");
        fillEdits(AddLockboxForm, added);
        FaultInjector faults;
        // The append's write fails; then the second read of the re-read.
        faults.failNth(2, ENOSPC);
        faults.failNth(5, EIO);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
    }
    const QString notice =
        atStartup ? TLockboxList::ReadOnlyText : TLockboxList::ReReadFailedText(data.vaultPath());
    const QStringList failure{atStartup ? expectedMessage(EIO) : expectedMessage(ENOSPC), notice};
    QCOMPARE(boxes.texts(), failure);
    QVERIFY2(form->Entries()->ReadOnly(), "the list turned read-only");
    const QList<QStringList> shown = atStartup ? firstBlock : kit::EntriesOf(vault);
    QCOMPARE(kit::AllRows(form), shown);
    QCOMPARE(data.readVault(), vault);
    boxes.clear();

    switch (c) {
    case Command::Add:
        kit::Trigger(form, "N1");
        fillEdits(AddLockboxForm, added);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        break;
    case Command::Edit:
        kit::SelectRows(form, {0});
        kit::Trigger(form, "N6");
        kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit")->setText(editedRemark);
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        break;
    case Command::Delete:
        kit::SelectRows(form, {0});
        kit::Trigger(form, "N2");
        break;
    case Command::Rename:
        // What the caption editor hands over when Enter accepts it.
        QVERIFY2(
            !form->Entries()->setData(form->Entries()->index(0, 0), renamedWebsite, Qt::EditRole),
            "the caption is refused");
        // The notice comes once the view has finished the commit.
        QTRY_VERIFY(!boxes.shown.isEmpty());
        break;
    case Command::ChangePassword:
        kit::Trigger(form, "N3");
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("newpass"));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("newpass"));
        kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
        QCOMPARE(data.readConfig(), fixture::Config(0, Password));
        break;
    default:
        QFAIL("not a vault command");
    }
    QCOMPARE(boxes.texts(), QStringList{notice});
    QCOMPARE(boxes.shown[0].icon, MessageIcon::Warning);
    QCOMPARE(data.readVault(), vault);
    QCOMPARE(kit::AllRows(form), shown);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
