// The sync tools' conflict copies of the notebook's data files: the names
// recognised and those not, the search of a data folder (regular files only,
// never through a link), and moving a merged copy aside.
#include "notebook/ConflictCopies.h"
#include "platform/IoError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace notebook;

namespace
{
// QVERIFY2 returns from this helper alone, so after a failed open the calling test is marked as
// failed but goes on running. The file is closed when f leaves scope, so its bytes can be read
// back by path as soon as the helper returns.
void WriteFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// A file that can't be opened gives "<missing>", so a failed comparison shows that apart from an
// empty file. Opening follows links, so a dangling link reads as "<missing>" too.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestConflictCopies : public QObject
{
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void findsRegularFilesOnly();
    void missingFolderHasNone();
    void moveAside();
    void moveAsideMissingFile();
};

// For the names not recognised, the sealed and tool columns are fillers: names() compares them
// just for the recognised ones.
void TestConflictCopies::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("recognised");
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<QString>("tool");

    QTest::newRow("Syncthing") << "LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe" << true
                               << false << "Syncthing";
    QTest::newRow("Syncthing, sealed")
        << "LockboxF.sync-conflict-20261214-101010-ABCDEFG.sealed" << true << true << "Syncthing";
    QTest::newRow("Nextcloud") << "LockboxF (conflicted copy 2026-12-14 101010).qxe" << true
                               << false << "Nextcloud";
    QTest::newRow("Nextcloud, sealed")
        << "LockboxF (conflicted copy 2026-12-14 101010).sealed" << true << true << "Nextcloud";
    // The user's name before 's is outside ASCII here and holds a space in the row for "Li Ming",
    // so the match can't limit that part to Latin letters or to one word.
    QTest::newRow("Dropbox") << QStringLiteral("LockboxF (某某's conflicted copy 2026-12-14).qxe")
                             << true << false << "Dropbox";
    QTest::newRow("Dropbox, sealed")
        << QStringLiteral("LockboxF (某某's conflicted copy 2026-12-14).sealed") << true << true
        << "Dropbox";
    // The counter adds a pair of parentheses inside the outer one, so the name ends in "))" before
    // its extension.
    QTest::newRow("Dropbox, second copy of a day")
        << "LockboxF (Li Ming's conflicted copy 2026-12-14 (1)).qxe" << true << false << "Dropbox";

    QTest::newRow("the vault itself") << "LockboxF.qxe" << false << false << "";
    QTest::newRow("the sealed file itself") << "LockboxF.sealed" << false << false << "";
    QTest::newRow("the sealed file being written") << "LockboxF.sealed.tmp" << false << false << "";
    QTest::newRow("settings copy of Syncthing")
        << "config.sync-conflict-20261214-101010-ABCDEFG.ini" << false << false << "";
    QTest::newRow("settings copy of Nextcloud")
        << "config (conflicted copy 2026-12-14 101010).ini" << false << false << "";
    // The whole name of a copy is still in here with a suffix after it. A match not tied to the
    // end of the name would accept it, and a copy already merged would be merged again.
    QTest::newRow("a merged copy")
        << "LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe.merged" << false << false << "";
    QTest::newRow("a merged copy, second")
        << "LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe.merged-2" << false << false << "";
    // The date has seven digits instead of eight.
    QTest::newRow("short date") << "LockboxF.sync-conflict-2026121-101010-ABCDEFG.qxe" << false
                                << false << "";
    // The last part has six characters, where the recognised names have seven.
    QTest::newRow("short device") << "LockboxF.sync-conflict-20261214-101010-ABCDEF.qxe" << false
                                  << false << "";
    QTest::newRow("another file's copy")
        << "Other.sync-conflict-20261214-101010-ABCDEFG.qxe" << false << false << "";
    QTest::newRow("another extension")
        << "LockboxF (conflicted copy 2026-12-14 101010).txt" << false << false << "";
    QTest::newRow("editor's backup")
        << "LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe~" << false << false << "";
    QTest::newRow("Dropbox without a name")
        << "LockboxF ('s conflicted copy 2026-12-14).qxe" << false << false << "";
}

void TestConflictCopies::names()
{
    QFETCH(QString, name);
    QFETCH(bool, recognised);
    QFETCH(bool, sealed);
    QFETCH(QString, tool);
    // Starts as the opposite of what is expected, so a recogniser that returns true but leaves the
    // flag unwritten fails the comparison below.
    bool gotSealed = !sealed;
    QString gotTool;
    QCOMPARE(IsConflictCopyName(name, &gotSealed, &gotTool), recognised);
    // The two out-parameters are optional; leaving them out must not change the answer.
    QCOMPARE(IsConflictCopyName(name), recognised);
    if (recognised) {
        QCOMPARE(gotSealed, sealed);
        QCOMPARE(gotTool, tool);
    }
}

// The names of the links and of the folder fit the patterns in full (LINKLNK and DIRECTO have the
// seven characters needed), so what keeps them out of the list has to be their kind and not their
// name.
void TestConflictCopies::findsRegularFilesOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString d = dir.path();
    const QString nextcloud = d + "/LockboxF (conflicted copy 2026-12-14 101010).qxe";
    const QString syncthing = d + "/LockboxF.sync-conflict-20261214-101010-ABCDEFG.sealed";
    WriteFile(nextcloud);
    WriteFile(syncthing);
    WriteFile(d + "/LockboxF.qxe");
    WriteFile(d + "/config.sync-conflict-20261214-101010-ABCDEFG.ini");
    WriteFile(d + "/elsewhere.qxe");
    // A link named like a copy, to a real file and to nothing; a folder.
    QVERIFY(::symlink(qPrintable(d + "/elsewhere.qxe"),
                      qPrintable(d + "/LockboxF.sync-conflict-20261214-111111-LINKLNK.qxe")) == 0);
    // The dangling link would slip through a search that drops entries by looking at what a link
    // points to, since here there is nothing to look at.
    QVERIFY(::symlink("/nonexistent",
                      qPrintable(d + "/LockboxF (conflicted copy 2026-12-14 121212).qxe")) == 0);
    QVERIFY(QDir(d).mkdir("LockboxF.sync-conflict-20261214-131313-DIRECTO.qxe"));

    const QList<ConflictCopy> copies = FindConflictCopies(d);
    QStringList got;
    for (const ConflictCopy &c : copies)
        got << QStringLiteral("%1 %2 %3").arg(c.path, c.tool).arg(c.sealed);
    // The order counts in this comparison: the Nextcloud name comes first, which is also the order
    // by name, as a space sorts before a dot. The sealed flag passes through arg() as a number,
    // hence 0 and 1.
    QCOMPARE(got, (QStringList{nextcloud + " Nextcloud 0", syncthing + " Syncthing 1"}));
}

// A folder that doesn't exist gives an empty list, not an exception; one thrown here would fail
// the test.
void TestConflictCopies::missingFolderHasNone()
{
    QTemporaryDir dir;
    QVERIFY(FindConflictCopies(dir.path() + "/missing").isEmpty());
}

void TestConflictCopies::moveAside()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.path() + "/LockboxF.sync-conflict-20261214-101010-ABCDEFG.qxe";
    WriteFile(copy, "first");
    // Asking for the name must not take it: the move that follows still has to end up at .merged
    // and not at .merged-2.
    QCOMPARE(MergedName(copy), copy + ".merged");
    MoveAside(copy);
    QVERIFY2(!QFile::exists(copy), "the copy is still there");
    QCOMPARE(ReadFile(copy + ".merged"), QByteArray("first"));
    QVERIFY2(FindConflictCopies(dir.path()).isEmpty(), "a merged copy is found again");

    // The same name again, while .merged is taken, and .merged-2 by a
    // dangling link: nothing is overwritten.
    WriteFile(copy, "second");
    // QFile::exists() follows links and says false for a dangling one, so a search for a free name
    // that relied on it would pick .merged-2 and the rename would replace the link.
    QVERIFY(::symlink("/nonexistent", qPrintable(copy + ".merged-2")) == 0);
    // .merged is a file and .merged-2 a link, so the first free name is .merged-3.
    QCOMPARE(MergedName(copy), copy + ".merged-3");
    MoveAside(copy);
    QCOMPARE(ReadFile(copy + ".merged"), QByteArray("first"));
    QCOMPARE(ReadFile(copy + ".merged-3"), QByteArray("second"));
    // isSymLink() looks at the link itself, so it holds although the target doesn't exist.
    QVERIFY(QFileInfo(copy + ".merged-2").isSymLink());
}

// The failure must reach the caller as an exception with the code for a missing file. A silent
// return would get to the QFAIL, and an exception of another type would not be caught here and
// would fail the test too.
void TestConflictCopies::moveAsideMissingFile()
{
    QTemporaryDir dir;
    const QString copy = dir.path() + "/LockboxF (conflicted copy 2026-12-14 101010).qxe";
    try {
        MoveAside(copy);
        QFAIL("moving a missing copy did not fail");
    } catch (const EInOutError &e) {
        QCOMPARE(e.ErrorCode(), io::FileNotFound);
    }
}

QTEST_GUILESS_MAIN(TestConflictCopies)
#include "tst_conflictcopies.moc"
