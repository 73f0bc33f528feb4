// Data files that are not what a command expects: files the user may read
// but not write, and a vault too large for the memory of the process. The
// built binary, run as a user who owns nothing else here when the suite runs
// as root.
#include "CliKit.h"

#include <QDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using clikit::Args;
using clikit::GiveToNobody;
using fixture::Entry;

namespace
{
const QByteArray Two = Entry("mail", "https://mail.example.com", "alice", "pw0", "") +
                       Entry("forum", "https://forum.example.org", "bob", "pw2", "note");

void Chmod(const QString &path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT
private slots:
    void readOnlyFiles_data();
    void readOnlyFiles();
    void vaultTooLarge_data();
    void vaultTooLarge();
};

void TestFiles::readOnlyFiles_data()
{
    QTest::addColumn<QString>("readOnly"); // "settings", "vault" or "both"
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // in standard output, or in the error on a failure
    for (const char *which : {"settings", "vault", "both"}) {
        const bool vaultReadOnly = qstrcmp(which, "settings") != 0;
        QTest::addRow("%s read-only/ls", which) << which << Args({"ls"}) << 0 << "forum";
        QTest::addRow("%s read-only/show", which) << which << Args({"show", "2"}) << 0 << "pw2";
        QTest::addRow("%s read-only/export", which) << which << Args({"export"}) << 0 << "pw0";
        // Writing the vault is the one thing a write-protected vault refuses.
        QTest::addRow("%s read-only/import", which)
            << which << (Args({"import"}) << QStringLiteral("IN")) << (vaultReadOnly ? 3 : 0)
            << (vaultReadOnly ? QStringLiteral("File access denied.")
                              : QStringLiteral("added 1, duplicates 0"));
    }
}

void TestFiles::readOnlyFiles()
{
    QFETCH(QString, readOnly);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempDataDir data;
    const QByteArray config = fixture::Config(0, clikit::Password);
    data.writeConfig(config);
    data.writeVault(Two);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, "name,url,username,password\nnew,https://new.example,u,p\n");
    args.replaceInStrings(QStringLiteral("IN"), csv);
    GiveToNobody(data.base());
    if (readOnly != "vault")
        Chmod(data.configPath(), 0400);
    if (readOnly != "settings")
        Chmod(data.vaultPath(), 0400);

    const clikit::Result r = clikit::Run(data, args, clikit::Password, true);
    QVERIFY2(r.exitCode == exitCode && (exitCode == 0 ? r.out : r.err).contains(told),
             qPrintable(r.Describe()));
    QCOMPARE(data.readConfig(), config);
    if (exitCode != 0)
        QCOMPARE(data.readVault(), Two);
}

void TestFiles::vaultTooLarge_data()
{
    QTest::addColumn<qint64>("bytes");
    // 0: no limit; otherwise the address space the process may use.
    QTest::addColumn<qint64>("limit");
    // Far more than memory and swap on any machine: the storage is refused.
    QTest::newRow("15 TiB") << (qint64(15) << 40) << qint64(0);
#ifndef LOCKBOX_SANITIZE
    // The sanitizers reserve more address space than any such limit.
    QTest::newRow("1 GiB under a 512 MiB limit") << (qint64(1) << 30) << (qint64(512) << 20);
#endif
}

void TestFiles::vaultTooLarge()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, limit);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault({});
    QVERIFY(fixture::SparseFile(data.vaultPath(), bytes));

    for (const char *command : {"ls", "export"}) {
        QProcess p;
        p.setProcessEnvironment(clikit::Environment(data));
        const QStringList args{QString::fromLatin1(command), QStringLiteral("--password-stdin")};
        if (limit > 0)
            p.start(QStringLiteral("prlimit"),
                    QStringList{QStringLiteral("--as=%1").arg(limit), QStringLiteral("--"),
                                QStringLiteral(LOCKBOX_CLI)} +
                        args);
        else
            p.start(QStringLiteral(LOCKBOX_CLI), args);
        p.write(clikit::Password + '\n');
        p.closeWriteChannel();
        const clikit::Result r = clikit::Finish(p);
        // Told in the program's words with the size, never an abort.
        QVERIFY2(r.exitCode == 3 &&
                     r.err.contains(QStringLiteral("too large to open (%1 bytes)").arg(bytes)),
                 qPrintable(r.Describe()));
    }
    QCOMPARE(QFileInfo(data.vaultPath()).size(), bytes);
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
