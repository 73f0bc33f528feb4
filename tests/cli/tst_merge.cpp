// lockbox-cli merge: a sync tool's conflict copy brought into the notebook
// from the terminal, legacy and sealed, and what it refuses.
#include "CliKit.h"

#include "store/Sealed.h"
#include "store/Settings.h"

#include <QDir>
#include <QTest>

using namespace clikit;

namespace
{
QByteArray entry(const char *website)
{
    return fixture::Entry(website, "https://example.org", "user", "pw", "");
}

const QByteArray A = entry("alpha");
const QByteArray B = entry("bravo");
const QByteArray C = entry("charlie");

sealed::KdfParams quick()
{
    return {1, 8192};
}

void writeSealed(const TempDataDir &data, const QByteArray &vault)
{
    TConfigRecord config;
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), vault);
}

QByteArray sealedEntries(const QString &path, const QByteArray &password = Password)
{
    sealed::Opened opened = sealed::Open(path, password);
    if (opened.status != sealed::Status::Opened)
        return "<unopenable>";
    return QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                      qsizetype(opened.payload.size()));
}

const QString SyncthingCopy = QStringLiteral("/LockboxF.sync-conflict-20261214-101010-ABCDEFG");
} // namespace

class TestCliMerge : public QObject
{
    Q_OBJECT
private slots:
    void mergesACopy_data();
    void mergesACopy();
    void sealedCopyUnderAnotherPassword();
    void refusals_data();
    void refusals();
};

// Every entry of the copy the notebook lacks is added, identical ones once;
// the copy in the data folder is moved aside once the merge is written, a
// file named elsewhere is left.
void TestCliMerge::mergesACopy_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<bool>("inDataFolder");
    QTest::newRow("legacy copy in the folder") << false << true;
    QTest::newRow("legacy file elsewhere") << false << false;
    QTest::newRow("sealed copy in the folder") << true << true;
}

void TestCliMerge::mergesACopy()
{
    QFETCH(bool, sealedForm);
    QFETCH(bool, inDataFolder);
    TempDataDir data;
    const QString copy = (inDataFolder ? data.dataDir() + SyncthingCopy
                                       : data.base() + QStringLiteral("/old-notebook")) +
                         (sealedForm ? QStringLiteral(".sealed") : QStringLiteral(".qxe"));
    if (sealedForm) {
        writeSealed(data, A + B);
        // The other computer's version: the same file's key, another write.
        sealed::Opened opened = sealed::Open(data.sealedPath(), Password);
        sealed::Seal(copy, opened.key, A + C);
    } else {
        data.writeConfig(fixture::Config(0, Password));
        data.writeVault(A + B);
        WriteFile(copy, A + C);
    }
    const Result r = Run(data, {QStringLiteral("merge"), copy});
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    const QByteArray now = sealedForm ? sealedEntries(data.sealedPath()) : data.readVault();
    QCOMPARE(now.size(), 3 * 165);
    QVERIFY2(now.startsWith(A), "the notebook's own entries first, in order");
    QVERIFY(now.contains(B));
    QVERIFY(now.contains(C));
    QVERIFY2(r.out.contains(QStringLiteral("1 entries added")), qPrintable(r.out));
    QCOMPARE(QFile::exists(copy), !inDataFolder);
    QCOMPARE(QFile::exists(copy + QStringLiteral(".merged")), inDataFolder);
    // Merged again (the copy named elsewhere is still there): nothing twice.
    if (!inDataFolder) {
        const Result again = Run(data, {QStringLiteral("merge"), copy});
        QVERIFY2(again.exitCode == 0, qPrintable(again.Describe()));
        QCOMPARE(data.readVault(), now);
    }
}

// A sealed copy under another master password asks for it.
void TestCliMerge::sealedCopyUnderAnotherPassword()
{
    TempDataDir data;
    writeSealed(data, A);
    const QString copy = data.dataDir() + SyncthingCopy + QStringLiteral(".sealed");
    sealed::Seal(copy, sealed::NewKey("other-pw", quick()), B);
    const Result wrong = Run(data, {QStringLiteral("merge"), copy}, Password + "\nnot-it");
    // The notebook's own password was right: the refusal names the copy's.
    QVERIFY2(wrong.exitCode == 1 && wrong.err.contains(QLatin1String("the conflict copy")),
             qPrintable(wrong.Describe()));
    QCOMPARE(sealedEntries(data.sealedPath()), A);
    QVERIFY(QFile::exists(copy));
    const Result r = Run(data, {QStringLiteral("merge"), copy}, Password + "\nother-pw");
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    QCOMPARE(sealedEntries(data.sealedPath()), A + B);
}

// Nothing is written for a copy that cannot be read as a notebook.
void TestCliMerge::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    QTest::newRow("missing") << "missing" << 3 << "The conflict copy cannot be read";
    QTest::newRow("directory") << "directory" << 1 << "is not a regular file";
    QTest::newRow("damaged sealed copy") << "damaged" << 1 << "The conflict copy is damaged";
    // A terabyte that takes no room on the disk: the copy is named, not the
    // notebook, which is as it was.
    QTest::newRow("larger than memory") << "huge" << 3 << "The conflict copy is too large";
}

void TestCliMerge::refusals()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault(A);
    const QString copy = data.dataDir() + SyncthingCopy + QStringLiteral(".qxe");
    if (kind == "huge" && !fixture::SparseFile(copy, qint64(1) << 40))
        QSKIP("the file system makes no sparse file of a terabyte");
    if (kind == "directory")
        QVERIFY(QDir().mkpath(copy));
    if (kind == "damaged") {
        QByteArray bytes(200, '\0');
        bytes.replace(0, 8, QByteArrayLiteral("LKBXSEAL"));
        WriteFile(copy, bytes);
    }
    const Result r = Run(data, {QStringLiteral("merge"), copy});
    QVERIFY2(r.exitCode == exitCode && r.err.contains(told) &&
                 r.err.contains(QLatin1String("othing was written")),
             qPrintable(r.Describe()));
    QCOMPARE(data.readVault(), A);
}

QTEST_MAIN(TestCliMerge)
#include "tst_merge.moc"
