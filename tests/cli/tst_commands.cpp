// The built lockbox-cli: export then import gives the same vault, its
// refusals leave every file as it was, the output file's rules, ls and show,
// and the lock both ways.
#include "CliKit.h"

#include "platform/OneCopy.h"

#include <QDir>
#include <QLockFile>
#include <QTest>

#include <sys/stat.h>

using fixture::Entry;
using fixture::Gbk;

namespace
{
const QByteArray Two = Entry(Gbk("网易邮箱"), "https://mail.163.com/", Gbk("张三"), "p,w\"d",
                             Gbk("多行\r\n备注, 逗号")) +
                       Entry("GitHub", "https://github.com/login", " octo ", "s3cret", "");

int Mode(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList Args(std::initializer_list<const char *> words)
{
    QStringList args;
    for (const char *w : words)
        args << QString::fromUtf8(w);
    return args;
}

// Hands the whole temporary tree to `nobody`, for the runs that must not be
// root, who may write anywhere.
void GiveToNobody(const QString &base)
{
    if (::geteuid() != 0)
        return;
    QProcess::execute(QStringLiteral("chown"),
                      {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), base});
}
} // namespace

class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refusals_data();
    void refusals();
    void outputFile_data();
    void outputFile();
    void listAndShow_data();
    void listAndShow();
    void usage_data();
    void usage();
    void cliHoldsTheLock();
    void dataMadePrivateFirst_data();
    void dataMadePrivateFirst();
};

void TestCommands::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("vault");
    for (const char *format : {"lockbox", "keepassxc", "bitwarden", "chrome"})
        QTest::newRow(format) << QString::fromLatin1(format) << Two;
    QTest::newRow("lockbox: empty website and texts")
        << QStringLiteral("lockbox") << Entry("", "https://a.example", "", "", "") + Two;
    QTest::newRow("lockbox: no entries") << QStringLiteral("lockbox") << QByteArray();
}

void TestCommands::roundTrip()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, vault);
    TempDataDir from;
    from.writeConfig(fixture::Config(0, clikit::Password));
    from.writeVault(vault);
    const QString file = from.base() + QStringLiteral("/out.csv");
    const clikit::Result exported =
        clikit::Run(from, Args({"export", "-f"}) << format << QStringLiteral("-o") << file);
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.Describe()));

    TempDataDir to;
    to.writeConfig(fixture::Config(0, clikit::Password));
    const clikit::Result imported = clikit::Run(to, Args({"import"}) << file);
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.Describe()));
    QCOMPARE(to.readVault(), vault);
}

enum class Setup { None, NoDataFolder, NoSettings, ShortSettings, LockHeld };

void TestCommands::refusals_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    QTest::newRow("wrong password")
        << Setup::None << QByteArray("58041") << 1 << "Wrong master password.";
    QTest::newRow("right password with a space")
        << Setup::None << QByteArray("580417 ") << 1 << "Wrong master password.";
    QTest::newRow("a password code page 936 cannot hold")
        << Setup::None << QByteArray("580417😀") << 1 << "Wrong master password.";
    QTest::newRow("lockbox runs") << Setup::LockHeld << clikit::Password << 1
                                  << "Zandrel密码箱已经在运行！！！";
    QTest::newRow("no data folder yet") << Setup::NoDataFolder << clikit::Password << 1
                                        << "start lockbox (Zandrel密码箱) once first";
    QTest::newRow("no settings file yet")
        << Setup::NoSettings << clikit::Password << 1 << "start lockbox (Zandrel密码箱) once first";
    QTest::newRow("settings cut short")
        << Setup::ShortSettings << clikit::Password << 1
        << "Read beyond end of file.\n无法读取设置文件，所以无法核对任何密码！！！";
}

void TestCommands::refusals()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QString, told);

    TempDataDir data;
    const bool noFolder = setup == Setup::NoDataFolder;
    const bool noSettings = noFolder || setup == Setup::NoSettings;
    QByteArray config = fixture::Config(0, clikit::Password);
    if (setup == Setup::ShortSettings)
        config.truncate(10);
    if (!noFolder)
        data.writeVault(Two);
    if (!noSettings)
        data.writeConfig(config);
    QLockFile lock(onecopy::LockPath(data.dataDir()));
    if (setup == Setup::LockHeld)
        QCOMPARE(onecopy::TryLock(lock), onecopy::LockResult::Taken);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, "name,url,username,password\nA,https://a.com,u,p\n");

    for (const QStringList &args : {Args({"ls"}), Args({"import"}) << csv}) {
        const clikit::Result r = clikit::Run(data, args, password);
        QVERIFY2(r.exitCode == exitCode && r.err.contains(told), qPrintable(r.Describe()));
        QVERIFY2(!r.out.contains(QLatin1String("GitHub")), qPrintable(r.Describe()));
    }
    // Nothing is made where the window program's first start would make it.
    QCOMPARE(QDir(data.dataDir()).exists(), !noFolder);
    QCOMPARE(data.readVault(), noFolder ? QByteArray() : Two);
    QCOMPARE(data.readConfig(), noSettings ? QByteArray() : config);
}

enum class Target { New, Existing, ExistingForced, MissingFolder, FolderNotWritable };

void TestCommands::outputFile_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    QTest::newRow("new file") << Target::New << 0 << QString();
    QTest::newRow("existing file, kept") << Target::Existing << 1 << "add --force to replace it";
    QTest::newRow("existing file, --force") << Target::ExistingForced << 0 << QString();
    QTest::newRow("folder missing") << Target::MissingFolder << 3 << "Invalid filename.";
    QTest::newRow("folder not writable") << Target::FolderNotWritable << 3 << "File access denied.";
}

void TestCommands::outputFile()
{
    QFETCH(Target, target);
    QFETCH(int, exitCode);
    QFETCH(QString, told);

    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    const QString folder = data.base() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(folder));
    const QString file =
        (target == Target::MissingFolder ? data.base() + QStringLiteral("/none") : folder) +
        QStringLiteral("/export.csv");
    const QByteArray old = "old contents\n";
    if (target == Target::Existing || target == Target::ExistingForced) {
        clikit::WriteFile(file, old);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    QStringList args = Args({"export", "-o"}) << file;
    if (target == Target::ExistingForced)
        args << QStringLiteral("--force");
    const bool unprivileged = target == Target::FolderNotWritable;
    if (unprivileged) {
        GiveToNobody(data.base());
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }

    const clikit::Result r = clikit::Run(data, args, clikit::Password, unprivileged);
    QVERIFY2(r.exitCode == exitCode && r.err.contains(told), qPrintable(r.Describe()));
    if (target == Target::New || target == Target::ExistingForced) {
        QVERIFY(clikit::ReadFile(file).startsWith("网站,网址,用户名,密码,备注\r\n网易邮箱,"));
        QCOMPARE(Mode(file), 0600);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("export.csv")});
    } else if (target == Target::Existing) {
        QCOMPARE(clikit::ReadFile(file), old);
    } else {
        QVERIFY2(!QFile::exists(file), "a file was left behind");
    }
}

void TestCommands::listAndShow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notShown");
    QTest::newRow("ls: no passwords")
        << Args({"ls"}) << 0
        << QStringLiteral("#  website   address                   user name\n"
                          "1  网易邮箱  https://mail.163.com/     张三\n"
                          "2  GitHub    https://github.com/login   octo\n")
        << "s3cret";
    QTest::newRow("show 1: every text, the password too")
        << Args({"show", "1"}) << 0
        << QStringLiteral("website: 网易邮箱\naddress: https://mail.163.com/\nuser name: 张三\n"
                          "password: p,w\"d\nremark: 多行\\r\\n备注, 逗号\n")
        << "s3cret";
    QTest::newRow("show 3 of 2") << Args({"show", "3"}) << 2 << QString() << "s3cret";
}

void TestCommands::listAndShow()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QFETCH(QString, notShown);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    const clikit::Result r = clikit::Run(data, args);
    QVERIFY2(r.exitCode == exitCode && !r.out.contains(notShown), qPrintable(r.Describe()));
    QCOMPARE(r.out, shown);
}

void TestCommands::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("told");
    QTest::newRow("no command") << QStringList() << "A command is missing";
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("list")} << "Unknown command list.";
    QTest::newRow("import without a file")
        << QStringList{QStringLiteral("import")} << "import takes 1 operand(s).";
    QTest::newRow("an option of another command")
        << QStringList{QStringLiteral("ls"), QStringLiteral("--cut")}
        << "Option --cut does not go with ls.";
    QTest::newRow("unknown format")
        << QStringList{QStringLiteral("export"), QStringLiteral("-f"), QStringLiteral("csv")}
        << "Unknown format csv; there are: lockbox, keepassxc, bitwarden, chrome.";
    QTest::newRow("not an entry number")
        << QStringList{QStringLiteral("show"), QStringLiteral("first")}
        << "first is not an entry number.";
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("ls"), QStringLiteral("--all")} << "Unknown option 'all'.";
}

void TestCommands::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, told);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    const clikit::Result r = clikit::Run(data, args);
    QVERIFY2(r.exitCode == 2 && r.err.contains(told), qPrintable(r.Describe()));
}

// The other way round: while lockbox-cli waits for its password, the window
// program finds the lock held.
void TestCommands::cliHoldsTheLock()
{
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    QProcess cli;
    clikit::Start(cli, data, Args({"ls"}));
    QVERIFY(cli.waitForStarted());
    // The lock is taken before the password is read.
    const QString path = onecopy::LockPath(data.dataDir());
    QTRY_VERIFY(QFile::exists(path));
    QLockFile lock(path);
    QCOMPARE(onecopy::TryLock(lock), onecopy::LockResult::HeldByRunningCopy);
    cli.write(clikit::Password + '\n');
    cli.closeWriteChannel();
    const clikit::Result r = clikit::Finish(cli);
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    QCOMPARE(onecopy::TryLock(lock), onecopy::LockResult::Taken);
}

// As the window program does: a notebook copied in open to every user is
// closed to them before it is read, and what cannot be is told on stderr.
void TestCommands::dataMadePrivateFirst_data()
{
    QTest::addColumn<bool>("vaultOfAnotherUser");
    QTest::addColumn<int>("vaultModeLeft");
    QTest::newRow("folder 0755, files 0644: made private") << false << 0600;
    QTest::newRow("vault of another user: told, left as it is") << true << 0644;
}

void TestCommands::dataMadePrivateFirst()
{
    QFETCH(bool, vaultOfAnotherUser);
    QFETCH(int, vaultModeLeft);
    if (vaultOfAnotherUser && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    QVERIFY(::chmod(QFile::encodeName(data.dataDir()).constData(), 0755) == 0);
    for (const QString &file : {data.configPath(), data.vaultPath()})
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    if (vaultOfAnotherUser)
        QVERIFY(::chown(QFile::encodeName(data.vaultPath()).constData(), 65534, 65534) == 0);

    const clikit::Result r = clikit::Run(data, Args({"ls"}));

    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("GitHub")), qPrintable(r.Describe()));
    QCOMPARE(QList<int>({Mode(data.dataDir()), Mode(data.configPath()), Mode(data.vaultPath())}),
             QList<int>({0700, 0600, vaultModeLeft}));
    const QString told = vaultOfAnotherUser
                             ? QStringLiteral("lockbox-cli: other users can read these data "
                                              "files, and they cannot be made private to you:\n") +
                                   data.vaultPath() +
                                   QStringLiteral("\nChange their permissions from the owner's "
                                                  "account.\n")
                             : QString();
    QCOMPARE(r.err, told);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
