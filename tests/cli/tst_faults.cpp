// A disk that fails part way through an import, injected through the file
// services' fault hook into lockbox-cli running in this process: the vault
// is back to its old bytes, and the program's own I/O message is told. And
// lockbox-cli killed at each file operation of an import, in a child
// process: the notebook holds all of the import or none of it.
#include "CliKit.h"
#include "cli/Cli.h"

#include "platform/FileServices.h"
#include "store/SealedForm.h"
#include "store/SealedKit.h"
#include "support/FaultInjector.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

const QByteArray Imported = Entry("A", "https://a.example", "ua", "pa", "") +
                            Entry("B", "https://b.example", "ub", "pb", "") +
                            Entry("C", "https://c.example", "uc", "pc", "");

// The k-th file operation from the creation of the vault's new file on
// fails with `err`.
class FailingDisk
{
public:
    FailingDisk(int k, int err)
    {
        fs::SetFaultHook([=, at = 0](fs::FileOp op) mutable {
            if (at > 0 || op == fs::FileOp::Create)
                ++at;
            return at == k ? err : 0;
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

TConfigRecord RecordOf(const QByteArray &bytes)
{
    TConfigRecord r;
    std::memcpy(&r, bytes.constData(), sizeof r);
    return r;
}

// Whether `path`, if it is there, may be read by its owner only.
bool PrivateIfThere(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) == 0;
}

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
    void importKilled_data();
    void importKilled();
};

// The import writes the vault anew beside the old one and renames it over:
// until the rename the old file stays; after it only the folder's flush can
// fail, and the import is there.
void TestFaults::importFails_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("errnum");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("told");
    const QString nothing = QStringLiteral("Nothing imported; the notebook is as it was.");
    QTest::newRow("creating the new file, EIO") << 1 << EIO << Old << "I/O error 5.\n" + nothing;
    QTest::newRow("writing the entries already there, disk full")
        << 2 << ENOSPC << Old << "Disk full.\n" + nothing;
    QTest::newRow("writing the imported ones, EIO")
        << 3 << EIO << Old << "I/O error 5.\n" + nothing;
    QTest::newRow("flushing it, EIO") << 4 << EIO << Old << "I/O error 5.\n" + nothing;
    QTest::newRow("renaming it, disk full") << 5 << ENOSPC << Old << "Disk full.\n" + nothing;
    QTest::newRow("flushing the folder, EIO")
        << 6 << EIO << Old + Imported
        << "I/O error 5.\nThe import is in the vault, but it is not known to have reached the "
           "disk";
}

void TestFaults::importFails()
{
    QFETCH(int, k);
    QFETCH(int, errnum);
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
        const FailingDisk disk(k, errnum);
        exitCode = cli::Run({QStringLiteral("lockbox-cli"), QStringLiteral("import"), file,
                             QStringLiteral("--password-stdin")},
                            {int(in.handle()), int(out.handle()), int(err.handle())});
    }
    const QString said = QString::fromUtf8(Contents(out) + Contents(err));
    QVERIFY2(exitCode == cli::IoFailure && said.contains(told), qPrintable(said));
    QCOMPARE(data.readVault(), vault);
    QVERIFY2(!QFile::exists(data.vaultPath() + QStringLiteral(".tmp")),
             "the new file stays beside the vault");
}

void TestFaults::importInterrupted_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("sig");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("told");
    const QByteArray all = Old + Imported;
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

void TestFaults::importKilled_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy") << false;
    QTest::newRow("sealed") << true;
}

// lockbox-cli killed (SIGKILL) as its n-th file operation is about to run,
// for n = 1, 2, ... until an import completes: the notebook holds the old
// entries or all of the import, and nothing of a kill stays beside it once
// the notebook is opened again.
void TestFaults::importKilled()
{
    QFETCH(bool, sealedForm);
    // The initial password is never sealed under.
    const QByteArray password = sealedForm ? QByteArray("Kx9#sealed-master") : clikit::Password;
    bool completed = false;
    for (int n = 1; n <= 200 && !completed; ++n) {
        TempDataDir data;
        data.writeConfig(fixture::Config(0, password));
        data.writeVault(Old);
        if (sealedForm) {
            const auto o = sealedform::TurnOn(data.dataDir(), password, RecordOf(data.readConfig()),
                                              sealedkit::Small);
            QVERIFY(o.result == sealedform::Result::Done);
        }
        const QString file = data.base() + QStringLiteral("/in.csv");
        clikit::WriteFile(file, Csv);
        QTemporaryFile in, out;
        QVERIFY(in.open() && out.open());
        in.write(password + '\n');
        in.flush();
        in.seek(0);

        const pid_t pid = ::fork();
        QVERIFY2(pid >= 0, "fork");
        if (pid == 0) {
            FaultInjector faults;
            // A page per system call: a kill falls between the pages of a
            // large write too.
            faults.capTransfers(4096);
            faults.killAt(n);
            ::_exit(cli::Run({QStringLiteral("lockbox-cli"), QStringLiteral("import"), file,
                              QStringLiteral("--password-stdin")},
                             {int(in.handle()), int(out.handle()), int(out.handle())}));
        }
        int status = 0;
        QVERIFY(::waitpid(pid, &status, 0) == pid);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        completed = WIFEXITED(status) && WEXITSTATUS(status) == cli::Done;
        QVERIFY2(killed || completed,
                 qPrintable(QStringLiteral("operation %1: status %2\n").arg(n).arg(status) +
                            QString::fromUtf8(Contents(out))));

        QByteArray why;
        const QByteArray now =
            sealedForm ? sealedkit::OpenNotebook(data.dataDir(), password, &why).value_or(why)
                       : data.readVault();
        QVERIFY2(now == Old || now == Old + Imported,
                 qPrintable(QStringLiteral("killed at file operation %1: %2 entries (%3 bytes "
                                           "over), neither the old 2 nor the 5 after")
                                .arg(n)
                                .arg(now.size() / 165)
                                .arg(now.size() % 165)));
        QVERIFY2(!completed || now == Old + Imported, "completed without the import");
        // What a kill leaves beside the notebook holds entries: for its owner
        // only, never taken for the notebook, and gone with the next change.
        const QString temp = (sealedForm ? data.sealedPath() : data.vaultPath()) + ".tmp";
        QVERIFY2(PrivateIfThere(temp), "a temporary file others may read");
        const clikit::Result listed = clikit::Run(data, {QStringLiteral("ls")}, password);
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.Describe()));
        if (!completed) {
            clikit::WriteFile(file, "name,url,username,password\nD,https://d.example,ud,pd\n");
            const clikit::Result again =
                clikit::Run(data, {QStringLiteral("import"), file}, password);
            QVERIFY2(again.exitCode == 0, qPrintable(again.Describe()));
            QVERIFY2(!QFile::exists(temp), "a temporary file outlives the next change");
        }
    }
    QVERIFY2(completed, "the import never completed");
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
