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
    void readOnlyFolder_data();
    void readOnlyFolder();
    void folderReadOnlyVaultWritable_data();
    void folderReadOnlyVaultWritable();
    void dataDirFromEnvironment_data();
    void dataDirFromEnvironment();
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
        // Writing the vault is the one thing a write-protected vault refuses,
        // before the password is asked for.
        QTest::addRow("%s read-only/import", which)
            << which << (Args({"import"}) << QStringLiteral("IN")) << (vaultReadOnly ? 1 : 0)
            << (vaultReadOnly ? QStringLiteral("LockboxF.qxe cannot be written (Permission denied)")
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

void TestFiles::readOnlyFolder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // in standard output, or in the error on a failure
    QTest::newRow("ls") << Args({"ls"}) << 0 << "forum";
    QTest::newRow("show") << Args({"show", "2"}) << 0 << "pw2";
    QTest::newRow("export") << Args({"export"}) << 0 << "pw0";
    QTest::newRow("import --dry-run")
        << (Args({"import", "--dry-run"}) << QStringLiteral("IN")) << 0 << "Dry run";
    QTest::newRow("import") << (Args({"import"}) << QStringLiteral("IN")) << 1
                            << "LockboxF.qxe cannot be written";
    QTest::newRow("seal") << Args({"seal"}) << 1 << "Lockbox cannot be written";
    QTest::newRow("unseal") << Args({"unseal"}) << 1 << "Lockbox cannot be written";
}

// A data folder that can be read but not written (a backup on a read-only
// disk, another user's folder): every command that only reads works, every
// one that writes is refused by name, before the password, with nothing
// changed.
void TestFiles::readOnlyFolder()
{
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
    Chmod(data.configPath(), 0400);
    Chmod(data.vaultPath(), 0400);
    Chmod(data.dataDir(), 0500);

    const clikit::Result r = clikit::Run(data, args, clikit::Password, true);
    const QStringList files = QDir(data.dataDir())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                             QDir::Name | QDir::IgnoreCase);
    Chmod(data.dataDir(), 0700);
    QVERIFY2(r.exitCode == exitCode && (exitCode == 0 ? r.out : r.err).contains(told),
             qPrintable(r.Describe()));
    if (exitCode != 0)
        QVERIFY2(!r.err.contains(QLatin1String("Master password")) &&
                     r.err.contains(QLatin1String("ls, show and export still work")),
                 qPrintable(r.Describe()));
    QCOMPARE(files, (QStringList{QStringLiteral("config.ini"), QStringLiteral("LockboxF.qxe")}));
    QCOMPARE(data.readConfig(), config);
    QCOMPARE(data.readVault(), Two);
}

void TestFiles::folderReadOnlyVaultWritable_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // in standard output, or in the error on a failure
    // One entry is appended in place, which the vault alone allows.
    QTest::newRow("one entry: appended in place")
        << QByteArray("name,url,username,password\nnew,https://new.example,u,p\n") << 0
        << "added 1, duplicates 0";
    // Several are written as a new vault beside the old one and renamed over
    // it, which needs the folder: refused by name, not as a failed file step.
    QTest::newRow("two entries: refused, the folder named")
        << QByteArray("name,url,username,password\nnew,https://new.example,u,p\n"
                      "next,https://next.example,v,q\n")
        << 1 << "Lockbox cannot be written (Permission denied): import changes the data files";
}

// A data folder that cannot be written holding a vault that can (a folder
// another user made writable for one file): an import that needs the folder
// is refused as any write into it is, with nothing written.
void TestFiles::folderReadOnlyVaultWritable()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempDataDir data;
    const QByteArray config = fixture::Config(0, clikit::Password);
    data.writeConfig(config);
    data.writeVault(Two);
    const QString csvPath = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csvPath, csv);
    GiveToNobody(data.base());
    Chmod(data.dataDir(), 0500);

    const clikit::Result r = clikit::Run(data, Args({"import"}) << csvPath, clikit::Password, true);
    const QStringList files = QDir(data.dataDir())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                             QDir::Name | QDir::IgnoreCase);
    Chmod(data.dataDir(), 0700);
    QVERIFY2(r.exitCode == exitCode && (exitCode == 0 ? r.out : r.err).contains(told),
             qPrintable(r.Describe()));
    QCOMPARE(files, (QStringList{QStringLiteral("config.ini"), QStringLiteral("LockboxF.qxe")}));
    QCOMPARE(data.readConfig(), config);
    if (exitCode != 0)
        QCOMPARE(data.readVault(), Two);
}

void TestFiles::dataDirFromEnvironment_data()
{
    QTest::addColumn<QString>("value"); // "-": unset; "OTHER": another absolute folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    QTest::newRow("unset: the XDG folder") << "-" << 0 << "mail";
    QTest::newRow("empty: the XDG folder") << "" << 0 << "mail";
    QTest::newRow("absolute: that folder") << "OTHER" << 0 << "forum";
    QTest::newRow("absolute with a trailing slash") << "OTHER/" << 0 << "forum";
    QTest::newRow("relative: refused")
        << "Lockbox" << 1 << "LOCKBOX_DATA_DIR is not an absolute path: Lockbox";
    QTest::newRow("absolute, missing: no settings yet")
        << "OTHER/none" << 1 << "start lockbox (Zandrel密码箱) once first";
}

// LOCKBOX_DATA_DIR chooses the data folder of one run.
void TestFiles::dataDirFromEnvironment()
{
    QFETCH(QString, value);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(fixture::Entry("mail", "", "", "", ""));
    const QString other = data.base() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    clikit::WriteFile(other + QStringLiteral("/config.ini"), fixture::Config(0, clikit::Password));
    clikit::WriteFile(other + QStringLiteral("/LockboxF.qxe"),
                      fixture::Entry("forum", "", "", "", ""));

    QProcessEnvironment env = clikit::Environment(data);
    env.remove(QStringLiteral("LOCKBOX_DATA_DIR"));
    if (value != QLatin1String("-"))
        env.insert(QStringLiteral("LOCKBOX_DATA_DIR"),
                   QString(value).replace(QStringLiteral("OTHER"), other));
    QProcess p;
    p.setProcessEnvironment(env);
    // From the base folder: a relative value would name a folder that is
    // there.
    p.setWorkingDirectory(data.base());
    p.start(QStringLiteral(LOCKBOX_CLI),
            {QStringLiteral("ls"), QStringLiteral("--password-stdin")});
    p.write(clikit::Password + '\n');
    p.closeWriteChannel();
    const clikit::Result r = clikit::Finish(p);
    QVERIFY2(r.exitCode == exitCode && (exitCode == 0 ? r.out : r.err).contains(told),
             qPrintable(r.Describe()));
    // The one folder chosen, not both.
    QVERIFY2(!(r.out.contains(QLatin1String("mail")) && r.out.contains(QLatin1String("forum"))),
             qPrintable(r.Describe()));
    QVERIFY2(!QFileInfo::exists(other + QStringLiteral("/none")), "a missing folder was made");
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
