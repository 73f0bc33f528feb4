// The notebook below the windows, on its own: no widget, no message box. It
// tells its view each change of the rows as a table model tells it, follows
// an entry through a change made outside, and hands what it refuses to its
// caller instead of showing it.
#include "notebook/Lineage.h"
#include "notebook/Notebook.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "support/FaultInjector.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using notebook::Notebook;
using notebook::Refusal;
namespace lineage = notebook::lineage;

namespace
{
// Website and user name both come from the one argument, so Entry("a") holds "a" and "user-a", and
// two calls with the same name give the same content. IdOf relies on this: it can rebuild the id
// of a whole vault from a list of names.
TLockboxRecord Entry(const QByteArray &website)
{
    TLockboxRecord r{};
    r.Website.Assign(website);
    r.UserName.Assign("user-" + website);
    return r;
}

std::vector<TLockboxRecord> Entries(const QByteArrayList &websites)
{
    std::vector<TLockboxRecord> records;
    for (const QByteArray &w : websites)
        records.push_back(Entry(w));
    return records;
}

// Reads the rows back in row order through Record, which makes a notebook comparable with a plain
// list. A difference in another field does not show here, so tests that care about whole records
// compare bytes instead.
QByteArrayList Websites(const Notebook &n)
{
    QByteArrayList websites;
    for (qsizetype k = 0; k < n.Count(); ++k)
        websites << n.Record(int(k)).Website.Text();
    return websites;
}

// A vault of `websites`, its notebook opened and loaded.
struct OpenNotebook {
    // The order of these members matters: path is built from dir, and notebook is built from file
    // and path. Destruction runs backwards, so the notebook goes before the file it was given, and
    // the directory is deleted last.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    LockboxRecordFile file;
    Notebook notebook{file, path};

    // The vault is written before it is opened, and Opened() comes before Load(). A spy that a
    // test attaches afterwards sees none of the signals of this first load, so its counts start at
    // zero for the change under test.
    explicit OpenNotebook(const QByteArrayList &websites)
    {
        const std::vector<TLockboxRecord> records = Entries(websites);
        vault::WriteWhole(path, records);
        file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
        // The state directory lies inside the temporary one, so nothing carries over from one test
        // to the next.
        notebook.SetStateDir(dir.filePath(QStringLiteral("state")));
        notebook.Opened();
        notebook.Load();
    }
    // Another computer writes the vault anew on top of `madeOn` (a sync tool
    // renaming its copy over it), its lineage file coming with it; without
    // `madeOn`, a program that keeps no lineage.
    void WrittenOutside(const QByteArrayList &websites,
                        const std::optional<QByteArrayList> &madeOn = std::nullopt) const
    {
        // The lineage file has a header line, then one line with two ids: the state being written
        // and, after a space, the state it was made from. The QFile lives in this block, so it is
        // flushed and closed before the vault is replaced below.
        if (madeOn) {
            QFile lineage(dir.filePath(QStringLiteral("LockboxF.lineage-00000000000000b0")));
            QVERIFY(lineage.open(QIODevice::WriteOnly));
            lineage.write("lockbox-lineage 1\n" + lineage::Hex(IdOf(websites)).toLatin1() + ' ' +
                          lineage::Hex(IdOf(*madeOn)).toLatin1() + '\n');
        }
        // Written last, so that by the time the new vault appears under its path, the lineage that
        // explains it is already there.
        vault::WriteWhole(path, Entries(websites));
    }
    // Hashes the same records that WriteWhole is given for these names, so the id in the lineage
    // file belongs to the very content of the vault.
    static lineage::StateId IdOf(const QByteArrayList &websites)
    {
        const std::vector<TLockboxRecord> records = Entries(websites);
        lineage::Hashes hashes;
        lineage::HashAll(records, nullptr, hashes);
        return lineage::IdOf(false, hashes);
    }
};
} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// table for the slot it is named after. Every test works in a temporary directory of its own, so
// none depends on what another left behind.
class TestNotebook : public QObject
{
    Q_OBJECT
private slots:
    void editKilledBetweenItsWritesLeavesNoCutRecord();
    void loadTellsTheRowsAdded();
    void writeProtectedRefusesWithItsNotice();
    void changesWriteTheFileThenTheRows();
    void rangesOfRowsInOneChange_data();
    void rangesOfRowsInOneChange();
    void followsAnEntryThroughAnOutsideChange_data();
    void followsAnEntryThroughAnOutsideChange();
    void outsideFileWithoutLineageLosesNothing();
    void fileGoneTurnsReadOnlyAndKeepsTheRows();
    void readBehindEndsAsALoadEnds_data();
    void readBehindEndsAsALoadEnds();
    void readBehindFindsAChangeMadeWhileItRead();
};

void TestNotebook::loadTellsTheRowsAdded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    vault::WriteWhole(path, Entries({"a", "b", "c"}));
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
    Notebook n(file, path);
    QVERIFY2(n.ReadOnly(), "a notebook whose file is not open yet is read-only");
    QCOMPARE(n.ReadOnlyNotice(), Notebook::NotOpenedText(path));
    // The spies are attached after construction and before Load(), the one stretch in which they
    // can catch the insertion that fills the notebook.
    QSignalSpy before(&n, &Notebook::rowsAboutToBeInserted);
    QSignalSpy after(&n, &Notebook::rowsInserted);
    QVERIFY(n.Opened());
    n.Load();
    QVERIFY2(!n.ReadOnly(), qPrintable(n.ReadOnlyNotice()));
    QCOMPARE(before.count(), 1);
    // First and last row, both included: three records loaded into an empty notebook are rows 0 to
    // 2, told as one insertion rather than three.
    QCOMPARE(before.at(0), (QVariantList{0, 2}));
    QCOMPARE(after.count(), 1);
    QCOMPARE(Websites(n), (QByteArrayList{"a", "b", "c"}));
}

void TestNotebook::writeProtectedRefusesWithItsNotice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    vault::WriteWhole(path, Entries({"a"}));
    // Opened for reading only, as a write-protected file opens (root may
    // write any file).
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadOnly);
    Notebook n(file, path);
    QVERIFY2(!n.Opened(), "a write-protected vault opens for reading only");
    // Opened() returning false does not stop the entries from being read: the row still loads, and
    // it is changes that are refused.
    n.Load();
    QCOMPARE(n.Count(), 1);
    try {
        n.RefuseWhenReadOnly();
        QFAIL("a write-protected notebook took a change");
    } catch (const Refusal &r) {
        QCOMPARE(r.Notice(), Notebook::WriteProtectedText(path));
        // The refusal comes from the state of the notebook and not from a file operation that went
        // wrong, so it carries a notice but no failure text.
        QVERIFY2(!r.HasFailure(), qPrintable(r.Failure()));
    }
}

void TestNotebook::changesWriteTheFileThenTheRows()
{
    OpenNotebook o({"a", "b", "c"});
    QSignalSpy changed(&o.notebook, &Notebook::rowsChanged);
    QSignalSpy removing(&o.notebook, &Notebook::rowsAboutToBeRemoved);
    // Step by step the rows go from a, b, c to a, b, c, d, then A, b, c, d, then A, c, d, and last
    // A, B, c, d. Overwriting row 0 gives the single rowsChanged {0, 0}, and taking out row 1
    // gives the single removal {1, 1}.
    o.notebook.AppendRow(Entry("d"));
    o.notebook.OverwriteRow(0, Entry("A"));
    o.notebook.RemoveRow(1);
    o.notebook.InsertRow(1, Entry("B"));
    const QByteArrayList expected{"A", "B", "c", "d"};
    QCOMPARE(Websites(o.notebook), expected);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0), (QVariantList{0, 0}));
    QCOMPARE(removing.count(), 1);
    QCOMPARE(removing.at(0), (QVariantList{1, 1}));
    // What the file holds, read by another notebook.
    LockboxRecordFile again;
    again.Open(o.path, UntypedRecordFile::Access::ReadOnly);
    Notebook reader(again, o.path);
    reader.Load();
    QCOMPARE(Websites(reader), expected);
    QVERIFY2(!o.notebook.ChangedOnDisk(), "its own writes are no change from outside");
}

// An import and its undo and redo: several rows added, taken out or put back
// in one change, told to the view as one range, and the file the same.
void TestNotebook::rangesOfRowsInOneChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("at");
    QTest::addColumn<QByteArrayList>("expected");
    // The first and last row the view is told, both included. An insertion names the rows the new
    // entries will occupy: three entries put in at row 1 give {1, 3}.
    QTest::addColumn<QVariantList>("told");
    // AppendRows takes no position, so the -1 is never used. With three rows present, the new ones
    // become rows 3 to 5.
    QTest::newRow("append three") << "append" << -1 << QByteArrayList{"a", "b", "c", "x", "y", "z"}
                                  << QVariantList{3, 5};
    QTest::newRow("insert three in the middle")
        << "insert" << 1 << QByteArrayList{"a", "x", "y", "z", "b", "c"} << QVariantList{1, 3};
    QTest::newRow("insert three at the end")
        << "insert" << 3 << QByteArrayList{"a", "b", "c", "x", "y", "z"} << QVariantList{3, 5};
    // The removal takes a start and a count of two, so starting at row 1 it takes out rows 1 and 2
    // and leaves "a".
    QTest::newRow("remove the last two")
        << "remove" << 1 << QByteArrayList{"a"} << QVariantList{1, 2};
    QTest::newRow("remove two from the front")
        << "remove" << 0 << QByteArrayList{"c"} << QVariantList{0, 1};
}

void TestNotebook::rangesOfRowsInOneChange()
{
    QFETCH(QString, change);
    QFETCH(int, at);
    QFETCH(QByteArrayList, expected);
    QFETCH(QVariantList, told);
    OpenNotebook o({"a", "b", "c"});
    QSignalSpy inserting(&o.notebook, &Notebook::rowsAboutToBeInserted);
    QSignalSpy removing(&o.notebook, &Notebook::rowsAboutToBeRemoved);
    const std::vector<TLockboxRecord> added = Entries({"x", "y", "z"});
    if (change == QLatin1String("append"))
        o.notebook.AppendRows(added);
    else if (change == QLatin1String("insert"))
        o.notebook.InsertRows(at, added);
    else
        o.notebook.RemoveRows(at, 2);
    QCOMPARE(Websites(o.notebook), expected);
    // The count of one on this spy is the point of the test: a change made row by row would end
    // with the same rows but tell the view several times.
    QSignalSpy &spy = change == QLatin1String("remove") ? removing : inserting;
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), told);
    LockboxRecordFile again;
    again.Open(o.path, UntypedRecordFile::Access::ReadOnly);
    Notebook reader(again, o.path);
    reader.Load();
    QCOMPARE(Websites(reader), expected);
    // The length is checked as well as the rows: after the removal that leaves "a", the file must
    // have shrunk to exactly one record, with no old records behind it.
    QCOMPARE(again.Bytes(), qint64(expected.size()) * vault::RecordSize);
    QVERIFY2(!o.notebook.ChangedOnDisk(), "its own writes are no change from outside");
}

void TestNotebook::followsAnEntryThroughAnOutsideChange_data()
{
    QTest::addColumn<QByteArrayList>("outside");
    QTest::addColumn<int>("followedTo"); // -1: refused, the entry changed or went
    // The counts are given as 1ll and 0ll because Qt Test wants the exact type of the column, and
    // qint64 is a long long; a plain int would be rejected when the row is added.
    QTest::addColumn<qint64>("added");
    QTest::addColumn<qint64>("removed");

    // The entry followed is "c", row 2 of a, b, c, d.
    QTest::newRow("added before it") << QByteArrayList{"x", "a", "b", "c", "d"} << 3 << 1ll << 0ll;
    QTest::newRow("added after it") << QByteArrayList{"a", "b", "c", "d", "x"} << 2 << 1ll << 0ll;
    QTest::newRow("one before it deleted") << QByteArrayList{"a", "c", "d"} << 1 << 0ll << 1ll;
    // An edited entry no longer matches its old content, so it counts as one removed and one
    // added, and there is no row left to follow.
    QTest::newRow("it was edited") << QByteArrayList{"a", "b", "C", "d"} << -1 << 1ll << 1ll;
    QTest::newRow("it was deleted") << QByteArrayList{"a", "b", "d"} << -1 << 0ll << 1ll;
}

void TestNotebook::followsAnEntryThroughAnOutsideChange()
{
    QFETCH(QByteArrayList, outside);
    QFETCH(int, followedTo);
    QFETCH(qint64, added);
    QFETCH(qint64, removed);

    OpenNotebook o({"a", "b", "c", "d"});
    // The outside file is declared to be made from the very state the notebook has loaded. That is
    // what lets an entry missing from it count as deleted instead of being kept.
    o.WrittenOutside(outside, QByteArrayList{"a", "b", "c", "d"});
    QVERIFY2(o.notebook.ChangedOnDisk(), "a file renamed over the vault is a change");
    // No table row expects -2, so the comparison below can succeed only with a value set by the
    // call or by the handler.
    int row = -2;
    try {
        row = o.notebook.CatchUpToRow(2);
    } catch (const Refusal &r) {
        QCOMPARE(r.Notice(), Notebook::EntryChangedText);
        row = -1;
    }
    QCOMPARE(row, followedTo);
    // Whether or not the change goes ahead, the rows are what the file holds
    // now, and what was merged is told once.
    QCOMPARE(Websites(o.notebook), outside);
    QVERIFY2(!o.notebook.ReadOnly(), qPrintable(o.notebook.ReadOnlyNotice()));
    QCOMPARE(o.notebook.TakeMergedText(), Notebook::MergedText(added, removed));
    // Taking the text also clears it, so a second call gets an empty string and the same merge is
    // not announced twice.
    QCOMPARE(o.notebook.TakeMergedText(), QString());
}

// A file from a program that keeps no lineage: which state it was made
// from is not known, so nothing it lacks is taken as deleted.
void TestNotebook::outsideFileWithoutLineageLosesNothing()
{
    OpenNotebook o({"a", "b", "c", "d"});
    // The outside file lacks "c" and brings "x". With no lineage, "c" stays in its place and "x"
    // follows "d", giving a, b, c, d, x.
    o.WrittenOutside({"a", "b", "d", "x"});
    QVERIFY(o.notebook.CatchUp());
    QCOMPARE(Websites(o.notebook), (QByteArrayList{"a", "b", "c", "d", "x"}));
    QFile file(o.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The merged rows differ from the outside file, which had no "c", so they must have been
    // written back: the file has to equal the notebook's memory byte for byte.
    QCOMPARE(file.readAll(), QByteArray(o.notebook.Bytes().data(), o.notebook.Bytes().size()));
    // Two sentences joined by a line break: one entry added and none removed, then one entry that
    // came back.
    QCOMPARE(o.notebook.TakeMergedText(),
             Notebook::MergedText(1, 0) + QLatin1Char('\n') + Notebook::CameBackText(1));
}

void TestNotebook::fileGoneTurnsReadOnlyAndKeepsTheRows()
{
    OpenNotebook o({"a", "b"});
    QVERIFY(QFile::remove(o.path));
    QSignalSpy state(&o.notebook, &Notebook::stateChanged);
    try {
        o.notebook.CatchUp();
        QFAIL("a notebook whose file went caught up");
    } catch (const Refusal &r) {
        QCOMPARE(r.Notice(), Notebook::FileGoneText(o.path));
    }
    QVERIFY2(o.notebook.ReadOnly(), "nothing may be written once the file went");
    QCOMPARE(o.notebook.ReadOnlyNotice(), Notebook::FileGoneText(o.path));
    // How often the state is told is left open; what counts is that the view hears of it at least
    // once.
    QVERIFY2(state.count() >= 1, "the view is told it may no longer change the notebook");
    QCOMPARE(Websites(o.notebook), (QByteArrayList{"a", "b"}));
    QVERIFY2(!QFile::exists(o.path), "the notebook wrote nothing");
}

namespace
{
// What a notebook holds once its entries are read, and what it refused.
struct LoadOutcome {
    QByteArrayList websites;
    bool readOnly = false;
    QString notice;
    // Empty when the load was not refused. Otherwise it holds the notice and the failure text with
    // a bar between them, so one comparison covers both.
    std::optional<QString> refused;
};

LoadOutcome Loaded(const QByteArrayList &websites, bool readFails, bool behind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    vault::WriteWhole(path, Entries(websites));
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
    Notebook n(file, path);
    n.Opened();
    // Set after the file is open, so the failure hits the load and not the opening. The hook
    // answers EIO for reads and 0, meaning no fault, for every other operation.
    if (readFails)
        fs::SetFaultHook([](fs::FileOp op) { return op == fs::FileOp::Read ? EIO : 0; });
    LoadOutcome outcome;
    try {
        if (behind) {
            // Both calls sit in the same try block, so a refusal is recorded whichever of them
            // throws it, and the hook stays in place until FinishLoad() has ended.
            n.LoadBehind();
            n.FinishLoad();
        } else {
            n.Load();
        }
    } catch (const Refusal &r) {
        outcome.refused =
            r.Notice() + QLatin1Char('|') + (r.HasFailure() ? r.Failure() : QString());
    }
    // Taken out after the try block, so that it also goes when the load was refused; left in
    // place, it would make later reads fail too.
    fs::SetFaultHook({});
    outcome.websites = Websites(n);
    outcome.readOnly = n.ReadOnly();
    outcome.notice = n.ReadOnlyNotice();
    return outcome;
}
} // namespace

void TestNotebook::readBehindEndsAsALoadEnds_data()
{
    QTest::addColumn<QByteArrayList>("websites");
    QTest::addColumn<bool>("readFails");
    QTest::newRow("empty") << QByteArrayList{} << false;
    QTest::newRow("three entries") << QByteArrayList{"a", "b", "c"} << false;
    QTest::newRow("the read fails") << QByteArrayList{"a", "b"} << true;
}

void TestNotebook::readBehindEndsAsALoadEnds()
{
    QFETCH(QByteArrayList, websites);
    QFETCH(bool, readFails);
    // The plain load serves as the reference, run in its own directory with the same entries and
    // the same fault.
    const LoadOutcome now = Loaded(websites, readFails, false);
    const LoadOutcome behind = Loaded(websites, readFails, true);
    QCOMPARE(behind.websites, now.websites);
    QCOMPARE(behind.readOnly, now.readOnly);
    QCOMPARE(behind.notice, now.notice);
    // Ties both outcomes to the table: without this, two loads that both missed the read error
    // would still agree with each other.
    QCOMPARE(behind.refused.has_value(), readFails);
    QCOMPARE(behind.refused, now.refused);
    if (!readFails)
        QCOMPARE(behind.websites, websites);
}

void TestNotebook::readBehindFindsAChangeMadeWhileItRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    vault::WriteWhole(path, Entries({"a", "b"}));
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
    Notebook n(file, path);
    n.Opened();
    n.LoadBehind();
    // The notebook counts as loading until FinishLoad() is called, even if the reading itself is
    // already over.
    QVERIFY(n.Loading());
    // A sync tool puts the other computer's copy in place while the read
    // runs (or just after it): the rows read may be the old ones, but the
    // next check must not take them for the file's.
    vault::WriteWhole(path, Entries({"a", "b", "c"}));
    n.FinishLoad();
    QVERIFY(!n.Loading());
    QVERIFY2(n.ChangedOnDisk(), "a file replaced during the read was taken as read");
    // The outside copy only adds "c", so the result is a, b, c whether the read had seen the old
    // file or already the new one.
    n.CatchUp();
    QCOMPARE(Websites(n), (QByteArrayList{"a", "b", "c"}));
}

void TestNotebook::editKilledBetweenItsWritesLeavesNoCutRecord()
{
    // On a file system that moves few bytes a system call, one record is
    // several writes: a kill between them must leave the entry as it was or
    // as it was made, never half of each.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LockboxF.qxe"));
    std::vector<TLockboxRecord> before(3);
    for (int k = 0; k < 3; ++k) {
        before[std::size_t(k)].Website.Assign("site" + QByteArray::number(k));
        before[std::size_t(k)].Password.Assign("old-password-" + QByteArray::number(k));
    }
    std::vector<TLockboxRecord> after = before;
    after[1].Website.Assign("site1 edited");
    after[1].Password.Assign("new-password-1");
    // The file is the records laid end to end with nothing between them, so the memory of the
    // vector is the expected content of the file.
    const auto bytes = [](const std::vector<TLockboxRecord> &records) {
        return QByteArray(reinterpret_cast<const char *>(records.data()),
                          qsizetype(records.size() * sizeof(TLockboxRecord)));
    };
    // Each round lets the edit get one file operation further before the kill, starting at the
    // first. The loop ends with the first round in which the edit runs through, and the limit of
    // 40 keeps it from running for ever.
    bool completed = false;
    for (int killAt = 1; killAt <= 40 && !completed; ++killAt) {
        // Every round starts from the unedited vault again. The inner block closes the file, so
        // its bytes are written out before the child process opens it.
        QFile::remove(path);
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes(before));
        }
        // The kill has to end a whole process, so the edit runs in a child while the parent
        // survives to look at the file.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // Stays 1 if anything throws, so a refused edit is not taken for a completed one. The
            // child leaves through _exit, which runs no destructors; otherwise its copy of dir
            // would delete the directory the parent still needs.
            int code = 1;
            try {
                LockboxRecordFile file;
                Notebook n(file, path);
                n.SetStateDir(dir.filePath(QStringLiteral("state")));
                file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
                n.Opened();
                n.Load();
                // Created after Load(), so that the operations counted are those of the edit and
                // not those of opening and reading.
                FaultInjector faults;
                faults.capTransfers(40);
                faults.killAt(killAt);
                n.OverwriteRow(1, after[1]);
                code = 0;
            } catch (...) {
            }
            ::_exit(code);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal has not exited normally, and one that caught an exception
        // exits with 1; both mean another round.
        completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Read as plain bytes and not through a Notebook, so the check sees the file just as the
        // child left it. It also runs in the round that completes.
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray now = in.readAll();
        QVERIFY2(now == bytes(before) || now == bytes(after),
                 qPrintable(QStringLiteral("killed at file operation %1: %2 bytes, neither the "
                                           "notebook before the edit nor after it")
                                .arg(killAt)
                                .arg(now.size())));
    }
    // Without this, a loop that used up its 40 rounds with the edit killed each time would pass
    // without ever seeing the new record written.
    QVERIFY2(completed, "the edit completes once no kill comes");
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNotebook)
#include "tst_notebook.moc"
