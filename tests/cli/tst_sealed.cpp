// lockbox-cli on a sealed notebook: every command as on the legacy pair, the
// master password deriving the key, a damaged file refused by name, an
// import sealed whole once, and seal and unseal giving the pair back byte for
// byte.
#include "CliKit.h"
#include "cli/Cli.h"
#include "store/SealedKit.h"

#include "platform/FileServices.h"
#include "platform/OneCopy.h"
#include "store/SealedForm.h"
#include "support/FaultInjector.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using fixture::Entry;
using fixture::Gbk;

namespace
{
// Not the initial password: a notebook under that one cannot be sealed. As
// stored (code page 936) and as typed (UTF-8).
const QByteArray Master = Gbk("芝麻开门");
const QByteArray Typed = "芝麻开门";
// The fields hold the characters a CSV writer has to quote (a comma, a double quote, a line
// break), non-ASCII text and, in " octo ", outer spaces that must survive. Later tests take
// Two.left(165) as a shorter vault holding the first entry alone.
const QByteArray Two = Entry(Gbk("网易邮箱"), "https://mail.163.com/", Gbk("张三"), "p,w\"d",
                             Gbk("多行\r\n备注, 逗号")) +
                       Entry("GitHub", "https://github.com/login", " octo ", "s3cret", "");
const QByteArray Csv = "name,url,username,password\n"
                       "A,https://a.example,ua,pa\n"
                       "B,https://b.example,ub,pb\n"
                       "C,https://c.example,uc,pc\n";
// What importing Csv must append, in the order of its rows. Tests compare against Two + Added byte
// for byte, so the order counts, and so does the empty last field of a row whose CSV has no such
// column.
const QByteArray Added = Entry("A", "https://a.example", "ua", "pa", "") +
                         Entry("B", "https://b.example", "ub", "pb", "") +
                         Entry("C", "https://c.example", "uc", "pc", "");
// Handed to clikit::Run by the tests that seal through the command and do not look at the cost.
// sealCalibrates leaves it out and checks the cost written to the file.
const QString Quick = QStringLiteral(LOCKBOX_CLI_QUICK);
// In the order QMap::keys() gives: QString compares by code unit, so the capital L sorts before
// the small c. Written the other way round, this list would equal no listing from Folder().
const QStringList SealedPair{"LockboxF.sealed", "config.ini"};

QStringList Args(std::initializer_list<const char *> words)
{
    QStringList args;
    for (const char *w : words)
        args << QString::fromUtf8(w);
    return args;
}

// The caller must pass at least sizeof(TConfigRecord) bytes; the length is not checked here.
TConfigRecord RecordOf(const QByteArray &bytes)
{
    TConfigRecord r;
    std::memcpy(&r, bytes.constData(), sizeof r);
    return r;
}

// A snapshot of names and contents. Comparing one taken before a command with one taken after
// shows a file added, removed or changed by a single byte. Hidden files are listed too, so a
// forgotten temporary file would show up.
QMap<QString, QByteArray> Folder(const TempDataDir &data)
{
    QMap<QString, QByteArray> files;
    const QDir d(data.dataDir());
    // This computer's lineage file is listed before every change, whether
    // or not the change then lands; it holds no entry and is no notebook.
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden))
        if (!name.startsWith(QLatin1String("LockboxF.lineage-")))
            files.insert(name, clikit::ReadFile(d.filePath(name)));
    return files;
}

QString SealedPath(const TempDataDir &data)
{
    return sealedform::SealedPath(data.dataDir());
}

// A legacy notebook of `vault` under `password`, sealed at the smallest cost
// when asked.
void Make(const TempDataDir &data, const QByteArray &vault, bool seal, quint8 showHelp = 0,
          const QByteArray &password = Master)
{
    // Both files must be there before TurnOn, which works on the folder and is given the record
    // read back from this config.ini. The password is in its stored form (Master), not as typed.
    data.writeConfig(fixture::Config(showHelp, password));
    data.writeVault(vault);
    if (!seal)
        return;
    const auto o =
        sealedform::TurnOn(data.dataDir(), password, RecordOf(data.readConfig()), sealedkit::Small);
    // qFatal rather than QVERIFY: a failed QVERIFY in a helper returns from the helper alone, and
    // the test would go on with a notebook that is not what it asked for.
    if (o.result != sealedform::Result::Done)
        qFatal("the notebook could not be sealed");
}

// Reads the notebook through sealedkit instead of the command under test. The last test uses it on
// the legacy pair as well as on a sealed notebook.
QByteArray Entries(const TempDataDir &data)
{
    QByteArray why;
    // A notebook that does not open yields its reason in angle brackets, so the QCOMPARE of the
    // caller fails and prints it. The call to OpenNotebook is evaluated before the argument of
    // value_or, so `why` is filled by the time the text is built.
    return sealedkit::OpenNotebook(data.dataDir(), Master, &why).value_or("<" + why + ">");
}

// lockbox-cli in this process, for the injected failures.
struct InProcess {
    int status = -1;
    QString said;
};

// A fault hook lives in the memory of the process that set it, so the command has to run here to
// meet it. Three temporary files take the place of the standard streams, since cli::Run works on
// bare descriptors.
InProcess RunHere(const QStringList &args, const QByteArray &input)
{
    QTemporaryFile in, out, err;
    if (!in.open() || !out.open() || !err.open())
        qFatal("no temporary files");
    in.write(input);
    // QFile buffers what it writes: without the flush the descriptor would have nothing to read,
    // and without the seek reading would start at the end of the input.
    in.flush();
    in.seek(0);
    InProcess r;
    r.status = cli::Run(QStringList{QStringLiteral("lockbox-cli")} + args +
                            QStringList{QStringLiteral("--password-stdin")},
                        {int(in.handle()), int(out.handle()), int(err.handle())});
    // The command wrote through the descriptors and left their offsets at the end, so both files
    // are rewound before reading. The two texts are joined: a test that looks at `said` cannot
    // tell output from error.
    out.seek(0);
    err.seek(0);
    r.said = QString::fromUtf8(out.readAll() + err.readAll());
    return r;
}
} // namespace

// Qt Test runs the private slots in this order; one whose name ends in _data fills the table for
// its namesake, which then runs once for each row. Each run makes its own TempDataDir, so rows
// share no files. What they could share is a fault hook, which is process-wide, so a test that
// sets one must clear it even when it fails.
class TestSealedCli : public QObject
{
    Q_OBJECT
private slots:
    void commandsAsOnTheLegacyPair_data();
    void commandsAsOnTheLegacyPair();
    void refusedWithNothingWritten_data();
    void refusedWithNothingWritten();
    void importSealsTheFileOnce();
    void importFailingOnASealedNotebook_data();
    void importFailingOnASealedNotebook();
    void sealThenUnseal_data();
    void sealThenUnseal();
    void administratorsSealAndUnsealLeaveTheOwnersFiles();
    void sealAndUnsealRefused_data();
    void sealAndUnsealRefused();
    void sealCalibrates();
    void leftoverInTheClear_data();
    void leftoverInTheClear();
    void plainCopyThatCannotGoIsNamedAtEveryCommand();
    void sealedFileOfAnotherComputerStays();
    void leftoverOfThisComputerGoesAtAWritingCommand_data();
    void leftoverOfThisComputerGoesAtAWritingCommand();
};

void TestSealedCli::commandsAsOnTheLegacyPair_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("ls") << Args({"ls"}) << 0;
    QTest::newRow("show 1") << Args({"show", "1"}) << 0;
    // Entries are counted from 1 and the notebook has two, so 3 is the first number out of range.
    QTest::newRow("show 3 of 2") << Args({"show", "3"}) << 2;
    for (const char *format : {"lockbox", "keepassxc", "bitwarden", "chrome"})
        QTest::addRow("export -f %s", format) << (Args({"export", "-f"}) << format) << 0;
    // "@" stands for the path of the CSV file and "@@" for that of a second one repeating an entry
    // already in the notebook. The paths exist only once a row runs, so the test puts them in.
    QTest::newRow("import") << Args({"import", "@"}) << 0;
    QTest::newRow("import --dry-run") << Args({"import", "@", "--dry-run"}) << 0;
    QTest::newRow("import of rows already there") << Args({"import", "@@"}) << 0;
}

// Each command says and does on a sealed notebook exactly what it does on
// the same entries in the legacy pair, and the notebook stays sealed.
void TestSealedCli::commandsAsOnTheLegacyPair()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    TempDataDir legacy, sealedData;
    Make(legacy, Two, false);
    Make(sealedData, Two, true);
    // Both runs read the same file at the same path, so a message that names the path cannot make
    // them differ. base() lies outside the data folder, which keeps the CSV out of Folder().
    const QString csv = legacy.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    const QString again = legacy.base() + QStringLiteral("/again.csv");
    // This row matches the second entry of Two down to the spaces around octo.
    clikit::WriteFile(again, "name,url,username,password\nGitHub,https://github.com/login, octo "
                             ",s3cret\n");
    // "@@" has to go first. replaceInStrings works on substrings, so replacing "@" first would
    // turn "@@" into the path of in.csv written twice, and the row would test a file that does not
    // exist.
    args.replaceInStrings(QStringLiteral("@@"), again);
    args.replaceInStrings(QStringLiteral("@"), csv);

    const clikit::Result expected = clikit::Run(legacy, args, Typed);
    const clikit::Result got = clikit::Run(sealedData, args, Typed);
    // The legacy run is held to the exit code of the row before the two are compared; otherwise
    // two runs failing alike would pass.
    QVERIFY2(expected.exitCode == exitCode, qPrintable(expected.Describe()));
    QCOMPARE(got.Describe(), expected.Describe());
    QCOMPARE(Folder(sealedData).keys(), SealedPair);
    // The legacy vault is read after its own run, so for an import the expected entries include
    // the imported ones, and for the other commands they are still Two.
    QCOMPARE(Entries(sealedData), legacy.readVault());
}

// What is wrong with the notebook in each row. WrongPassword leaves the file whole and changes
// what is typed; the others alter, replace or remove LockboxF.sealed.
enum class Broken {
    WrongPassword,
    PayloadFlipped,
    HeaderFlipped,
    CutShort,
    NewerVersion,
    NoSealedFile,
    LegacyVaultUnderTheName
};

void TestSealedCli::refusedWithNothingWritten_data()
{
    QTest::addColumn<Broken>("broken");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // %1: the sealed file's path
    QTest::newRow("wrong password") << Broken::WrongPassword << 1 << "Wrong master password.";
    QTest::newRow("a byte of the entries flipped")
        << Broken::PayloadFlipped << 1
        << "The sealed notebook is damaged (its entries are damaged: they fail the check) and "
           "cannot be opened: %1\nNothing was written.";
    QTest::newRow("a byte of the header flipped")
        << Broken::HeaderFlipped << 1
        << "The sealed notebook is damaged (its header is damaged) and cannot be opened: %1\n";
    QTest::newRow("cut short")
        << Broken::CutShort << 1
        << "The sealed notebook is damaged (its length does not match its header: cut short or "
           "lengthened) and cannot be opened: %1\n";
    QTest::newRow("sealed by a newer version")
        << Broken::NewerVersion << 1
        << "%1 was sealed by a newer version of the program, which this one cannot open; "
           "nothing was written.";
    // Exit status 3, where the other rows have 1: here there is no content to refuse, the read
    // itself fails.
    QTest::newRow("config.ini sealed, LockboxF.sealed missing")
        << Broken::NoSealedFile << 3
        << "%1: File not found.\nThe sealed notebook cannot be read; nothing was written.";
    QTest::newRow("the legacy vault under the sealed name")
        << Broken::LegacyVaultUnderTheName << 1
        << "The sealed notebook is damaged (it is not a sealed notebook) and cannot be opened: %1";
}

void TestSealedCli::refusedWithNothingWritten()
{
    QFETCH(Broken, broken);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempDataDir data;
    Make(data, Two, true);
    QByteArray file = clikit::ReadFile(SealedPath(data));
    switch (broken) {
    case Broken::WrongPassword:
        break;
    case Broken::PayloadFlipped:
        // One flipped bit must be enough. Byte 200 lies among the entries and byte 40 in the
        // header, and the expected text differs accordingly.
        file[200] = char(file[200] ^ 1);
        break;
    case Broken::HeaderFlipped:
        file[40] = char(file[40] ^ 1);
        break;
    case Broken::CutShort:
        // The header stays whole and the tail goes, so the length the header implies no longer
        // matches that of the file.
        file.chop(165);
        break;
    case Broken::NewerVersion:
        // A higher version number must be told as a newer program's file and not as damage, so
        // that nobody gives up a good notebook.
        file = sealedkit::WithField(file, sealedkit::at::Version, quint32(2));
        break;
    case Broken::NoSealedFile:
        QVERIFY(QFile::remove(SealedPath(data)));
        break;
    case Broken::LegacyVaultUnderTheName:
        file = Two;
        break;
    }
    // Writing `file` back in the NoSealedFile row would restore the notebook that was just
    // removed.
    if (broken != Broken::NoSealedFile)
        clikit::WriteFile(SealedPath(data), file);
    const auto before = Folder(data);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    // The added space makes it a different password, so this row also fails if the command trims
    // what it reads.
    const QByteArray password = broken == Broken::WrongPassword ? Typed + ' ' : Typed;
    // The four commands run one after another on the same folder. That works because each must
    // leave it as it found it, which the comparison at the end of every pass makes sure of.
    for (const QStringList &args :
         {Args({"ls"}), Args({"export"}), Args({"import"}) << csv, Args({"unseal"})}) {
        const clikit::Result r = clikit::Run(data, args, password);
        // `told` is copied first because QString::replace changes the string in place, and the
        // next pass needs the %1 again. No entry may reach the output, not even one from the
        // undamaged part of the file.
        QVERIFY2(r.exitCode == exitCode &&
                     r.err.contains(QString(told).replace(QLatin1String("%1"), SealedPath(data))) &&
                     !r.out.contains(QLatin1String("GitHub")),
                 qPrintable(r.Describe()));
        QCOMPARE(Folder(data), before);
    }
}

// The import is one write of the whole sealed file, old entries and new,
// under the same key (salt) with a fresh nonce.
void TestSealedCli::importSealsTheFileOnce()
{
    TempDataDir data;
    Make(data, Two, true);
    const QByteArray before = clikit::ReadFile(SealedPath(data));
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    QList<fs::FileOp> ops;
    InProcess r;
    {
        // The injector lives for this block alone, so `ops` holds the file operations of the
        // import and not those of the checks below, and has to be copied out before the block
        // ends.
        FaultInjector faults;
        r = RunHere({QStringLiteral("import"), csv}, Typed + '\n');
        ops = faults.ops();
    }
    QVERIFY2(r.status == cli::Done, qPrintable(r.said));
    // One temporary file created and one rename for three imported rows. Sealing row by row would
    // give three of each and could stop with part of the import in the notebook.
    QCOMPARE(ops.count(fs::FileOp::Create), 1);
    QCOMPARE(ops.count(fs::FileOp::Rename), 1);
    QCOMPARE(Entries(data), Two + Added);
    QCOMPARE(Folder(data).keys(), SealedPair);
    const QByteArray after = clikit::ReadFile(SealedPath(data));
    QCOMPARE(after.mid(sealedkit::at::Salt, 16), before.mid(sealedkit::at::Salt, 16));
    // The salt is the same, so the key is too, and two texts encrypted under one key and one nonce
    // would give away how they relate. That is why every write needs a new nonce.
    QVERIFY2(after.mid(sealedkit::at::Nonce, 24) != before.mid(sealedkit::at::Nonce, 24),
             "the nonce was used again");
}

void TestSealedCli::importFailingOnASealedNotebook_data()
{
    QTest::addColumn<int>("failing"); // counted from the temporary file's creation
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("told");
    const char *steps[] = {
        "creating the temporary file", "writing it", "flushing it", "closing it", "renaming it",
        "flushing the folder"};
    const QString nothing = QStringLiteral("Nothing imported; the notebook is as it was.");
    // Six steps with two errors each make twelve rows. Up to step 5, the rename, the old file is
    // still in place and nothing is imported. At step 6 the new file already bears the name, so
    // the import stands and only its reaching the disk is in doubt.
    for (int n = 1; n <= 6; ++n)
        for (const auto &[err, name] : {std::pair{EIO, "EIO"}, std::pair{ENOSPC, "ENOSPC"}})
            QTest::addRow("%s fails with %s", steps[n - 1], name)
                << n << err << (n == 6)
                << (n == 6 ? QStringLiteral("The import is in the sealed notebook, but it is not "
                                            "known to have reached the disk")
                           : nothing);
}

void TestSealedCli::importFailingOnASealedNotebook()
{
    QFETCH(int, failing);
    QFETCH(int, err);
    QFETCH(bool, imported);
    QFETCH(QString, told);
    TempDataDir data;
    Make(data, Two, true);
    const auto before = Folder(data);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    // Counting starts at the first Create; operations before it pass uncounted. With failing == 3,
    // Create is 1, the write 2, and the flush 3 gets `err`. Later operations get 0 again, so the
    // command can clean up after the failure.
    fs::SetFaultHook([=, at = 0](fs::FileOp op) mutable {
        if (at > 0 || op == fs::FileOp::Create)
            ++at;
        return at == failing ? err : 0;
    });
    const InProcess r = RunHere({QStringLiteral("import"), csv}, Typed + '\n');
    // Cleared before the first check: a failing QVERIFY returns at once, and the hook would stay
    // set for the rows that follow.
    fs::SetFaultHook({});
    // The status is IoFailure at step 6 too, although the entries are in the notebook; there the
    // text alone tells the user that the import took place.
    QVERIFY2(r.status == cli::IoFailure && r.said.contains(told), qPrintable(r.said));
    QCOMPARE(Folder(data).keys(), SealedPair);
    if (!imported)
        QCOMPARE(Folder(data), before);
    QCOMPARE(Entries(data), imported ? Two + Added : Two);
}

void TestSealedCli::sealThenUnseal_data()
{
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<bool>("vaultFile");
    QTest::addColumn<int>("showHelp");
    QTest::newRow("two entries, help shown") << Two << true << 1;
    QTest::newRow("two entries, help hidden") << Two << true << 0;
    QTest::newRow("an empty vault") << QByteArray() << true << 0;
    // Sealing takes the missing vault as an empty one. Unsealing then writes an empty
    // LockboxF.qxe, so the folder ends with one file more than it began with.
    QTest::newRow("no vault file yet") << QByteArray() << false << 1;
}

// An administrator who seals or unseals a user's notebook (root running
// lockbox-cli on that user's folder) leaves the user files they own: the
// user opens the notebook afterwards as before.
void TestSealedCli::administratorsSealAndUnsealLeaveTheOwnersFiles()
{
    if (::geteuid() != 0)
        QSKIP("only an administrator may give a file away");
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Master));
    data.writeVault(Two);
    // Has to follow the two writes, so that the files change hands along with the folder.
    clikit::GiveToNobody(data.base());
    struct stat folder {
    };
    QVERIFY(::stat(QFile::encodeName(data.dataDir()).constData(), &folder) == 0);
    // If the folder still belonged to root, every ownership check below would pass for files the
    // administrator had kept.
    QVERIFY(folder.st_uid != 0);
    // A file that cannot be examined gives -1, which equals no owner: user ids are unsigned and
    // stay positive or zero when widened to qint64.
    const auto ownerOf = [](const QString &path) {
        struct stat st {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_uid)
                                                                     : qint64(-1);
    };
    const auto ownerOpens = [&] {
        const clikit::Result r = clikit::Run(data, Args({"ls"}), Typed, true, Quick);
        return r.exitCode == 0 && r.out.contains(QLatin1String("mail.163.com"));
    };

    const clikit::Result sealedRun =
        clikit::Run(data, Args({"seal"}), Typed + '\n' + Typed, false, Quick);
    QVERIFY2(sealedRun.exitCode == 0, qPrintable(sealedRun.Describe()));
    QCOMPARE(ownerOf(SealedPath(data)), qint64(folder.st_uid));
    QVERIFY2(ownerOpens(), "the owner opens the sealed notebook");

    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    const clikit::Result imported = clikit::Run(data, Args({"import"}) << csv, Typed, false, Quick);
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.Describe()));
    // A write puts a new file in the place of the old one, so ownership can be lost at an import
    // as well as at the seal, and is checked after each.
    QCOMPARE(ownerOf(SealedPath(data)), qint64(folder.st_uid));

    const clikit::Result unsealed = clikit::Run(data, Args({"unseal"}), Typed, false, Quick);
    QVERIFY2(unsealed.exitCode == 0, qPrintable(unsealed.Describe()));
    QCOMPARE(ownerOf(data.vaultPath()), qint64(folder.st_uid));
    QVERIFY2(ownerOpens(), "the owner opens the notebook in the clear");
}

void TestSealedCli::sealThenUnseal()
{
    QFETCH(QByteArray, vault);
    QFETCH(bool, vaultFile);
    QFETCH(int, showHelp);
    TempDataDir data;
    data.writeConfig(fixture::Config(quint8(showHelp), Master));
    if (vaultFile)
        data.writeVault(vault);
    // Kept to compare after the round trip: sealing marks config.ini, and unsealing must take the
    // mark off and bring back the very same bytes.
    const QByteArray config = data.readConfig();

    // seal reads the password twice, one line each, while unseal below reads it once.
    const clikit::Result sealedRun =
        clikit::Run(data, Args({"seal"}), Typed + '\n' + Typed, false, Quick);
    QVERIFY2(sealedRun.exitCode == 0 &&
                 sealedRun.out.contains(QLatin1String("nobody, this program included, can open")) &&
                 sealedRun.out.contains(QLatin1String("cannot open a sealed notebook")),
             qPrintable(sealedRun.Describe()));
    QCOMPARE(Folder(data).keys(), SealedPair);
    const TConfigRecord marked = RecordOf(data.readConfig());
    QVERIFY(settings::IsMarkedSealed(marked));
    QCOMPARE(int(marked.ShowHelp), showHelp);
    // The name is plain ASCII, the same bytes in code page 936 and UTF-8, so a search of the raw
    // file would find it if the entries were not encrypted.
    QVERIFY2(!clikit::ReadFile(SealedPath(data)).contains("GitHub"), "entries in the clear");
    QCOMPARE(Entries(data), vault);

    const clikit::Result unsealed = clikit::Run(data, Args({"unseal"}), Typed);
    QVERIFY2(unsealed.exitCode == 0 &&
                 unsealed.out.contains(QLatin1String("stored in the clear again")),
             qPrintable(unsealed.Describe()));
    QCOMPARE(Folder(data).keys(), (QStringList{"LockboxF.qxe", "config.ini"}));
    QCOMPARE(data.readVault(), vault);
    QCOMPARE(data.readConfig(), config);
}

// The state the command meets. The two Locked ones are the legacy and the sealed notebook with the
// folder's lock held by the test, as a running lockbox would hold it.
enum class Start { Legacy, Initial, Empty, Sealed, LegacyLocked, SealedLocked };

void TestSealedCli::sealAndUnsealRefused_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("told");
    const QByteArray initial = LOCKBOX_INITIAL_PASSWORD;
    QTest::newRow("seal under the initial password")
        << Start::Initial << "seal" << initial + '\n' + initial
        << "The master password is still the initial one: change it first (修改密码)";
    QTest::newRow("seal under an empty master password")
        << Start::Empty << "seal" << QByteArray("\n")
        << "An empty master password cannot seal the notebook";
    QTest::newRow("seal: the second password differs")
        << Start::Legacy << "seal" << Typed + '\n' + Typed + ' ' << "Wrong master password.";
    // The input ends after the first line. A missing repetition must count as a wrong one, so that
    // a script giving the password once does not seal by accident.
    QTest::newRow("seal: no second password")
        << Start::Legacy << "seal" << Typed << "Wrong master password.";
    QTest::newRow("seal: sealed already")
        << Start::Sealed << "seal" << Typed + '\n' + Typed << "The notebook is sealed already.";
    QTest::newRow("unseal: not sealed")
        << Start::Legacy << "unseal" << Typed << "The notebook is not sealed.";
    QTest::newRow("seal while lockbox runs")
        << Start::LegacyLocked << "seal" << Typed + '\n' + Typed << "Zandrel密码箱已经在运行！！！";
    QTest::newRow("unseal while lockbox runs")
        << Start::SealedLocked << "unseal" << Typed << "Zandrel密码箱已经在运行！！！";
}

// Refused with exit status 1, and not a byte changed.
void TestSealedCli::sealAndUnsealRefused()
{
    QFETCH(Start, start);
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, told);
    TempDataDir data;
    const bool sealedStart = start == Start::Sealed || start == Start::SealedLocked;
    Make(data, Two, sealedStart, 1,
         start == Start::Initial ? QByteArray(LOCKBOX_INITIAL_PASSWORD)
         : start == Start::Empty ? QByteArray()
                                 : Master);
    // Made in every row but taken only in the locked ones. It has to live until the command has
    // run, so it is declared in the body of the test and not inside the `if`.
    onecopy::DataFolderLock lock(data.dataDir());
    if (start == Start::LegacyLocked || start == Start::SealedLocked)
        QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
    // Taken after the lock, so anything that locking leaves in the folder is in both snapshots.
    const auto before = Folder(data);
    const clikit::Result r = clikit::Run(data, {command}, input, false, Quick);
    QVERIFY2(r.exitCode == 1 && r.err.contains(told), qPrintable(r.Describe()));
    QCOMPARE(Folder(data), before);
}

// The installed program has no seam: its seal costs at least 64 MiB, and the
// file still opens with every command.
void TestSealedCli::sealCalibrates()
{
    TempDataDir data;
    Make(data, Two, false);
    const clikit::Result r = clikit::Run(data, Args({"seal"}), Typed + '\n' + Typed);
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    const QByteArray file = clikit::ReadFile(SealedPath(data));
    // The cost is read from the header as little-endian 64-bit numbers, whatever the byte order of
    // the machine.
    const auto memory = qFromLittleEndian<quint64>(file.constData() + sealedkit::at::Mem);
    const auto passes = qFromLittleEndian<quint64>(file.constData() + sealedkit::at::Ops);
    // 64 << 20 is 67108864 bytes.
    QVERIFY2(memory >= (quint64(64) << 20) && passes >= 2,
             qPrintable(QStringLiteral("%1 passes over %2 bytes").arg(passes).arg(memory)));
    const clikit::Result shown = clikit::Run(data, Args({"show", "2"}), Typed);
    QVERIFY2(shown.exitCode == 0 && shown.out.contains(QLatin1String("password: s3cret")),
             qPrintable(shown.Describe()));
}

void TestSealedCli::leftoverInTheClear_data()
{
    QTest::addColumn<QByteArray>("leftover");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("told");
    // Maybe another computer's unseal, whose config.ini is still on the way.
    QTest::newRow("the same entries, not written on this computer: kept and told")
        << Two << QStringList{"LockboxF.qxe", "LockboxF.sealed", "config.ini"}
        << "holds its entries in the clear and was left for you to check: this computer did "
           "not write it.";
    QTest::newRow("other entries: kept and told")
        << Two.left(165) << QStringList{"LockboxF.qxe", "LockboxF.sealed", "config.ini"}
        << "LockboxF.qxe beside the sealed notebook holds other entries, unencrypted; it is not "
           "this notebook's, so it was kept.";
}

void TestSealedCli::leftoverInTheClear()
{
    QFETCH(QByteArray, leftover);
    QFETCH(QStringList, left);
    QFETCH(QString, told);
    TempDataDir data;
    Make(data, Two, true);
    // Written after the seal by plain file access, so this computer has no record of having left
    // the file there.
    data.writeVault(leftover);
    // Whether the leftover matches the notebook can be told only once the notebook is open, so a
    // wrong password must end the command with the file still there.
    const clikit::Result wrong = clikit::Run(data, Args({"ls"}), "not it");
    QVERIFY2(wrong.exitCode == 1, qPrintable(wrong.Describe()));
    QVERIFY2(QFile::exists(data.vaultPath()), "removed before the right password");
    const clikit::Result r = clikit::Run(data, Args({"ls"}), Typed);
    QVERIFY2(r.exitCode == 0 && r.out.contains(QLatin1String("GitHub")) &&
                 (told.isEmpty() ? r.err.isEmpty() : r.err.contains(told)),
             qPrintable(r.Describe()));
    QCOMPARE(Folder(data).keys(), left);
}

// The plain copy a seal could neither remove nor empty is named by every
// command, with its own text, after the notebook changed too; each command
// still does its work. Once it can go, the next command that may write
// removes it; ls, show and export never remove anything.
void TestSealedCli::plainCopyThatCannotGoIsNamedAtEveryCommand()
{
    TempDataDir data;
    Make(data, Two, false);
    sealedform::SetClearFileFault([](sealedform::ClearFileOp) { return EACCES; });
    // A failed check returns from the test early; the guard lifts the fault then as well. Lifting
    // it by hand further down and once more here does no harm.
    const auto lift = qScopeGuard([] { sealedform::SetClearFileFault(nullptr); });
    const auto o =
        sealedform::TurnOn(data.dataDir(), Master, RecordOf(data.readConfig()), sealedkit::Small);
    QVERIFY(o.result == sealedform::Result::DoneOldFileLeft);
    // The notebook changes: the copy no longer holds its entries.
    sealed::Seal(SealedPath(data), sealed::NewKey(Master, sealedkit::Small), Two.left(165));
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    const QString error = EInOutError(io::AccessDenied).DisplayText();
    for (const QStringList &args : {Args({"ls"}), Args({"import"}) << csv}) {
        // ls tries nothing: no failure to name.
        const QString failure = args.first() == QLatin1String("ls") ? QString() : error;
        // The two texts differ in the last argument; either is accepted, as this test does not pin
        // which one a command chooses.
        const QStringList told{sealedform::PlainCopyLeftText(data.vaultPath(), failure, true),
                               sealedform::PlainCopyLeftText(data.vaultPath(), failure, false)};
        const InProcess r = RunHere(args, Typed + '\n');
        QVERIFY2(r.status == 0 && (r.said.contains(told[0]) || r.said.contains(told[1])),
                 qPrintable(QString::number(r.status) + QLatin1Char(' ') + r.said));
    }
    QCOMPARE(data.readVault(), Two);
    sealedform::SetClearFileFault(nullptr);
    // The fault is gone and the copy could now be removed, yet ls must leave it. The name looked
    // for is in the first entry, which the changed notebook still holds.
    const InProcess listed = RunHere(Args({"ls"}), Typed + '\n');
    QVERIFY2(listed.status == 0 && listed.said.contains(QStringLiteral("网易邮箱")),
             qPrintable(listed.said));
    QCOMPARE(data.readVault(), Two);
    const InProcess r = RunHere(Args({"import"}) << csv, Typed + '\n');
    QVERIFY2(r.status == 0 && !r.said.contains(data.vaultPath()), qPrintable(r.said));
    QCOMPARE(Folder(data).keys(), SealedPair);
    // Added appears once although import ran twice: the second run found the rows already there.
    QCOMPARE(Entries(data), Two.left(165) + Added);
}

// LockboxF.sealed of these entries under this password beside the legacy
// pair, not written on this computer: another computer's seal that a sync
// tool brought before its config.ini. No command removes it, which would
// remove it on the other computer too; each tells what lies in the folder.
void TestSealedCli::sealedFileOfAnotherComputerStays()
{
    TempDataDir data;
    Make(data, Two, false);
    // Sealed directly instead of through TurnOn, so config.ini stays unmarked and nothing records
    // the file as this computer's own.
    sealed::Seal(SealedPath(data), sealed::NewKey(Master, sealedkit::Small), Two);
    const auto before = Folder(data);
    const QString told = QStringLiteral("config.ini says it is not sealed, so %1 is the notebook "
                                        "that opened. %2 was left for you to check")
                             .arg(data.vaultPath(), SealedPath(data));
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    for (const QStringList &args : {Args({"ls"}), Args({"show", "1"}), Args({"export"})}) {
        const clikit::Result r = clikit::Run(data, args, Typed);
        QVERIFY2(r.exitCode == 0 && r.err.contains(told), qPrintable(r.Describe()));
        QCOMPARE(Folder(data), before);
    }
    // The import changes LockboxF.qxe, so the whole folder can no longer be compared with
    // `before`; the two notebook files are checked one by one.
    const clikit::Result r = clikit::Run(data, Args({"import"}) << csv, Typed);
    QVERIFY2(r.exitCode == 0 && r.err.contains(told), qPrintable(r.Describe()));
    QCOMPARE(clikit::ReadFile(SealedPath(data)), before.value("LockboxF.sealed"));
    QCOMPARE(data.readVault(), Two + Added);
}

// What this computer's own seal left when it was stopped (a kill, a power
// cut): ls keeps it, saying nothing; the next command that may write removes
// it, and a seal after changes is not refused for it.
void TestSealedCli::leftoverOfThisComputerGoesAtAWritingCommand_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("after");
    // config.ini decides which file is the notebook. Before SaveSettings it is still unmarked, so
    // LockboxF.sealed is the leftover; at RemoveOld it is marked, and LockboxF.qxe is.
    QTest::newRow("stopped before the switch: LockboxF.sealed left")
        << int(sealedform::Step::SaveSettings) << QStringList{"LockboxF.qxe", "config.ini"};
    QTest::newRow("stopped after the switch: LockboxF.qxe left")
        << int(sealedform::Step::RemoveOld) << SealedPair;
}

void TestSealedCli::leftoverOfThisComputerGoesAtAWritingCommand()
{
    QFETCH(int, step);
    QFETCH(QStringList, after);
    TempDataDir data;
    Make(data, Two, false);
    sealedform::SetStopBefore([step](sealedform::Step at) { return int(at) == step; });
    const auto o =
        sealedform::TurnOn(data.dataDir(), Master, RecordOf(data.readConfig()), sealedkit::Small);
    // Lifted before the check, which would otherwise leave the stop in force for the next row if
    // it failed.
    sealedform::SetStopBefore(nullptr);
    QVERIFY(o.result == sealedform::Result::Failed);
    const auto before = Folder(data);
    // Both forms of the notebook and config.ini: the stop must really have left something behind,
    // or the rest would prove nothing.
    QCOMPARE(before.size(), 3);
    const clikit::Result listed = clikit::Run(data, Args({"ls"}), Typed);
    QVERIFY2(listed.exitCode == 0 && listed.out.contains(QLatin1String("GitHub")) &&
                 listed.err.isEmpty(),
             qPrintable(listed.Describe()));
    QCOMPARE(Folder(data), before);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, Csv);
    const clikit::Result imported = clikit::Run(data, Args({"import"}) << csv, Typed);
    QVERIFY2(imported.exitCode == 0 && imported.err.isEmpty(), qPrintable(imported.Describe()));
    QCOMPARE(Folder(data).keys(), after);
    QCOMPARE(Entries(data), Two + Added);
    // Applies to the row stopped before the switch, where the notebook is still the legacy pair.
    // Sealing it now must store all five entries, not the two that the interrupted seal had
    // written.
    if (after.contains(QLatin1String("LockboxF.qxe"))) {
        const clikit::Result sealedNow =
            clikit::Run(data, Args({"seal"}), Typed + '\n' + Typed, false, Quick);
        QVERIFY2(sealedNow.exitCode == 0, qPrintable(sealedNow.Describe()));
        QCOMPARE(Entries(data), Two + Added);
    }
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSealedCli)
#include "tst_sealed.moc"
