// The data folder changed under the open window program, as a sync tool, a
// restore or another computer changes it: files renamed over the notebook's,
// conflict copies beside it, a master password changed elsewhere, and
// re-reads that fail. Legacy and sealed.
#include "support/OtherComputer.h"
#include "support/ProgramSession.h"

#include "notebook/Lineage.h"
#include "notebook/Merge.h"
#include "platform/FileServices.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "ui/NotebookLock.h"
#include "ui/SealForm.h"
#include "ui/WindowGate.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace
{
const QByteArray Password = "pw-outside";

sealed::KdfParams quick()
{
    return {1, 8192};
}

QByteArray entry(const char *website, const char *remark = "")
{
    return fixture::Entry(website, "https://example.org", "user", "pw", remark);
}

const QByteArray E0 = entry("alpha");
const QByteArray E1 = entry("bravo");
const QByteArray E2 = entry("charlie");
// What the other computer added.
const QByteArray X = entry("xray");

enum class Form { Legacy, Sealed };

// The entries of the notebook in the folder now, of either form.
QByteArray onDisk(const TempDataDir &data, Form form)
{
    if (form == Form::Legacy)
        return data.readVault();
    sealed::Opened opened = sealed::Open(data.sealedPath(), Password);
    if (opened.status != sealed::Status::Opened)
        return "unopenable";
    return QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                      qsizetype(opened.payload.size()));
}

QByteArray sealedEntries(const TempDataDir &data, const QByteArray &password)
{
    sealed::Opened opened = sealed::Open(data.sealedPath(), password);
    if (opened.status != sealed::Status::Opened)
        return "unopenable";
    return QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                      qsizetype(opened.payload.size()));
}

// Another computer's version of the notebook, made on top of what the
// folder holds, put in place by a sync tool after its lineage file.
void putTheirs(const TempDataDir &data, Form form, const QByteArray &vault)
{
    if (form == Form::Legacy)
        othercomputer::PutVault(data, vault);
    else
        othercomputer::PutSealed(data, Password, vault);
}

// Starts the program on `vault` in the given form and logs in.
// Puts a notebook of `vault` in the data folder in `form`; returns its
// settings.
QByteArray prepare(TempDataDir &data, Form form, const QByteArray &vault)
{
    if (form == Form::Legacy) {
        data.writeVault(vault);
        return fixture::Config(0, Password);
    }
    TConfigRecord config;
    settings::MarkSealed(config);
    const QByteArray marked(reinterpret_cast<const char *>(&config), qsizetype(sizeof config));
    data.writeConfig(marked);
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), vault);
    return marked;
}

bool start(TempDataDir &data, Form form, const QByteArray &vault)
{
    return kit::StartAndLogIn(data, prepare(data, form, vault), QString::fromLatin1(Password));
}

// A notebook of `count` entries, and the same with the remark of every
// other one changed, `kept` excepted: changes in more places than a list
// would be told one by one.
QByteArray manyEntries(int count)
{
    QByteArray vault;
    for (int k = 0; k < count; ++k)
        vault += entry(QByteArray("site") + QByteArray::number(k).rightJustified(3, '0'));
    return vault;
}

QByteArray changedInPlaces(int count, int kept)
{
    QByteArray vault;
    for (int k = 0; k < count; ++k) {
        const QByteArray site = QByteArray("site") + QByteArray::number(k).rightJustified(3, '0');
        vault += entry(site, k % 2 == 0 && k != kept ? "theirs" : "");
    }
    return vault;
}

// Opens row `row`'s caption for editing in place, as F2 in the focused list
// does, and types over it.
QLineEdit *renameRow(int row, const QString &typed)
{
    MainForm->activateWindow();
    if (!QTest::qWaitForWindowActive(MainForm))
        return nullptr;
    kit::ListOf(MainForm)->setFocus();
    kit::SelectRows(MainForm, {row});
    QTest::keyClick(kit::ListOf(MainForm), Qt::Key_F2);
    auto *editor = kit::ListOf(MainForm)->viewport()->findChild<QLineEdit *>();
    if (!editor)
        return nullptr;
    editor->selectAll();
    kit::Type(editor, typed);
    return editor;
}

TAddLockboxForm *openEditor(int row)
{
    kit::SelectRows(MainForm, {row});
    kit::Trigger(MainForm, "N6");
    return AddLockboxForm.data();
}

void addForms()
{
    QTest::addColumn<Form>("form");
}
} // namespace

Q_DECLARE_METATYPE(Form)

class TestOutside : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        fonts::InstallSubstitutions();
        notebook::Session::SetSealingCost(quick);
        TNotebookLock::SetIdleLimit(std::chrono::milliseconds(0));
    }
    void cleanup()
    {
        fs::SetFaultHook({});
        QVERIFY2(kit::EndProgram(), "the program's windows did not close");
    }

    void changeMergedIntoReplacedFile_data();
    void changeMergedIntoReplacedFile();
    void outsideChangeShownWithSelectionKept_data();
    void outsideChangeShownWithSelectionKept();
    void outsideChangeWhileTheLoginShows_data();
    void outsideChangeWhileTheLoginShows();
    void editDialogAsksWhenItsEntryChanged_data();
    void editDialogAsksWhenItsEntryChanged();
    void deleteOfEntryChangedOutsideIsRefused();
    void failedReReadKeepsRowsAndRefusesEveryChange_data();
    void failedReReadKeepsRowsAndRefusesEveryChange();
    void writeProtectedSealedFileOpensReadOnly();
    void conflictCopyMerged_data();
    void conflictCopyMerged();
    void copyThatCannotBeMergedIsNamedOnce();
    void masterPasswordChangedElsewhere();
    void sealedAgainUnderAnotherPassword();
    void failedDeleteLeavesNoNeighbourSelected_data();
    void failedDeleteLeavesNoNeighbourSelected();
    void scatteredChangesKeepWhatHoldsAnEntry_data();
    void scatteredChangesKeepWhatHoldsAnEntry();
    void entryArrivedWhileLockedKeepsWhatHoldsAnEntry_data();
    void entryArrivedWhileLockedKeepsWhatHoldsAnEntry();
    void fileReplacedWhileTheKeyIsDerivedIsMerged();
    void dialogOfAnEntryChangedWhileLockedAsks();
};

// A change made after another computer's copy was renamed over the file
// lands in that copy, merged, and the user is told: never into the file
// that lost its name.
void TestOutside::changeMergedIntoReplacedFile_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("expected");
    for (Form form : {Form::Legacy, Form::Sealed}) {
        const char *f = form == Form::Legacy ? "legacy" : "sealed";
        QTest::addRow("%s delete", f) << form << "delete" << E1 + E2 + X;
        QTest::addRow("%s add", f) << form << "add" << E0 + E1 + E2 + X + entry("yankee");
        QTest::addRow("%s edit", f) << form << "edit" << E0 + entry("bravo", "mine") + E2 + X;
        QTest::addRow("%s rename", f) << form << "rename" << E0 + entry("renamed") + E2 + X;
    }
}

void TestOutside::changeMergedIntoReplacedFile()
{
    QFETCH(Form, form);
    QFETCH(QString, command);
    QFETCH(QByteArray, expected);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, form, E0 + E1 + E2));
    // Before the window has had a chance to notice: the change itself must.
    putTheirs(data, form, E0 + E1 + E2 + X);
    if (command == "delete") {
        kit::SelectRows(MainForm, {0});
        kit::Trigger(MainForm, "N2");
    } else if (command == "add") {
        kit::Trigger(MainForm, "N1");
        kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->setText(QStringLiteral("yankee"));
        kit::Find<QLineEdit>(AddLockboxForm, "AddressEdit")->setText("https://example.org");
        kit::Find<QLineEdit>(AddLockboxForm, "UserEdit")->setText("user");
        kit::Find<QLineEdit>(AddLockboxForm, "PasswordEdit")->setText("pw");
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
    } else if (command == "edit") {
        TAddLockboxForm *dialog = openEditor(1);
        kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("mine"));
        kit::Find<QPushButton>(dialog, "Button1")->click();
    } else {
        MainForm->Entries()->setData(MainForm->Entries()->index(1, 0), QStringLiteral("renamed"),
                                     Qt::EditRole);
    }
    QTRY_VERIFY2(!boxes.shown.isEmpty(), "the merge is told");
    QCOMPARE(onDisk(data, form), expected);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(expected));
    QVERIFY2(boxes.texts().join('|').startsWith(
                 QStringLiteral("密码箱文件已被其他程序或另一台电脑修改，已合并")),
             qPrintable(boxes.texts().join('|')));
}

// With nothing open, what another computer wrote shows within a second, and
// the selection stays on the same entry.
void TestOutside::outsideChangeShownWithSelectionKept_data()
{
    addForms();
    QTest::newRow("legacy") << Form::Legacy;
    QTest::newRow("sealed") << Form::Sealed;
}

void TestOutside::outsideChangeShownWithSelectionKept()
{
    QFETCH(Form, form);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, form, E0 + E1 + E2));
    kit::SelectRows(MainForm, {2});
    putTheirs(data, form, X + E0 + E2);
    QTRY_COMPARE_WITH_TIMEOUT(kit::AllRows(MainForm), kit::EntriesOf(X + E0 + E2), 1000);
    const QModelIndexList selected = kit::ListOf(MainForm)->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), QStringLiteral("charlie"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    // And the next change goes into the file now in place.
    kit::Trigger(MainForm, "N2");
    QCOMPARE(onDisk(data, form), X + E0);
}

void TestOutside::outsideChangeWhileTheLoginShows_data()
{
    addForms();
    QTest::newRow("legacy") << Form::Legacy;
    QTest::newRow("sealed") << Form::Sealed;
}

// A sync tool puts the other computer's copy in place while the login
// window shows, before the list was ever made: it waits for the login, and
// the list then shows that copy.
void TestOutside::outsideChangeWhileTheLoginShows()
{
    QFETCH(Form, form);
    TempDataDir data;
    MessageRecorder boxes;
    data.writeConfig(prepare(data, form, E0 + E1));
    QVERIFY(kit::StartProgramReadingBehind());
    putTheirs(data, form, E0 + E1 + X);
    // The folder's settle, and a retry.
    QTest::qWait(700);
    QVERIFY2(LoginForm && MainForm && !MainForm->isVisible(), "the login window is gone");
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1 + X), 1000);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// An entry dialog whose entry another computer changed asks before it saves
// anything; 否 saves nothing, 是 saves the dialog's texts as a new entry.
void TestOutside::editDialogAsksWhenItsEntryChanged_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray theirs = E0 + entry("bravo", "theirs") + E2;
    QTest::newRow("legacy no") << Form::Legacy << false << theirs;
    QTest::newRow("legacy yes") << Form::Legacy << true << theirs + entry("bravo", "mine");
    QTest::newRow("sealed no") << Form::Sealed << false << theirs;
    QTest::newRow("sealed yes") << Form::Sealed << true << theirs + entry("bravo", "mine");
}

void TestOutside::editDialogAsksWhenItsEntryChanged()
{
    QFETCH(Form, form);
    QFETCH(bool, answer);
    QFETCH(QByteArray, expected);
    TempDataDir data;
    MessageRecorder boxes;
    boxes.answer = answer;
    QVERIFY(start(data, form, E0 + E1 + E2));
    TAddLockboxForm *dialog = openEditor(1);
    putTheirs(data, form, E0 + entry("bravo", "theirs") + E2);
    // While the dialog is open the rows wait.
    QTest::qWait(400);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1 + E2));
    kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("mine"));
    kit::Find<QPushButton>(dialog, "Button1")->click();
    QCOMPARE(boxes.texts(), QStringList{TAddLockboxForm::EntryChangedQuestion});
    QCOMPARE(onDisk(data, form), expected);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(expected));
}

// Delete on an entry another computer changed meanwhile takes nothing away.
void TestOutside::deleteOfEntryChangedOutsideIsRefused()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, Form::Legacy, E0 + E1 + E2));
    kit::SelectRows(MainForm, {1});
    const QByteArray theirs = E0 + entry("bravo", "theirs") + E2;
    putTheirs(data, Form::Legacy, theirs);
    // The command acts on the row the user chose, read before the file.
    Guarded([] { MainForm->Entries()->Remove(1); });
    QCOMPARE(boxes.texts(), QStringList{TLockboxList::EntryChangedText});
    QCOMPARE(data.readVault(), theirs);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(theirs));
}

// A change that fails and whose re-read fails too leaves the rows as the
// user saw them and the list read-only: nothing written by any command that
// follows, 取消加密保存 and 修改密码 included.
void TestOutside::failedReReadKeepsRowsAndRefusesEveryChange_data()
{
    addForms();
    QTest::newRow("legacy") << Form::Legacy;
    QTest::newRow("sealed") << Form::Sealed;
}

void TestOutside::failedReReadKeepsRowsAndRefusesEveryChange()
{
    QFETCH(Form, form);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, form, E0 + E1 + E2));
    const QByteArray before = onDisk(data, form);
    const QString path = form == Form::Legacy ? data.vaultPath() : data.sealedPath();
    const QByteArray fileBefore = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The disk fails from here on: the write, then every read.
    fs::SetFaultHook([](fs::FileOp op) { return op == fs::FileOp::Close ? 0 : EIO; });
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    fs::SetFaultHook({});
    QVERIFY2(MainForm->Entries()->ReadOnly(), qPrintable(boxes.texts().join('|')));
    QVERIFY2(boxes.texts().join('|').contains(path), "the notice names the file");
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1 + E2));

    boxes.clear();
    kit::Trigger(MainForm, "N1");
    kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->setText(QStringLiteral("new"));
    kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
    AddLockboxForm->close();
    kit::Trigger(MainForm, "N3");
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("other"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("other"));
    kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    if (form == Form::Sealed) {
        QVERIFY(WindowGate);
        QVERIFY(!WindowGate->Unseal(Password));
    }
    QCOMPARE(boxes.shown.size(), form == Form::Sealed ? 3 : 2);
    for (const ShownMessage &m : boxes.shown)
        QCOMPARE(m.text, MainForm->Entries()->ReadOnlyNotice());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), fileBefore);
    QCOMPARE(onDisk(data, form), before);
    if (form == Form::Legacy)
        QCOMPARE(data.readConfig(), fixture::Config(0, Password));
}

// A sealed file its owner made read-only opens read-only, like a
// write-protected LockboxF.qxe: the next change's rename would replace it.
void TestOutside::writeProtectedSealedFileOpensReadOnly()
{
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord config;
    settings::MarkSealed(config);
    const QByteArray marked(reinterpret_cast<const char *>(&config), qsizetype(sizeof config));
    data.writeConfig(marked);
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), E0 + E1);
    QVERIFY(::chmod(QFile::encodeName(data.sealedPath()).constData(), 0400) == 0);
    QVERIFY(kit::StartAndLogIn(data, marked, QString::fromLatin1(Password)));
    QCOMPARE(boxes.texts(), QStringList{TLockboxList::WriteProtectedText(data.sealedPath())});
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1));
    boxes.clear();
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    QCOMPARE(boxes.texts(), QStringList{TLockboxList::WriteProtectedText(data.sealedPath())});
    QCOMPARE(onDisk(data, Form::Sealed), E0 + E1);
    struct stat st {
    };
    QVERIFY(::stat(QFile::encodeName(data.sealedPath()).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0400);
}

// A sync tool's conflict copy is offered for merging. One that appears while
// the notebook is open merges three-way: what was deleted here stays
// deleted. One found at the login merges two-way: nothing of it is lost.
void TestOutside::conflictCopyMerged_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<QByteArray>("expected");
    for (Form form : {Form::Legacy, Form::Sealed}) {
        const char *f = form == Form::Legacy ? "legacy" : "sealed";
        QTest::addRow("%s, copy appears while open", f) << form << true << E1 + E2 + X;
        QTest::addRow("%s, copy there at the login", f) << form << false << E0 + E1 + E2 + X;
    }
}

void TestOutside::conflictCopyMerged()
{
    QFETCH(Form, form);
    QFETCH(bool, whileOpen);
    QFETCH(QByteArray, expected);
    TempDataDir data;
    MessageRecorder boxes;
    boxes.answer = true;
    const QString copy =
        data.dataDir() +
        (form == Form::Legacy
             ? QStringLiteral("/LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe")
             : QStringLiteral("/LockboxF.sync-conflict-20261214-101010-ABCDEFG.sealed"));
    // The other computer parted from E0 E1 E2 and added X; its lineage file
    // says so.
    const auto putCopy = [&] {
        if (form == Form::Legacy) {
            othercomputer::WriteLineage(data.dataDir(), E0 + E1 + E2, E0 + E1 + E2 + X, nullptr);
            othercomputer::RenameOver(copy, E0 + E1 + E2 + X);
            return;
        }
        sealed::Opened opened = sealed::Open(data.sealedPath(), Password);
        QCOMPARE(opened.status, sealed::Status::Opened);
        othercomputer::WriteLineage(data.dataDir(), E0 + E1 + E2, E0 + E1 + E2 + X, &opened.key);
        sealed::Seal(copy, opened.key, E0 + E1 + E2 + X);
    };
    if (whileOpen) {
        QVERIFY(start(data, form, E0 + E1 + E2));
        // This computer deleted E0 meanwhile.
        kit::SelectRows(MainForm, {0});
        kit::Trigger(MainForm, "N2");
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
        putCopy();
    } else {
        if (form == Form::Legacy)
            data.writeVault(E1 + E2);
        else {
            TConfigRecord config;
            settings::MarkSealed(config);
            data.writeConfig(
                QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
            sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), E1 + E2);
        }
        putCopy();
        const QByteArray config =
            form == Form::Legacy ? fixture::Config(0, Password) : data.readConfig();
        QVERIFY(kit::StartAndLogIn(data, config, QString::fromLatin1(Password)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(boxes.shown.size() >= 2, 3000);
    QCOMPARE(boxes.shown[0].text, TLockboxList::CopyOfferText({copy}));
    QCOMPARE(onDisk(data, form), expected);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(expected));
    QVERIFY2(!QFile::exists(copy), "the copy is moved aside once merged");
    QVERIFY(QFile::exists(copy + QStringLiteral(".merged")));
}

// A conflict copy the program cannot merge (here one too large for the
// memory: a sparse file of 1 TiB) is named once, in Chinese, and offered
// again only once it has changed, not at every change in the folder.
void TestOutside::copyThatCannotBeMergedIsNamedOnce()
{
    TempDataDir data;
    MessageRecorder boxes;
    boxes.answer = true;
    QVERIFY(start(data, Form::Legacy, E0 + E1));
    const QString copy =
        data.dataDir() + QStringLiteral("/LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe");
    const qint64 huge = qint64(1) << 40;
    {
        QFile sparse(copy);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(huge));
    }
    QTRY_VERIFY_WITH_TIMEOUT(boxes.shown.size() >= 2, 3000);
    QCOMPARE(boxes.shown[0].text, TLockboxList::CopyOfferText({copy}));
    QCOMPARE(boxes.shown[1].text, notebook::Notebook::CopyTooLargeText(copy, huge));
    const auto offers = [&] { return boxes.texts().count(TLockboxList::CopyOfferText({copy})); };
    // Another change in the folder: shown, and the copy not offered again.
    putTheirs(data, Form::Legacy, E0 + E1 + X);
    QTRY_COMPARE_WITH_TIMEOUT(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1 + X), 1000);
    QTest::qWait(400);
    QVERIFY2(offers() == 1, qPrintable(boxes.texts().join('|')));
    // The copy changed (the sync tool put another in its place): offered
    // again.
    {
        QFile sparse(copy + QStringLiteral(".part"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(huge + vault::RecordSize));
    }
    QVERIFY(::rename(QFile::encodeName(copy + QStringLiteral(".part")).constData(),
                     QFile::encodeName(copy).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(offers(), qsizetype(2), 3000);
}

// config.ini renamed over by a sync tool: the master password changed on the
// other computer is the one the next login checks, and the next change of
// password writes into the file in the folder.
void TestOutside::masterPasswordChangedElsewhere()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, Form::Legacy, E0));
    othercomputer::RenameOver(data.configPath(), fixture::Config(0, "elsewhere"));
    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && LoginForm->isVisible());
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_COMPARE(boxes.texts(), QStringList{notebook::Session::WrongPasswordText});
    kit::TypePassword(QStringLiteral("elsewhere"));
    QTRY_VERIFY(MainForm && MainForm->isVisible() && !LoginForm);

    kit::Trigger(MainForm, "N3");
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QStringLiteral("elsewhere"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("third"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("third"));
    kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    QCOMPARE(data.readConfig(), fixture::Config(0, "third"));
}

// Sealed again under another master password on the other computer: the
// window locks, and the new password opens what that computer wrote.
void TestOutside::sealedAgainUnderAnotherPassword()
{
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, Form::Sealed, E0 + E1));
    sealed::Seal(data.sealedPath(), sealed::NewKey("other-pw", quick()), E0 + E1 + X);
    QTRY_VERIFY(LoginForm && LoginForm->isVisible());
    QCOMPARE(boxes.texts(), QStringList{TLockboxList::OtherPasswordText(data.sealedPath())});
    QVERIFY(!MainForm->isVisible());
    kit::TypePassword(QStringLiteral("other-pw"));
    QTRY_VERIFY(MainForm && MainForm->isVisible() && !LoginForm);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E0 + E1 + X));
    QVERIFY2(!MainForm->Entries()->ReadOnly(), qPrintable(MainForm->Entries()->ReadOnlyNotice()));
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    QCOMPARE(sealedEntries(data, "other-pw"), E1 + X);
}

// A delete whose flush fails reads the file again; the entry it took out is
// gone from there, and no neighbour is left selected in its place for the
// next Delete to take.
void TestOutside::failedDeleteLeavesNoNeighbourSelected_data()
{
    addForms();
    QTest::newRow("legacy") << Form::Legacy;
    QTest::newRow("sealed") << Form::Sealed;
}

void TestOutside::failedDeleteLeavesNoNeighbourSelected()
{
    QFETCH(Form, form);
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, form, E0 + E1 + E2));
    kit::SelectRows(MainForm, {0});
    bool failed = false;
    // The last step of the delete fails: the file has it, the disk may not.
    // Either file is written anew and flushed, renamed into place, then its
    // folder is flushed.
    int flushes = 2;
    fs::SetFaultHook([&](fs::FileOp op) {
        if (op != fs::FileOp::Flush || failed || --flushes > 0)
            return 0;
        failed = true;
        return EIO;
    });
    kit::Trigger(MainForm, "N2");
    fs::SetFaultHook({});
    QVERIFY(failed);
    QCOMPARE(onDisk(data, form), E1 + E2);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E1 + E2));
    boxes.clear();
    kit::Trigger(MainForm, "N2");
    QCOMPARE(boxes.texts(), QStringList{TMainForm::NothingSelectedText});
    QCOMPARE(onDisk(data, form), E1 + E2);
}

// Another computer changed entries in many places while an entry dialog was
// open, or an entry selected: the dialog saves onto its entry, and the
// selection stays on it, as with a change in one place.
void TestOutside::scatteredChangesKeepWhatHoldsAnEntry_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("holder");
    for (Form form : {Form::Legacy, Form::Sealed}) {
        const char *f = form == Form::Legacy ? "legacy" : "sealed";
        QTest::addRow("%s, edit dialog", f) << form << "dialog";
        QTest::addRow("%s, selection", f) << form << "selection";
    }
}

void TestOutside::scatteredChangesKeepWhatHoldsAnEntry()
{
    QFETCH(Form, form);
    QFETCH(QString, holder);
    const int count = 300;
    const int held = 151;
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, form, manyEntries(count)));
    const QByteArray theirs = changedInPlaces(count, held);
    const QString site = QStringLiteral("site%1").arg(held);
    if (holder == "dialog") {
        TAddLockboxForm *dialog = openEditor(held);
        putTheirs(data, form, theirs);
        kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("mine"));
        kit::Find<QPushButton>(dialog, "Button1")->click();
        QVERIFY2(!boxes.texts().contains(TAddLockboxForm::EntryChangedQuestion),
                 "the dialog's entry was not changed elsewhere");
        QByteArray expected = theirs;
        expected.replace(held * vault::RecordSize, vault::RecordSize,
                         entry(site.toLatin1().constData(), "mine"));
        QCOMPARE(onDisk(data, form), expected);
        return;
    }
    kit::SelectRows(MainForm, {held});
    putTheirs(data, form, theirs);
    QTRY_COMPARE_WITH_TIMEOUT(kit::AllRows(MainForm), kit::EntriesOf(theirs), 2000);
    const QModelIndexList selected = kit::ListOf(MainForm)->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), site);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// While the sealed notebook was locked another computer's file, with an
// entry at the top, was put in place. After the login the rename typed,
// the selection and the open entry dialog are still on their entries.
void TestOutside::entryArrivedWhileLockedKeepsWhatHoldsAnEntry_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("rename in place") << "rename";
    QTest::newRow("selection, then delete") << "delete";
    QTest::newRow("edit dialog") << "dialog";
}

void TestOutside::entryArrivedWhileLockedKeepsWhatHoldsAnEntry()
{
    QFETCH(QString, holder);
    const QByteArray alpha = fixture::Entry("alpha", "https://a.example", "user", "pa", "");
    const QByteArray bravo = fixture::Entry("bravo", "https://b.example", "user", "pb", "");
    TempDataDir data;
    MessageRecorder boxes;
    QVERIFY(start(data, Form::Sealed, alpha + bravo + E2));
    QPointer<QLineEdit> editor;
    QPointer<TAddLockboxForm> dialog;
    if (holder == "rename")
        QVERIFY2((editor = renameRow(1, QStringLiteral("renamed"))), "F2 opens the caption");
    else if (holder == "delete")
        kit::SelectRows(MainForm, {1});
    else
        dialog = openEditor(1);

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    putTheirs(data, Form::Sealed, X + alpha + bravo + E2);
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(!LoginForm && MainForm->isVisible());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(X + alpha + bravo + E2));

    QByteArray expected;
    if (holder == "rename") {
        QVERIFY2(editor && editor->isVisible(), "the caption editor is open again");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY2(!editor || !editor->isVisible(), "Enter closes the editor");
        expected =
            X + alpha + fixture::Entry("renamed", "https://b.example", "user", "pb", "") + E2;
    } else if (holder == "delete") {
        kit::Trigger(MainForm, "N2");
        expected = X + alpha + E2;
    } else {
        QVERIFY(dialog);
        QCOMPARE(kit::Find<QLineEdit>(dialog, "PasswordEdit")->text(), QStringLiteral("pb"));
        kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("mine"));
        kit::Find<QPushButton>(dialog, "Button1")->click();
        expected =
            X + alpha + fixture::Entry("bravo", "https://b.example", "user", "pb", "mine") + E2;
    }
    QTRY_COMPARE(onDisk(data, Form::Sealed), expected);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// A sync tool puts the other computer's file in place while the login
// derives the key from the file it read before: the file in place is not
// taken for the one read, and the next change merges into it.
void TestOutside::fileReplacedWhileTheKeyIsDerivedIsMerged()
{
    TempDataDir data;
    MessageRecorder boxes;
    data.writeConfig(prepare(data, Form::Sealed, E0 + E1));
    QVERIFY(kit::StartProgram());
    kit::TypePassword(QString::fromLatin1(Password));
    QVERIFY2(WindowGate && WindowGate->IsChecking(), "the key is derived behind the login");
    // No event is handled meanwhile: the derivation, done, waits for the
    // login to take what it read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    putTheirs(data, Form::Sealed, E0 + E1 + X);
    QTRY_VERIFY(!LoginForm && MainForm && MainForm->isVisible());
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    QCOMPARE(onDisk(data, Form::Sealed), E1 + X);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(E1 + X));
}

// The entry of an open dialog was changed on another computer while the
// notebook was locked: after the login 修改 asks, as for an entry changed
// while the window showed, and 否 saves nothing.
void TestOutside::dialogOfAnEntryChangedWhileLockedAsks()
{
    TempDataDir data;
    MessageRecorder boxes;
    boxes.answer = false;
    QVERIFY(start(data, Form::Sealed, E0 + E1 + E2));
    const QPointer<TAddLockboxForm> dialog = openEditor(1);
    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    const QByteArray theirs = E0 + entry("bravo", "theirs") + E2;
    putTheirs(data, Form::Sealed, theirs);
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(!LoginForm && MainForm->isVisible());
    QVERIFY(dialog);
    kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("mine"));
    kit::Find<QPushButton>(dialog, "Button1")->click();
    QCOMPARE(boxes.texts(), QStringList{TAddLockboxForm::EntryChangedQuestion});
    QCOMPARE(onDisk(data, Form::Sealed), theirs);
}

QTEST_MAIN(TestOutside)
#include "tst_outside.moc"
