// Which state a copy came from, across computers. Each computer here has its
// own data folder and its own records (SetStateDir); the sync tool is played
// by copying files between the folders: the lineage files, then the notebook
// renamed over the other's, or left beside it as a conflict copy. The merges
// are three-way only against a state both sides came from, and a copy whose
// lineage is unknown, cut short or of the other form loses nothing.
#include "notebook/ConflictCopies.h"
#include "notebook/Lineage.h"
#include "notebook/Notebook.h"
#include "store/Sealed.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using notebook::Notebook;
namespace lineage = notebook::lineage;

namespace
{
const QByteArray Password = "lineage-pw-1";

sealed::KdfParams quick()
{
    return {1, 8192};
}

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

QByteArray Bytes(const QByteArrayList &websites)
{
    const std::vector<TLockboxRecord> records = Entries(websites);
    return {reinterpret_cast<const char *>(records.data()),
            qsizetype(records.size() * sizeof(TLockboxRecord))};
}

QByteArrayList Websites(const Notebook &n)
{
    QByteArrayList websites;
    for (qsizetype k = 0; k < n.Count(); ++k)
        websites << n.Record(int(k)).Website.Text();
    return websites;
}

QByteArrayList Sorted(QByteArrayList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QString Describe(const QByteArrayList &got)
{
    return QString::fromLatin1(got.join(','));
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".incoming");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return false;
    out.close();
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

QByteArray ReadFile(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// One computer: its data folder, its own records, its notebook.
struct Computer {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Lockbox"));
    QString path = folder + QStringLiteral("/LockboxF.qxe");
    QString sealedPath = folder + QStringLiteral("/LockboxF.sealed");
    LockboxRecordFile file;
    std::unique_ptr<Notebook> notebook;
    bool sealed = false;

    Computer()
    {
        QDir().mkpath(folder);
        notebook = std::make_unique<Notebook>(file, path);
        notebook->SetStateDir(dir.filePath(QStringLiteral("state")));
    }
    QString NotebookPath() const { return sealed ? sealedPath : path; }

    // The first computer: a new notebook of `websites`.
    void Create(const QByteArrayList &websites, bool seal)
    {
        sealed = seal;
        if (seal)
            sealed::Seal(sealedPath, sealed::NewKey(Password, quick()), Bytes(websites));
        else
            QVERIFY(WriteFile(path, Bytes(websites)));
        Open();
    }
    void Open()
    {
        if (sealed) {
            notebook->UseSealed(sealedPath);
            LogIn();
        } else {
            file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
            notebook->Opened();
            notebook->Load();
        }
    }
    void LogIn()
    {
        sealed::Opened opened = sealed::Open(sealedPath, Password);
        QCOMPARE(opened.status, sealed::Status::Opened);
        notebook->OpenSealed(std::move(opened.key), opened.payload);
    }
    // The sync tool brings `from`'s lineage files: each is written by one
    // computer only and grows with each state it lists, so that an older
    // one (this computer's own, as the other got it) never replaces a
    // newer one.
    void ReceiveLineage(const Computer &from) const
    {
        const QDir source(from.folder);
        for (const QString &name : source.entryList({QStringLiteral("LockboxF.lineage-*")})) {
            const QString here = folder + QLatin1Char('/') + name;
            if (QFileInfo(here).size() >= QFileInfo(source.filePath(name)).size())
                continue;
            QVERIFY(WriteFile(here, ReadFile(source.filePath(name))));
        }
    }
    // ... and its notebook file, renamed over this one's.
    void Receive(const Computer &from, bool withLineage = true) const
    {
        if (withLineage)
            ReceiveLineage(from);
        QVERIFY(WriteFile(NotebookPath(), ReadFile(from.NotebookPath())));
    }
    // ... or left beside it as a conflict copy.
    QString ReceiveCopy(const Computer &from, const QString &mark) const
    {
        ReceiveLineage(from);
        const QString name =
            QStringLiteral("LockboxF.sync-conflict-20270105-101010-%1.%2")
                .arg(mark, from.sealed ? QStringLiteral("sealed") : QStringLiteral("qxe"));
        const QString copy = folder + QLatin1Char('/') + name;
        if (!WriteFile(copy, ReadFile(from.NotebookPath())))
            return {};
        return copy;
    }
    // A second computer that got this one's folder and opened it.
    std::unique_ptr<Computer> Clone() const
    {
        auto other = std::make_unique<Computer>();
        other->sealed = sealed;
        other->Receive(*this);
        other->Open();
        return other;
    }
};
} // namespace

class TestLineage : public QObject
{
    Q_OBJECT
private slots:
    void sameEntriesSameStateOnAnyComputer();
    void sealedHashesDependOnTheKey();
    void twoCopiesOfOneStateBothMerged_data();
    void twoCopiesOfOneStateBothMerged();
    void newerFileAfterACopyMergedAtLoginKeepsMine();
    void copyMadeBeforeALoginAgainKeepsMine();
    void undoneDeleteStaysUndone();
    void ownCopyThatLostTheConflictKeepsItsDeletion_data();
    void ownCopyThatLostTheConflictKeepsItsDeletion();
    void stateReachedAgainStillGivesABase();
    void parentOfAStateWrittenAgainIsItsFirstTime();
    void cutCopyOfAStateWrittenKeepsItsDeletions();
    void fastForwardTakesTheirs();
    void lineageArrivingLateTakesOutWhatTheyDeleted();
    void lineageArrivingAfterARestartTakesOutWhatTheyDeleted();
    void notWholeRecordsAreNeverDeletions_data();
    void notWholeRecordsAreNeverDeletions();
    void copyTooLargeForMemoryIsLeftWithANotice();
    void copyOfTheOtherFormMergedTwoWay_data();
    void copyOfTheOtherFormMergedTwoWay();
    void lineageFilesAreNoConflictCopies();
    void unparsableLineageIsPassedOver();
    void lineageNameOfAFifoIsPassedOver();
    void noDeviceIdNoLineageFile();
    void sealingForgetsTheHashesInTheClear();
    void changeNeedingTheFolderIsRefusedInAReadOnlyFolder();
};

void TestLineage::sameEntriesSameStateOnAnyComputer()
{
    const std::vector<TLockboxRecord> records = Entries({"alpha", "bravo"});
    lineage::Hashes hashes;
    lineage::HashAll(records, nullptr, hashes);
    const lineage::StateId id = lineage::IdOf(false, hashes);
    lineage::Hashes again;
    lineage::HashAll(Entries({"alpha", "bravo"}), nullptr, again);
    QVERIFY2(lineage::IdOf(false, again) == id, "the id depends on the entries only");
    QVERIFY2(lineage::IdOf(true, again) != id, "the form is part of the state");
    lineage::Hashes swapped;
    lineage::HashAll(Entries({"bravo", "alpha"}), nullptr, swapped);
    QVERIFY2(lineage::IdOf(false, swapped) != id, "the order is part of the state");
    // A change's state computed without building it is the state it makes.
    const lineage::Hash charlie = lineage::HashOf(Entry("charlie"), nullptr);
    lineage::Hashes three = hashes;
    three.insert(three.begin() + 1, charlie);
    QVERIFY(lineage::IdAfter(false, hashes, 1, 0, std::span(&charlie, 1)) ==
            lineage::IdOf(false, three));
    QVERIFY(lineage::IdAfter(false, three, 1, 1, {}) == id);
}

void TestLineage::sealedHashesDependOnTheKey()
{
    const sealed::Key one = sealed::NewKey(Password, quick());
    const sealed::Key two = sealed::NewKey(Password, quick());
    lineage::HashKey k1;
    lineage::HashKey k1again;
    lineage::HashKey k2;
    k1.derive(one.bytes().data());
    k1again.derive(one.bytes().data());
    k2.derive(two.bytes().data());
    const TLockboxRecord alpha = Entry("alpha");
    QVERIFY2(lineage::HashOf(alpha, k1.data()) == lineage::HashOf(alpha, k1again.data()),
             "both computers hash alike under one key");
    QVERIFY2(lineage::HashOf(alpha, k1.data()) != lineage::HashOf(alpha, k2.data()),
             "another key (another salt) gives other hashes");
    QVERIFY2(lineage::HashOf(alpha, k1.data()) != lineage::HashOf(alpha, nullptr),
             "a sealed notebook's hashes are not the plain hashes of its entries");
}

void TestLineage::twoCopiesOfOneStateBothMerged_data()
{
    QTest::addColumn<bool>("seal");
    QTest::newRow("legacy") << false;
    QTest::newRow("sealed") << true;
}

void TestLineage::twoCopiesOfOneStateBothMerged()
{
    QFETCH(bool, seal);
    Computer a;
    a.Create({"alpha", "bravo"}, seal);
    const auto b = a.Clone();
    const auto c = a.Clone();
    a.notebook->AppendRow(Entry("mine"));
    b->notebook->AppendRow(Entry("xray"));
    c->notebook->AppendRow(Entry("yankee"));
    const QString fromB = a.ReceiveCopy(*b, QStringLiteral("BBBBBBB"));
    const QString fromC = a.ReceiveCopy(*c, QStringLiteral("CCCCCCC"));
    for (const QString &copy : {fromB, fromC}) {
        Notebook::CopyOutcome outcome = Notebook::CopyOutcome::Left;
        const QString told = a.notebook->MergeCopy(copy, seal, true, {}, &outcome);
        QVERIFY2(outcome == Notebook::CopyOutcome::Merged, qPrintable(told));
    }
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(Sorted(merged) == (QByteArrayList{"alpha", "bravo", "mine", "xray", "yankee"}),
             qPrintable(Describe(merged)));
}

void TestLineage::newerFileAfterACopyMergedAtLoginKeepsMine()
{
    Computer a;
    a.Create({"alpha", "bravo"}, false);
    const auto b = a.Clone();
    a.notebook->AppendRow(Entry("mine"));
    b->notebook->AppendRow(Entry("xray"));
    // A's program starts again and finds B's copy.
    const QString copy = a.ReceiveCopy(*b, QStringLiteral("BBBBBBB"));
    a.notebook->MergeCopy(copy, false, false);
    QVERIFY(Sorted(Websites(*a.notebook)) == (QByteArrayList{"alpha", "bravo", "mine", "xray"}));
    // B, which never saw "mine", changes again; its file replaces A's.
    b->notebook->AppendRow(Entry("zulu"));
    a.Receive(*b);
    QVERIFY(a.notebook->ChangedOnDisk());
    a.notebook->CatchUp();
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(Sorted(merged) == (QByteArrayList{"alpha", "bravo", "mine", "xray", "zulu"}),
             qPrintable(Describe(merged)));
    // What the file holds now is the merge, not B's file.
    QVERIFY(!a.notebook->ChangedOnDisk());
    QCOMPARE(ReadFile(a.path), QByteArray(a.notebook->Bytes().data(), a.notebook->Bytes().size()));
}

void TestLineage::copyMadeBeforeALoginAgainKeepsMine()
{
    Computer a;
    a.Create({"alpha", "bravo"}, true);
    const auto b = a.Clone();
    a.notebook->AppendRow(Entry("mine"));
    a.notebook->Wipe();
    a.LogIn();
    b->notebook->AppendRow(Entry("xray"));
    const QString copy = a.ReceiveCopy(*b, QStringLiteral("BBBBBBB"));
    const QString told = a.notebook->MergeCopy(copy, true, true);
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(Sorted(merged) == (QByteArrayList{"alpha", "bravo", "mine", "xray"}),
             qPrintable(Describe(merged) + QLatin1Char(' ') + told));
}

void TestLineage::undoneDeleteStaysUndone()
{
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    a.notebook->RemoveRow(1);
    b->Receive(a);
    b->notebook->CatchUp();
    QCOMPARE(Websites(*b->notebook), (QByteArrayList{"alpha", "charlie"}));
    // Undone on A; B adds an entry on top of the delete.
    a.notebook->InsertRow(1, Entry("bravo"));
    b->notebook->AppendRow(Entry("xray"));
    a.Receive(*b);
    a.notebook->CatchUp();
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"alpha", "bravo", "charlie", "xray"}),
             qPrintable(Describe(merged)));
}

void TestLineage::ownCopyThatLostTheConflictKeepsItsDeletion_data()
{
    QTest::addColumn<bool>("seal");
    QTest::addColumn<bool>("restart");
    QTest::newRow("legacy") << false << false;
    QTest::newRow("legacy, copy there at start") << false << true;
    QTest::newRow("sealed") << true << false;
    QTest::newRow("sealed, copy there at start") << true << true;
}

void TestLineage::ownCopyThatLostTheConflictKeepsItsDeletion()
{
    // A deletes an entry while B adds one; B's file wins the conflict and
    // A's own state is left as the copy. The copy is a state A wrote, yet
    // not the base: both came from the state before the delete.
    QFETCH(bool, seal);
    QFETCH(bool, restart);
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, seal);
    const auto b = a.Clone();
    a.notebook->RemoveRow(1);
    b->notebook->AppendRow(Entry("xray"));
    QVERIFY(WriteFile(a.folder +
                          QStringLiteral("/LockboxF.sync-conflict-20270105-101010-AAAAAAA.") +
                          (seal ? QStringLiteral("sealed") : QStringLiteral("qxe")),
                      ReadFile(a.NotebookPath())));
    const QString copy = a.folder +
                         QStringLiteral("/LockboxF.sync-conflict-20270105-101010-AAAAAAA.") +
                         (seal ? QStringLiteral("sealed") : QStringLiteral("qxe"));
    a.Receive(*b);
    if (restart) {
        a.notebook.reset();
        if (!seal)
            a.file.Close();
        a.notebook = std::make_unique<Notebook>(a.file, a.path);
        a.notebook->SetStateDir(a.dir.filePath(QStringLiteral("state")));
        a.Open();
    } else {
        a.notebook->CatchUp();
    }
    const QString told = a.notebook->MergeCopy(copy, seal, !restart);
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"alpha", "charlie", "xray"}),
             qPrintable(Describe(merged) + QLatin1Char(' ') + told));
}

void TestLineage::stateReachedAgainStillGivesABase()
{
    // A deletes an entry and puts it back: the same entries are a state
    // again, and the lineage goes round. B, from that state, deletes
    // another; its file is made on top of A's and deletes it here too.
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    a.notebook->RemoveRow(1);
    a.notebook->InsertRow(1, Entry("bravo"));
    a.notebook->AppendRow(Entry("mine"));
    b->ReceiveLineage(a);
    b->notebook->RemoveRow(2);
    a.Receive(*b);
    a.notebook->CatchUp();
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"alpha", "bravo", "mine"}), qPrintable(Describe(merged)));
}

void TestLineage::parentOfAStateWrittenAgainIsItsFirstTime()
{
    // B changed the notebook on top of A's state of alpha, bravo, charlie
    // and merged A's copy with four added. A then deleted four: its
    // entries are that state again, a later time of it. B's change came
    // from the earlier time; taken as the later one, it would make A's
    // deletion of four look like what both came from, and four an entry
    // B added.
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    a.notebook->AppendRow(Entry("zulu"));
    a.notebook->RemoveRow(3);
    const auto b = a.Clone();
    a.notebook->AppendRow(Entry("four"));
    b->notebook->InsertRow(0, Entry("bee"));
    const QString copy = b->ReceiveCopy(a, QStringLiteral("AAAAAAA"));
    QVERIFY(!copy.isEmpty());
    b->notebook->MergeCopy(copy, false, false, {});
    QCOMPARE(Websites(*b->notebook), (QByteArrayList{"bee", "alpha", "bravo", "charlie", "four"}));
    a.notebook->RemoveRow(3);
    a.notebook->InsertRow(1, Entry("seven"));
    a.Receive(*b);
    a.notebook->CatchUp();
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"bee", "alpha", "seven", "bravo", "charlie"}),
             qPrintable(Describe(merged)));
}

void TestLineage::cutCopyOfAStateWrittenKeepsItsDeletions()
{
    // B deletes an entry, then is killed inside the append of another: its
    // file is the state it wrote and part of a record. The whole records
    // are that state, its lineage says so: the delete holds.
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    QFile cut(b->path);
    QVERIFY(cut.open(QIODevice::Append));
    QCOMPARE(cut.write(Bytes({"delta"}).left(80)), qint64(80));
    cut.close();
    a.notebook->AppendRow(Entry("mine"));
    const QString copy = a.ReceiveCopy(*b, QStringLiteral("BBBBBBB"));
    const QString told = a.notebook->MergeCopy(copy, false, true);
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"alpha", "charlie", "mine"}),
             qPrintable(Describe(merged) + QLatin1Char(' ') + told));
}

void TestLineage::fastForwardTakesTheirs()
{
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    b->notebook->AppendRow(Entry("xray"));
    a.Receive(*b);
    a.notebook->CatchUp();
    QCOMPARE(Websites(*a.notebook), (QByteArrayList{"alpha", "charlie", "xray"}));
    QVERIFY2(ReadFile(a.path) == ReadFile(b->path), "made on top of A's state: taken, not written");
}

void TestLineage::lineageArrivingLateTakesOutWhatTheyDeleted()
{
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    // The notebook arrives before B's lineage: nothing can be deleted yet.
    a.Receive(*b, false);
    a.notebook->CatchUp();
    QCOMPARE(Websites(*a.notebook), (QByteArrayList{"alpha", "bravo", "charlie"}));
    QVERIFY2(a.notebook->TakeMergedText().contains(Notebook::CameBackText(1)),
             "the user is told what came back");
    QVERIFY(!a.notebook->ChangedOnDisk());
    a.ReceiveLineage(*b);
    QVERIFY2(a.notebook->ChangedOnDisk(), "a lineage that arrived is a change to look at");
    a.notebook->CatchUp();
    const QByteArrayList now = Websites(*a.notebook);
    QVERIFY2(now == (QByteArrayList{"alpha", "charlie"}), qPrintable(Describe(now)));
    QCOMPARE(ReadFile(a.path), Bytes({"alpha", "charlie"}));
}

void TestLineage::lineageArrivingAfterARestartTakesOutWhatTheyDeleted()
{
    Computer a;
    a.Create({"alpha", "bravo", "charlie"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    a.notebook->AppendRow(Entry("mine"));
    // Merged two-way for want of B's lineage; A's program then starts
    // again before the lineage arrives.
    a.Receive(*b, false);
    a.notebook->CatchUp();
    QCOMPARE(Websites(*a.notebook), (QByteArrayList{"alpha", "bravo", "charlie", "mine"}));
    a.notebook.reset();
    a.file.Close();
    a.notebook = std::make_unique<Notebook>(a.file, a.path);
    a.notebook->SetStateDir(a.dir.filePath(QStringLiteral("state")));
    a.Open();
    a.ReceiveLineage(*b);
    a.notebook->CatchUp();
    const QByteArrayList now = Websites(*a.notebook);
    QVERIFY2(now == (QByteArrayList{"alpha", "charlie", "mine"}), qPrintable(Describe(now)));
}

void TestLineage::notWholeRecordsAreNeverDeletions_data()
{
    QTest::addColumn<bool>("asCopy");
    QTest::newRow("conflict copy") << true;
    QTest::newRow("file replaced") << false;
}

void TestLineage::notWholeRecordsAreNeverDeletions()
{
    QFETCH(bool, asCopy);
    Computer a;
    a.Create({"alpha", "bravo", "charlie", "delta"}, false);
    // Two records and 100 bytes of the four, as a sync cut short leaves it.
    const QByteArray cut = Bytes({"alpha", "bravo", "charlie", "delta"}).left(2 * 165 + 100);
    QString told;
    if (asCopy) {
        const QString copy =
            a.folder + QStringLiteral("/LockboxF.sync-conflict-20270105-101010-BBBBBBB.qxe");
        QVERIFY(WriteFile(copy, cut));
        told = a.notebook->MergeCopy(copy, false, true);
    } else {
        QVERIFY(WriteFile(a.path, cut));
        a.notebook->CatchUp();
        told = a.notebook->TakeMergedText();
    }
    const QByteArrayList merged = Websites(*a.notebook);
    QVERIFY2(merged == (QByteArrayList{"alpha", "bravo", "charlie", "delta"}),
             qPrintable(Describe(merged) + QLatin1Char(' ') + told));
    QCOMPARE(ReadFile(a.path), Bytes({"alpha", "bravo", "charlie", "delta"}));
}

void TestLineage::copyTooLargeForMemoryIsLeftWithANotice()
{
    Computer a;
    a.Create({"alpha"}, false);
    const QString copy =
        a.folder + QStringLiteral("/LockboxF.sync-conflict-20270105-101010-BBBBBBB.qxe");
    {
        QFile sparse(copy);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(qint64(1) << 40));
    }
    Notebook::CopyOutcome outcome = Notebook::CopyOutcome::Merged;
    QString told;
    try {
        told = a.notebook->MergeCopy(copy, false, true, {}, &outcome);
    } catch (const std::exception &e) {
        QFAIL(qPrintable(QStringLiteral("thrown: ") + QString::fromLocal8Bit(e.what())));
    }
    QCOMPARE(told, Notebook::CopyTooLargeText(copy, qint64(1) << 40));
    QVERIFY(outcome == Notebook::CopyOutcome::Left);
    QVERIFY2(QFile::exists(copy), "a copy not merged stays where it is");
    QCOMPARE(Websites(*a.notebook), QByteArrayList{"alpha"});
}

void TestLineage::copyOfTheOtherFormMergedTwoWay_data()
{
    QTest::addColumn<bool>("notebookSealed");
    QTest::addColumn<bool>("copySealed");
    QTest::addColumn<bool>("copyOtherPassword");
    QTest::addColumn<bool>("passwordGiven");
    QTest::addColumn<bool>("merged");

    QTest::newRow("plain copy, sealed notebook") << true << false << false << false << true;
    QTest::newRow("sealed copy, plain notebook") << false << true << false << true << true;
    QTest::newRow("sealed copy, another password") << true << true << true << true << true;
    QTest::newRow("sealed copy, another password not given")
        << true << true << true << false << false;
}

void TestLineage::copyOfTheOtherFormMergedTwoWay()
{
    QFETCH(bool, notebookSealed);
    QFETCH(bool, copySealed);
    QFETCH(bool, copyOtherPassword);
    QFETCH(bool, passwordGiven);
    QFETCH(bool, merged);

    Computer a;
    a.Create({"alpha", "bravo"}, notebookSealed);
    const QByteArray copyPassword = copyOtherPassword ? QByteArray("other-pw-2") : Password;
    const QString copy = a.folder +
                         QStringLiteral("/LockboxF.sync-conflict-20270105-101010-BBBBBBB.") +
                         (copySealed ? QStringLiteral("sealed") : QStringLiteral("qxe"));
    // Made elsewhere from an older state: bravo was never there.
    if (copySealed)
        sealed::Seal(copy, sealed::NewKey(copyPassword, quick()), Bytes({"alpha", "xray"}));
    else
        QVERIFY(WriteFile(copy, Bytes({"alpha", "xray"})));
    QStringList asked;
    const Notebook::CopyPassword ask = [&](const QString &path) -> std::optional<QByteArray> {
        asked << path;
        if (!passwordGiven)
            return std::nullopt;
        return copyPassword;
    };
    Notebook::CopyOutcome outcome = Notebook::CopyOutcome::Left;
    const QString told = a.notebook->MergeCopy(copy, copySealed, true, ask, &outcome);
    QCOMPARE(outcome == Notebook::CopyOutcome::Merged, merged);
    QCOMPARE(asked.size(), copySealed && (copyOtherPassword || !notebookSealed) ? 1 : 0);
    const QByteArrayList now = Websites(*a.notebook);
    const QByteArrayList expected =
        merged ? QByteArrayList{"alpha", "bravo", "xray"} : QByteArrayList{"alpha", "bravo"};
    QVERIFY2(Sorted(now) == expected, qPrintable(Describe(now) + QLatin1Char(' ') + told));
    if (!merged)
        return;
    // Written in the notebook's own form, under its own password.
    if (notebookSealed) {
        sealed::Opened opened = sealed::Open(a.sealedPath, Password);
        QCOMPARE(opened.status, sealed::Status::Opened);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                            qsizetype(opened.payload.size())),
                 QByteArray(a.notebook->Bytes().data(), a.notebook->Bytes().size()));
    } else {
        QCOMPARE(ReadFile(a.path),
                 QByteArray(a.notebook->Bytes().data(), a.notebook->Bytes().size()));
    }
}

void TestLineage::lineageFilesAreNoConflictCopies()
{
    const QStringList names = {
        QStringLiteral("LockboxF.lineage-0123456789abcdef"),
        // Syncthing's own conflict copy of one.
        QStringLiteral("LockboxF.sync-conflict-20270105-101010-ABCDEFG.lineage-0123456789abcdef"),
        QStringLiteral("LockboxF (conflicted copy 2027-01-05 101010).lineage-0123456789abcdef"),
    };
    for (const QString &name : names) {
        QVERIFY2(!notebook::IsConflictCopyName(name), qPrintable(name));
        QVERIFY2(lineage::IsLineageName(name), qPrintable(name));
    }
}

void TestLineage::unparsableLineageIsPassedOver()
{
    Computer a;
    a.Create({"alpha", "bravo"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    // Beside B's real lineage, files of garbage and a copy of B's.
    a.ReceiveLineage(*b);
    const QString own = QDir(b->folder).entryList({QStringLiteral("LockboxF.lineage-*")}).value(0);
    QVERIFY(!own.isEmpty());
    QVERIFY(WriteFile(a.folder + QStringLiteral("/LockboxF.lineage-ffffffffffffffff"),
                      QByteArray("\x00\xff garbage\nlockbox-lineage 1\nzz yy\n", 36)));
    QVERIFY(WriteFile(a.folder + QStringLiteral("/LockboxF.lineage-eeeeeeeeeeeeeeee"),
                      "lockbox-lineage 1\nnot an id\n" + QByteArray(300, 'f') + '\n'));
    QVERIFY(WriteFile(a.folder +
                          QStringLiteral("/LockboxF.sync-conflict-20270105-101010-ABCDEFG.") +
                          own.mid(QStringLiteral("LockboxF.").size()),
                      ReadFile(b->folder + QLatin1Char('/') + own)));
    a.Receive(*b);
    a.notebook->CatchUp();
    QCOMPARE(Websites(*a.notebook), QByteArrayList{"alpha"});
}

// A FIFO under a lineage file's name (another program's, or planted) is not
// opened: the merge goes on at once instead of waiting for a writer.
void TestLineage::lineageNameOfAFifoIsPassedOver()
{
    Computer a;
    a.Create({"alpha", "bravo"}, false);
    const auto b = a.Clone();
    b->notebook->RemoveRow(1);
    const QString fifo = a.folder + QStringLiteral("/LockboxF.lineage-00000000000000cc");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    a.Receive(*b);
    a.notebook->CatchUp();
    QCOMPARE(Websites(*a.notebook), QByteArrayList{"alpha"});
}

// A computer whose records cannot be kept (its state folder cannot be
// made) has no device id to keep either: it writes no lineage file at all,
// rather than a new one under a new id at every run.
void TestLineage::noDeviceIdNoLineageFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Lockbox"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteFile(folder + QStringLiteral("/LockboxF.qxe"), Bytes({"alpha", "bravo"})));
    // A regular file where the state folder's parent would be: no one, root
    // included, can make a folder under it.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("blocked")), "x"));
    for (int run = 0; run < 2; ++run) {
        LockboxRecordFile file;
        Notebook n(file, folder + QStringLiteral("/LockboxF.qxe"));
        n.SetStateDir(dir.filePath(QStringLiteral("blocked/state")));
        file.Open(folder + QStringLiteral("/LockboxF.qxe"),
                  UntypedRecordFile::Access::ReadWriteOrRead);
        n.Opened();
        n.Load();
        n.AppendRow(Entry("run" + QByteArray::number(run)));
    }
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*lineage*")}, QDir::Files | QDir::Hidden),
             QStringList());
    QCOMPARE(ReadFile(folder + QStringLiteral("/LockboxF.qxe")),
             Bytes({"alpha", "bravo", "run0", "run1"}));
}

// The hashes of a notebook in the clear are not keyed: once it is sealed
// they would let anyone with a copy of the home folder check guesses of its
// entries. Sealing forgets them, and this computer's lineage file of them.
void TestLineage::sealingForgetsTheHashesInTheClear()
{
    Computer a;
    a.Create({"alpha", "bravo"}, false);
    a.notebook->AppendRow(Entry("charlie"));
    const QString state = a.dir.filePath(QStringLiteral("state"));
    const auto kept = [&] {
        QStringList names;
        QDirIterator it(state, {QStringLiteral("*.hashes")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next();
        return names;
    };
    QVERIFY2(!kept().isEmpty(), "the states in the clear are kept before the seal");
    a.notebook->ForgetLineage();
    QCOMPARE(kept(), QStringList());
    QCOMPARE(QDir(a.folder).entryList({QStringLiteral("LockboxF.lineage-*")}), QStringList());
}

// A vault that may be written in a folder that may not (another user's
// folder, one file made writable): an entry is still appended in place, but
// a delete, which writes a new file beside the vault, is refused with a
// notice that names the folder, and nothing is written.
void TestLineage::changeNeedingTheFolderIsRefusedInAReadOnlyFolder()
{
    Computer a;
    a.Create({"alpha", "bravo"}, false);
    QVERIFY(QFile::setPermissions(a.folder, QFile::ReadOwner | QFile::ExeOwner));
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(a.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    a.notebook->AppendRow(Entry("charlie"));
    bool refused = false;
    try {
        a.notebook->RemoveRow(0);
    } catch (const notebook::Refusal &refusal) {
        refused = refusal.Notice() ==
                  Notebook::FolderWriteProtectedText(QFileInfo(a.path).absolutePath());
    }
    QVERIFY2(refused, "the delete is refused with the folder's notice");
    QCOMPARE(ReadFile(a.path), Bytes({"alpha", "bravo", "charlie"}));
    QCOMPARE(Websites(*a.notebook), (QByteArrayList{"alpha", "bravo", "charlie"}));
}
QTEST_GUILESS_MAIN(TestLineage)
#include "tst_lineage.moc"
