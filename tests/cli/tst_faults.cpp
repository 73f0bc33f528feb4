// A disk that fails part way through an import, injected through the file
// services' fault hook into lockbox-cli running in this process: the vault
// is back to its old bytes, and the program's own I/O message is told.
#include "CliKit.h"
#include "cli/Cli.h"

#include "platform/FileServices.h"

#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <csignal>

using fixture::Entry;

namespace
{
const QByteArray Old = Entry("old-1", "https://one.example", "u1", "p1", "") +
                       Entry("old-2", "https://two.example", "u2", "p2", "");
// Three rows, so the failure can fall on the first, a middle or the last write.
const QByteArray Csv = "name,url,username,password\n"
                       "A,https://a.example,ua,pa\n"
                       "B,https://b.example,ub,pb\n"
                       "C,https://c.example,uc,pc\n";

// The vault's k-th write fails with `writeErr`; every cut fails with
// `truncateErr` (0: no failure).
class FailingDisk
{
public:
    FailingDisk(int k, int writeErr, int truncateErr)
    {
        fs::SetFaultHook([=, writes = 0](fs::FileOp op) mutable {
            if (op == fs::FileOp::Write && ++writes == k)
                return writeErr;
            return op == fs::FileOp::Truncate ? truncateErr : 0;
        });
    }
    ~FailingDisk() { fs::SetFaultHook({}); }
};

// A signal to stop that arrives at the first file operation of kind `op`
// once the import has begun (its own handler has replaced the one of the
// test's start): a Read while the vault is loaded, a Write while it is
// written.
class SignalDuringImport
{
public:
    SignalDuringImport(fs::FileOp when, int sig)
    {
        struct sigaction start {
        };
        ::sigaction(sig, nullptr, &start);
        fs::SetFaultHook([=, sent = false](fs::FileOp op) mutable {
            struct sigaction now {
            };
            ::sigaction(sig, nullptr, &now);
            if (!sent && op == when && now.sa_handler != start.sa_handler) {
                sent = true;
                ::raise(sig);
            }
            return 0;
        });
    }
    ~SignalDuringImport() { fs::SetFaultHook({}); }
};

QByteArray Contents(QTemporaryFile &f)
{
    f.seek(0);
    return f.readAll();
}
} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("LC_ALL", "C.UTF-8"); }
    void importFails_data();
    void importFails();
    void importInterrupted_data();
    void importInterrupted();
};

void TestFaults::importFails_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("writeErr");
    QTest::addColumn<int>("truncateErr");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("told");
    QTest::newRow("first write, EIO")
        << 1 << EIO << 0 << Old << "I/O error 5.\nNothing imported; the vault is as it was.";
    QTest::newRow("second write, disk full")
        << 2 << ENOSPC << 0 << Old << "Disk full.\nNothing imported; the vault is as it was.";
    QTest::newRow("last write, EIO")
        << 3 << EIO << 0 << Old << "I/O error 5.\nNothing imported; the vault is as it was.";
    QTest::newRow("second write, and the cut back fails too")
        << 2 << EIO << EIO << Old + Entry("A", "https://a.example", "ua", "pa", "")
        << "I/O error 5.\nThe vault could not be cut back to its old size";
}

void TestFaults::importFails()
{
    QFETCH(int, k);
    QFETCH(int, writeErr);
    QFETCH(int, truncateErr);
    QFETCH(QByteArray, vault);
    QFETCH(QString, told);

    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Old);
    const QString file = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(file, Csv);
    QTemporaryFile in, out, err;
    QVERIFY(in.open() && out.open() && err.open());
    in.write(clikit::Password + '\n');
    in.flush();
    in.seek(0);

    int exitCode;
    {
        const FailingDisk disk(k, writeErr, truncateErr);
        exitCode = cli::Run({QStringLiteral("lockbox-cli"), QStringLiteral("import"), file,
                             QStringLiteral("--password-stdin")},
                            {int(in.handle()), int(out.handle()), int(err.handle())});
    }
    const QString said = QString::fromUtf8(Contents(out) + Contents(err));
    QVERIFY2(exitCode == cli::IoFailure && said.contains(told), qPrintable(said));
    QCOMPARE(data.readVault(), vault);
}

void TestFaults::importInterrupted_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("sig");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("told");
    const QByteArray all = Old + Entry("A", "https://a.example", "ua", "pa", "") +
                           Entry("B", "https://b.example", "ub", "pb", "") +
                           Entry("C", "https://c.example", "uc", "pc", "");
    const char *finished = "added 3, duplicates 0, skipped 0, cut 0\n"
                           "lockbox-cli: %1 came while the vault was being written: the import "
                           "was finished first, and all of it is in the vault.\n";
    QTest::newRow("Ctrl+C while the vault is written: all of it, told, exit 5")
        << int(fs::FileOp::Write) << SIGINT << 5 << all
        << QString::fromUtf8(finished).arg(QStringLiteral("SIGINT (Ctrl+C)"));
    QTest::newRow("SIGTERM while the vault is written: all of it, told, exit 5")
        << int(fs::FileOp::Write) << SIGTERM << 5 << all
        << QString::fromUtf8(finished).arg(QStringLiteral("SIGTERM"));
    QTest::newRow("Ctrl+C while the vault is read: nothing, told, exit 130")
        << int(fs::FileOp::Read) << SIGINT << 128 + SIGINT << Old
        << "lockbox-cli: interrupted by SIGINT (Ctrl+C); nothing imported.\n";
    QTest::newRow("SIGHUP while the vault is read: nothing, told, exit 129")
        << int(fs::FileOp::Read) << SIGHUP << 128 + SIGHUP << Old
        << "lockbox-cli: interrupted by SIGHUP; nothing imported.\n";
}

// Either nothing of the import is written or all of it, what it printed says
// which, and so does the exit status.
void TestFaults::importInterrupted()
{
    QFETCH(int, when);
    QFETCH(int, sig);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, vault);
    QFETCH(QString, told);

    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Old);
    const QString file = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(file, Csv);
    QTemporaryFile in, out, err;
    QVERIFY(in.open() && out.open() && err.open());
    in.write(clikit::Password + '\n');
    in.flush();
    in.seek(0);

    int status;
    {
        const SignalDuringImport signal(fs::FileOp(when), sig);
        status = cli::Run({QStringLiteral("lockbox-cli"), QStringLiteral("import"), file,
                           QStringLiteral("--password-stdin")},
                          {int(in.handle()), int(out.handle()), int(err.handle())});
    }
    const QString said = QString::fromUtf8(Contents(out) + Contents(err));
    QVERIFY2(status == exitCode && said == told, qPrintable(QString::number(status) + said));
    QCOMPARE(data.readVault(), vault);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
