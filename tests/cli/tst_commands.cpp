// The built lockbox-cli: export then import gives the same vault, its
// refusals leave every file as it was, the output file's rules, ls and show,
// and the lock both ways.
#include "CliKit.h"

#include "platform/OneCopy.h"
#include "transfer/Csv.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using clikit::Args;
using clikit::GiveToNobody;
using fixture::Entry;
using fixture::Gbk;

namespace
{
// The vault most tests start from: two 165-byte records back to back, 330 bytes. The first holds
// code page 936 text, a comma, a quote and a line break inside its remark, all of which a CSV
// writer has to quote. The second has a space on both sides of its user name, so a trim on the way
// out or in would show in a byte compare.
const QByteArray Two = Entry(Gbk("网易邮箱"), "https://mail.163.com/", Gbk("张三"), "p,w\"d",
                             Gbk("多行\r\n备注, 逗号")) +
                       Entry("GitHub", "https://github.com/login", " octo ", "s3cret", "");

// Gives the permission bits of what the path leads to, since stat follows a link. A failed stat
// gives -1, which equals no mode, so a missing file fails the compare instead of passing for mode
// 0.
int Mode(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Bitwarden's reader of login_uri, as its CSV importer has it: the field is
// parsed once more as comma-separated values (Papa Parse, the delimiter
// guessed among , tab | ; and the ASCII record and unit separators: the one
// giving most fields, the earlier on a tie, "," when none gives two), and
// each value is a URI, trimmed, with "http://" before one that has no "://"
// but a dot.
QStringList BitwardenReadsUris(QString field)
{
    // The splitter below stops a value at a line feed only, so CR LF and a lone CR become one
    // first. CR LF stands first in the pattern; the other way round it would turn into two line
    // feeds.
    field.replace(QRegularExpression(QStringLiteral("\r\n|\r")), QStringLiteral("\n"));
    field = field.trimmed();
    if (field.isEmpty())
        return {};
    // Splits the first line of the field by one delimiter. It is run on the same text once or
    // twice for each candidate and once more for the winner, so it keeps its position in a local
    // and leaves the field alone.
    const auto split = [&](QChar delimiter) {
        QStringList values;
        QString value;
        qsizetype i = 0;
        for (;;) {
            value.clear();
            if (i < field.size() && field[i] == QLatin1Char('"')) {
                for (++i; i < field.size(); ++i) {
                    // A doubled quote inside a quoted value stands for one. The increment here
                    // steps onto the second quote and the loop's own increment goes past it, so it
                    // is not taken for the closing one.
                    if (field[i] == QLatin1Char('"') && i + 1 < field.size() &&
                        field[i + 1] == QLatin1Char('"'))
                        value += field[++i];
                    else if (field[i] == QLatin1Char('"'))
                        break;
                    else
                        value += field[i];
                }
                // When the closing quote is missing, the loop above ended at the field's size and
                // this step goes one beyond it. The end test below therefore uses >= and not ==.
                ++i; // the closing quote
            } else {
                for (; i < field.size() && field[i] != delimiter && field[i] != QLatin1Char('\n');
                     ++i)
                    value += field[i];
            }
            values << value;
            // Whatever follows a value other than the delimiter ends the parse, a line feed
            // included, so later lines are not read. After a trailing delimiter the loop goes
            // round once more and adds an empty value: "a," gives two.
            if (i >= field.size() || field[i] != delimiter)
                return values;
            ++i;
        }
    };
    QChar delimiter = QLatin1Char(',');
    qsizetype most = 1;
    for (const char16_t d : {u',', u'\t', u'|', u';', u'\x1e', u'\x1f'})
        if (split(QChar(d)).size() > most) {
            most = split(QChar(d)).size();
            delimiter = QChar(d);
        }
    QStringList uris;
    for (QString uri : split(delimiter)) {
        uri = uri.trimmed();
        if (!uri.contains(QLatin1String("://")) && uri.contains(QLatin1Char('.')))
            uri.prepend(QLatin1String("http://"));
        // Values left empty by the trim are dropped, so the number of URIs can be smaller than the
        // number of values: an address with a comma at its end still reads as one.
        if (!uri.isEmpty())
            uris << uri;
    }
    return uris;
}

// The login_uri column of each row of a Bitwarden CSV file.
QStringList LoginUriColumn(const QByteArray &file)
{
    // A file that cannot be parsed gives a one-element list with a marker. The caller's check for
    // one row passes then, and its compare with the expected URI fails with the marker in the
    // message.
    const csv::Table table = csv::Read(file);
    QStringList column;
    if (table.malformedLine || table.rows.isEmpty())
        return {QStringLiteral("<unreadable>")};
    // When the header lacks the column this is -1, and value() gives an empty text for an index
    // out of range. A missing column or a short row thus shows up as an empty address in the
    // compare, not as a crash.
    const qsizetype at = table.rows.first().fields.indexOf("login_uri");
    for (qsizetype r = 1; r < table.rows.size(); ++r)
        column << QString::fromUtf8(table.rows[r].fields.value(at));
    return column;
}

// A vault of one entry per address, named by its number.
QByteArray OneEntryEach(const QList<QByteArray> &addresses, const QByteArray &password = "pw")
{
    // The entries are called e1, e2 and so on, in vault order, and the expected CSV rows and
    // messages quote those names. User name and password are the same for all of them, so the
    // address alone decides how an entry is treated.
    QByteArray vault;
    for (qsizetype i = 0; i < addresses.size(); ++i)
        vault += Entry("e" + QByteArray::number(i + 1), addresses[i], "me", password, "");
    return vault;
}
} // namespace

// Qt Test runs each private slot in turn, and a slot with a _data twin once for each row the twin
// adds. The class has no fields: each test builds its own temporary folder, runs the program as a
// child process and judges it by exit code, output and the files left. Across the tables, 0 is
// success, 1 a refusal, 2 a wrong command line, 3 a failed file operation or lock, and 4 an export
// that left entries out.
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
    void importRefusesWhatIsNotAFile_data();
    void importRefusesWhatIsNotAFile();
    void exportToChrome_data();
    void exportToChrome();
    void bitwardenReadsEachAddressBack_data();
    void bitwardenReadsEachAddressBack();
    void controlCharactersShownEscaped_data();
    void controlCharactersShownEscaped();
    void passwordLineHasACap_data();
    void passwordLineHasACap();
    void closedStandardFiles_data();
    void closedStandardFiles();
    void generate_data();
    void generate();
};

// The same two entries go through all four formats. The rows about empty texts, an empty vault and
// near-identical entries name only the formats that must bring such entries back.
void TestCommands::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("vault");
    for (const char *format : {"lockbox", "keepassxc", "bitwarden", "chrome"})
        QTest::newRow(format) << QString::fromLatin1(format) << Two;
    // An entry with nothing but an address. The Chrome format leaves out an entry without a
    // password, as exportToChrome shows, so this row is for the program's own format.
    QTest::newRow("lockbox: empty website and texts")
        << QStringLiteral("lockbox") << Entry("", "https://a.example", "", "", "") + Two;
    QTest::newRow("lockbox: no entries") << QStringLiteral("lockbox") << QByteArray();
    // Two logins of one site, one user name and password, told apart by
    // address or remark only: every one comes back.
    const QByteArray twin = Entry("GitHub", "https://github.com", "octo", "s3cret", "work");
    // Three entries with the same website, user name and password. An import that took these three
    // texts alone as an entry's identity would drop two of them as duplicates.
    QTest::newRow("lockbox: entries that differ in address or remark only")
        << QStringLiteral("lockbox")
        << twin + Entry("GitHub", "https://gist.github.com", "octo", "s3cret", "work") +
               Entry("GitHub", "https://github.com", "octo", "s3cret", "home");
    // An entry kept twice is two entries: into an empty notebook all three
    // come back.
    for (const char *format : {"lockbox", "keepassxc"})
        QTest::newRow(qPrintable(
            QStringLiteral("%1: identical entries all come back").arg(QLatin1String(format))))
            << QString::fromLatin1(format)
            << twin + twin + Entry("Gitee", "https://gitee.com", "octo", "s3cret", "");
}

// Exports from one data folder and imports into another that has settings but no vault, so what is
// read back at the end can only have come through the CSV file.
void TestCommands::roundTrip()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, vault);
    TempDataDir from;
    from.writeConfig(fixture::Config(0, clikit::Password));
    from.writeVault(vault);
    // The CSV lies beside the data folder and not in it. The first folder object lives to the end
    // of the function, so the file is still there when the second run reads it.
    const QString file = from.base() + QStringLiteral("/out.csv");
    const clikit::Result exported =
        clikit::Run(from, Args({"export", "-f"}) << format << QStringLiteral("-o") << file);
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.Describe()));

    TempDataDir to;
    to.writeConfig(fixture::Config(0, clikit::Password));
    const clikit::Result imported = clikit::Run(to, Args({"import"}) << file);
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.Describe()));
    // The vault files are compared byte for byte, which covers the order of the entries, the
    // length bytes, and the bytes of each fixed field past the end of its text.
    QCOMPARE(to.readVault(), vault);
}

// What is wrong with the data folder before the program starts. None means a complete folder, for
// the rows in which only the password is at fault.
enum class Setup {
    None,
    NoDataFolder,
    NoSettings,
    SettingsAFolder,
    ShortSettings,
    LockHeld,
    FolderUnreadable
};

// The password goes to standard input as the bytes given here. The text in "told" has to appear
// somewhere in standard error; the exit code has to match exactly.
void TestCommands::refusals_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    // Near misses of 580417: one digit short here, one space too many in the next row. Both fail
    // only if the input is neither matched as a prefix nor trimmed.
    QTest::newRow("wrong password")
        << Setup::None << QByteArray("58041") << 1 << "Wrong master password.";
    QTest::newRow("right password with a space")
        << Setup::None << QByteArray("580417 ") << 1 << "Wrong master password.";
    // The typed line is UTF-8 and this character has no code page 936 form. The answer has to be
    // the ordinary one for a wrong password, not a conversion error.
    QTest::newRow("a password code page 936 cannot hold")
        << Setup::None << QByteArray("580417😀") << 1 << "Wrong master password.";
    QTest::newRow("lockbox runs") << Setup::LockHeld << clikit::Password << 1
                                  << "Zandrel密码箱已经在运行！！！";
    // Without the lock the two programs could write side by side.
    QTest::newRow("data folder cannot be read")
        << Setup::FolderUnreadable << clikit::Password << 3 << "cannot lock the data folder";
    QTest::newRow("no data folder yet") << Setup::NoDataFolder << clikit::Password << 1
                                        << "start lockbox (Zandrel密码箱) once first";
    QTest::newRow("no settings file yet")
        << Setup::NoSettings << clikit::Password << 1 << "start lockbox (Zandrel密码箱) once first";
    // There is something at its name: starting lockbox would not help.
    QTest::newRow("settings a folder")
        << Setup::SettingsAFolder << clikit::Password << 1
        << "config.ini is a folder, not a regular file: the settings cannot be read";
    // Two messages in one: the reason for the failed read, then the first line of
    // settings::UnreadableText. The text checked spans the line break, so their order is fixed as
    // well.
    QTest::newRow("settings cut short")
        << Setup::ShortSettings << clikit::Password << 1
        << "Read beyond end of file.\n无法读取设置文件，所以无法核对任何密码！！！";
}

// Sets up one faulty folder, runs a command that reads and one that writes against it, and then
// checks that the folder is as it was.
void TestCommands::refusals()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QString, told);

    TempDataDir data;
    const bool noFolder = setup == Setup::NoDataFolder;
    // No settings file is written in these three cases. A folder under the settings file's name
    // counts among them because reading it back as a file gives nothing, just as for a missing
    // file.
    const bool noSettings =
        noFolder || setup == Setup::NoSettings || setup == Setup::SettingsAFolder;
    QByteArray config = fixture::Config(0, clikit::Password);
    // 10 of the record's 22 bytes. The last check compares with this shortened text, so a program
    // that filled up or rewrote the broken file would fail here.
    if (setup == Setup::ShortSettings)
        config.truncate(10);
    if (!noFolder)
        data.writeVault(Two);
    if (!noSettings)
        data.writeConfig(config);
    if (setup == Setup::SettingsAFolder)
        QVERIFY(QDir().mkpath(data.configPath()));
    // The object is made in each row but takes the lock only in one. It lives to the end of the
    // function, so in that row this process holds the lock through both child runs.
    onecopy::DataFolderLock lock(data.dataDir());
    if (setup == Setup::LockHeld)
        QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
    // Mode 0300 leaves write and search permission but takes away read, so names in the folder can
    // still be reached while the folder itself cannot be opened for reading. Root is not bound by
    // modes, so a suite run as root hands the tree to nobody and starts the program as that user.
    const bool unprivileged = setup == Setup::FolderUnreadable;
    if (unprivileged) {
        clikit::GiveToNobody(data.base());
        QVERIFY(::chmod(QFile::encodeName(data.dataDir()).constData(), 0300) == 0);
    }
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, "name,url,username,password\nA,https://a.com,u,p\n");

    // The folder is not set up again between the two commands, so the import also meets whatever
    // the listing may have left behind.
    for (const QStringList &args : {Args({"ls"}), Args({"import"}) << csv}) {
        const clikit::Result r = clikit::Run(data, args, password, unprivileged);
        QVERIFY2(r.exitCode == exitCode && r.err.contains(told), qPrintable(r.Describe()));
        // GitHub is a website in the vault. Its absence from standard output shows that no entry
        // was printed ahead of the refusal.
        QVERIFY2(!r.out.contains(QLatin1String("GitHub")), qPrintable(r.Describe()));
    }
    // Gives the owner read permission back, so that the folder can be listed again even when the
    // suite does not run as root.
    if (unprivileged)
        QVERIFY(::chmod(QFile::encodeName(data.dataDir()).constData(), 0700) == 0);
    // Nothing is made where the window program's first start would make it.
    QCOMPARE(QDir(data.dataDir()).exists(), !noFolder);
    QCOMPARE(data.readVault(), noFolder ? QByteArray() : Two);
    QCOMPARE(data.readConfig(), noSettings ? QByteArray() : config);
}

// What stands at the output path before the export. The names ending in Forced are run with
// --force, the others without it.
enum class Target {
    New,
    Existing,
    ExistingForced,
    MissingFolder,
    FolderNotWritable,
    FifoForced,
    FolderForced,
    LinkForced,
};

// Exit code 1 marks a target the program itself turns down, 3 a file operation that failed.
// --force lifts the refusal for an existing regular file and for a link, but not for a FIFO or a
// folder.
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
    QTest::newRow("a FIFO, --force: refused, never replaced")
        << Target::FifoForced << 1 << "is a FIFO (named pipe), not a regular file";
    QTest::newRow("a folder, --force: refused")
        << Target::FolderForced << 1 << "is a folder, not a regular file";
    QTest::newRow("a symbolic link, --force: the link is replaced, its target kept")
        << Target::LinkForced << 0 << QString();
}

// Prepares the target, exports to it once, and then checks what stands at the path according to
// the case.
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
    // Only MissingFolder points into a folder that was never made. The other cases share the
    // folder created above, so its listing can be checked afterwards.
    const QString file =
        (target == Target::MissingFolder ? data.base() + QStringLiteral("/none") : folder) +
        QStringLiteral("/export.csv");
    const QByteArray old = "old contents\n";
    const QString linked = data.base() + QStringLiteral("/linked.txt");
    // The old file gets mode 0604, readable by other users. Since 0600 is expected after a forced
    // export, the new file must not take over the mode of the one it replaces.
    if (target == Target::Existing || target == Target::ExistingForced) {
        clikit::WriteFile(file, old);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    } else if (target == Target::FifoForced) {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (target == Target::FolderForced) {
        QVERIFY(QDir().mkpath(file));
    } else if (target == Target::LinkForced) {
        clikit::WriteFile(linked, old);
        QVERIFY(QFile::link(linked, file));
    }
    QStringList args = Args({"export", "-o"}) << file;
    if (target == Target::ExistingForced || target == Target::FifoForced ||
        target == Target::FolderForced || target == Target::LinkForced)
        args << QStringLiteral("--force");
    const bool unprivileged = target == Target::FolderNotWritable;
    // The folder becomes 0500 under the user the program runs as, so it can be entered and listed
    // but nothing can be created in it. Ownership is handed over first: otherwise the modes for
    // other users would apply.
    if (unprivileged) {
        GiveToNobody(data.base());
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }

    const clikit::Result r = clikit::Run(data, args, clikit::Password, unprivileged);
    QVERIFY2(r.exitCode == exitCode && r.err.contains(told), qPrintable(r.Describe()));
    if (target == Target::New || target == Target::ExistingForced || target == Target::LinkForced) {
        // The header and the start of the first row are compared as UTF-8 bytes, although the
        // vault holds code page 936. As the match begins at byte 0, a byte order mark would fail
        // it.
        QVERIFY(clikit::ReadFile(file).startsWith("网站,网址,用户名,密码,备注\r\n网易邮箱,"));
        QCOMPARE(Mode(file), 0600);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("export.csv")});
        // Reading through a link would show the new contents too. Only this check, together with
        // the old text still being in the linked file, tells a replaced link from one that was
        // written through.
        QVERIFY2(!QFileInfo(file).isSymLink(), "the link was followed");
        if (target == Target::LinkForced)
            QCOMPARE(clikit::ReadFile(linked), old);
    } else if (target == Target::FifoForced || target == Target::FolderForced) {
        // lstat looks at the name itself, so a link put in place of the FIFO or folder would be
        // noticed.
        struct stat st {
        };
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &st) == 0);
        QVERIFY2(target == Target::FifoForced ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode),
                 "the target was replaced");
        // The Files filter lists neither a folder nor a FIFO, so the target does not appear and
        // the list has to be empty. A temporary file, hidden or not, would show up in it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    } else if (target == Target::Existing) {
        QCOMPARE(clikit::ReadFile(file), old);
    } else {
        QVERIFY2(!QFile::exists(file), "a file was left behind");
    }
}

// "shown" is the whole of standard output and "notShown" a text that must not occur in it. The
// second entry's password serves for that, so the row for entry 1 also proves that the other entry
// is not printed.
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
    // The remark holds a real CR LF, printed as the four characters \r\n, so each field keeps to
    // one line.
    QTest::newRow("show 1: every text, the password too")
        << Args({"show", "1"}) << 0
        << QStringLiteral("website: 网易邮箱\naddress: https://mail.163.com/\nuser name: 张三\n"
                          "password: p,w\"d\nremark: 多行\\r\\n备注, 逗号\n")
        << "s3cret";
    // A number past the last entry counts as a wrong command line, hence exit code 2, and standard
    // output stays empty.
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

// The helper that starts the program adds --password-stdin to each of these lists, so even the row
// with no command passes one option.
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
    // A password needs one character of each of four kinds, and the field holds 20 bytes. 3 and 21
    // lie just outside that range; the rows of generate() use 4 and 20, the two ends of it.
    QTest::newRow("generate: too short for every kind")
        << Args({"generate", "3"}) << "3 is not a password length: it must be 4 to 20 characters.";
    QTest::newRow("generate: longer than the password field")
        << Args({"generate", "21"})
        << "21 is not a password length: it must be 4 to 20 characters.";
    QTest::newRow("generate: not a number")
        << Args({"generate", "long"})
        << "long is not a password length: it must be 4 to 20 characters.";
    QTest::newRow("generate: two lengths")
        << Args({"generate", "8", "12"}) << "generate takes at most 1 operand(s).";
    // The option is given in its short form and named in its long one in the message.
    QTest::newRow("generate: an option of another command")
        << Args({"generate", "-o", "pw.txt"}) << "Option --output does not go with generate.";
}

// The settings exist and the right password is supplied, so exit code 2 can come only from the
// command line itself.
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
    // Start, unlike Run, writes no password and leaves the input open. The child therefore stays
    // waiting at its password for as long as the checks below need.
    clikit::Start(cli, data, Args({"ls"}));
    QVERIFY(cli.waitForStarted());
    // The lock is taken before the password is read.
    const QString path = data.dataDir();
    // Being started does not mean having reached the lock, so the probe is repeated until it
    // succeeds or the macro's time runs out. A single check would depend on how fast the child
    // gets there.
    QTRY_VERIFY(onecopy::IsHeldElsewhere(path));
    onecopy::DataFolderLock lock(path);
    QCOMPARE(lock.Take(), onecopy::LockResult::HeldByRunningCopy);
    // Only now can the child go on. The lock was seen held before this write, which proves the
    // order: lock first, password second.
    cli.write(clikit::Password + '\n');
    cli.closeWriteChannel();
    const clikit::Result r = clikit::Finish(cli);
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    // The same lock object that was refused above succeeds once the child has ended, so the lock
    // does not outlive its holder.
    QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
}

// As the window program does: a notebook copied in open to every user is
// closed to them before it is read, and what cannot be is told on stderr.
void TestCommands::dataMadePrivateFirst_data()
{
    // The second column is the vault's mode after the run; the data folder and the settings file
    // end up private in both rows.
    QTest::addColumn<bool>("vaultOfAnotherUser");
    QTest::addColumn<int>("vaultModeLeft");
    QTest::newRow("folder 0755, files 0644: made private") << false << 0600;
    QTest::newRow("vault of another user: told, left as it is") << true << 0644;
}

void TestCommands::dataMadePrivateFirst()
{
    QFETCH(bool, vaultOfAnotherUser);
    QFETCH(int, vaultModeLeft);
    // Without root the chown below would fail, and the row would report a fault that is none of
    // the program's.
    if (vaultOfAnotherUser && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    // Modes are set after the files are written, and with chmod, which the umask does not touch,
    // so the starting point is the same on each machine.
    QVERIFY(::chmod(QFile::encodeName(data.dataDir()).constData(), 0755) == 0);
    for (const QString &file : {data.configPath(), data.vaultPath()})
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    // The program runs as root in this row and could change the mode of another user's file. It is
    // expected to leave it at 0644 and say so.
    if (vaultOfAnotherUser)
        QVERIFY(::chown(QFile::encodeName(data.vaultPath()).constData(), 65534, 65534) == 0);

    const clikit::Result r = clikit::Run(data, Args({"ls"}));

    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("GitHub")), qPrintable(r.Describe()));
    // All three modes go into one compare, so a failure is reported before the text on standard
    // error is looked at.
    QCOMPARE(QList<int>({Mode(data.dataDir()), Mode(data.configPath()), Mode(data.vaultPath())}),
             QList<int>({0700, 0600, vaultModeLeft}));
    const QString told = vaultOfAnotherUser
                             ? QStringLiteral("lockbox-cli: other users can read these data "
                                              "files, and they cannot be made private to you:\n") +
                                   data.vaultPath() +
                                   QStringLiteral("\nChange their permissions from the owner's "
                                                  "account.\n")
                             : QString();
    // The whole of standard error is compared: nothing when all could be made private, otherwise
    // the warning with the vault as its only file. The exit code was 0 either way, so the warning
    // does not stop the listing.
    QCOMPARE(r.err, told);
}

// The kinds of thing an import may be pointed at that are not regular files. Reading some of them
// would wait or run on without end.
enum class Special { Folder, Fifo, CharacterDevice, Socket };

void TestCommands::importRefusesWhatIsNotAFile_data()
{
    QTest::addColumn<Special>("special");
    QTest::addColumn<QString>("told");
    QTest::newRow("a folder") << Special::Folder << "is a folder, not a regular file";
    QTest::newRow("a FIFO nobody writes to")
        << Special::Fifo << "is a FIFO (named pipe), not a regular file";
    // This device delivers zero bytes without end, so a program that read its input first and
    // judged it later would never finish.
    QTest::newRow("a character device (/dev/zero)")
        << Special::CharacterDevice << "is a character device, not a regular file";
    QTest::newRow("a socket") << Special::Socket << "is a socket, not a regular file";
}

// Refused at once, by what it is, before the lock is taken or the password
// asked for: no password is given here, and the answer is not "wrong
// password".
void TestCommands::importRefusesWhatIsNotAFile()
{
    QFETCH(Special, special);
    QFETCH(QString, told);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    QString path = data.base() + QStringLiteral("/in");
    int socketFd = -1;
    switch (special) {
    case Special::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Special::Fifo:
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        break;
    case Special::CharacterDevice:
        path = QStringLiteral("/dev/zero");
        break;
    case Special::Socket: {
        // Binding a local socket creates its name in the file system. The descriptor stays open
        // until the child has ended.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The path field of a socket address is short. The strict comparison keeps one byte of the
        // zeroed structure free after the name as its terminator, and a temporary folder with too
        // long a path fails here instead of overrunning the field.
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QVERIFY(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        break;
    }
    }
    QProcess p;
    clikit::Start(p, data, Args({"import"}) << path);
    p.closeWriteChannel();
    // Opening a FIFO that has no writer blocks, so running into this limit is itself the sign of
    // the failure under test.
    const bool ended = p.waitForFinished(20000);
    // Closed before the checks, because a failed check returns from the function at once and would
    // leave the descriptor open.
    if (socketFd >= 0)
        ::close(socketFd);
    QVERIFY2(ended, "the import waits on what it was given");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The complete text is compared, so a password prompt or a second message would fail it. For
    // the FIFO it reads: lockbox-cli: PATH is a FIFO (named pipe), not a regular file; import
    // reads regular files only.
    QVERIFY2(p.exitCode() == 1 && err == QStringLiteral("lockbox-cli: ") + path + QLatin1Char(' ') +
                                             told +
                                             QStringLiteral("; import reads regular "
                                                            "files only.\n"),
             qPrintable(err));
    QCOMPARE(data.readVault(), Two);
    onecopy::DataFolderLock lock(data.dataDir());
    QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
}

// Each address becomes one entry through OneEntryEach. The trailing comma of each expected row is
// the empty note column.
void TestCommands::exportToChrome_data()
{
    QTest::addColumn<QList<QByteArray>>("addresses");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("rows"); // after the header
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    const auto list = [](std::initializer_list<const char *> items) {
        QList<QByteArray> out;
        for (const char *i : items)
            out << QByteArray(i);
        return out;
    };
    QTest::newRow("every address usable: written as stored, exit 0")
        << list({"https://github.com/login", "http://192.168.1.1/"}) << QByteArray("pw")
        << QByteArray("e1,https://github.com/login,me,pw,\r\ne2,http://192.168.1.1/,me,pw,\r\n")
        << QString() << 0;
    // Spaces around an address are dropped before the scheme is added. In localhost:8080/admin the
    // part before the colon must not be taken for a scheme, while mailto: in the next row must be.
    QTest::newRow("no scheme: https:// is put before it")
        << list({"www.taobao.com", "mail.163.com/login", " jd.com ", "localhost:8080/admin"})
        << QByteArray("pw")
        << QByteArray("e1,https://www.taobao.com,me,pw,\r\n"
                      "e2,https://mail.163.com/login,me,pw,\r\n"
                      "e3,https://jd.com,me,pw,\r\n"
                      "e4,https://localhost:8080/admin,me,pw,\r\n")
        << QString() << 0;
    // One of five entries is written, and the other four are named by their position in the vault,
    // starting at 1. Exit code 4 tells a script that the file exists but is not complete.
    QTest::newRow("no address, another scheme, no host: listed, left out, exit 4")
        << list({"https://ok.example", "", "ftp://files.example", "mailto:me@example.com",
                 "https://"})
        << QByteArray("pw") << QByteArray("e1,https://ok.example,me,pw,\r\n")
        << QStringLiteral("lockbox-cli: entry 2 (\"e2\"): no address\n"
                          "lockbox-cli: entry 3 (\"e3\"): address \"ftp://files.example\" is not "
                          "an http or https address\n"
                          "lockbox-cli: entry 4 (\"e4\"): address \"mailto:me@example.com\" is "
                          "not an http or https address\n"
                          "lockbox-cli: entry 5 (\"e5\"): address \"https://\" is not a valid web "
                          "address\n"
                          "lockbox-cli: exported 1 of 5 entries; 4 that Chrome cannot import were "
                          "left out (listed above).\n")
        << 4;
    QTest::newRow("no password: Chrome drops the row, so it is listed")
        << list({"https://a.example"}) << QByteArray() << QByteArray()
        << QStringLiteral("lockbox-cli: entry 1 (\"e1\"): no password\n"
                          "lockbox-cli: exported 0 of 1 entries; 1 that Chrome cannot import were "
                          "left out (listed above).\n")
        << 4;
}

void TestCommands::exportToChrome()
{
    QFETCH(QList<QByteArray>, addresses);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, rows);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(OneEntryEach(addresses, password));
    // Each case is exported to standard output and then to a file, with the same bytes expected.
    // The messages must stay on standard error both times, or they would end up among the rows of
    // a piped export.
    for (const bool toFile : {false, true}) {
        const QString file = data.base() + QStringLiteral("/chrome.csv");
        QStringList args = Args({"export", "-f", "chrome"});
        if (toFile)
            args << QStringLiteral("-o") << file;
        const clikit::Result r = clikit::Run(data, args);
        QVERIFY2(r.exitCode == exitCode && r.err == err, qPrintable(r.Describe()));
        const QByteArray written = toFile ? clikit::ReadFile(file) : r.out.toUtf8();
        QCOMPARE(written, "name,url,username,password,note\r\n" + rows);
    }
}

// "uri" is what the reader above must make of the exported field. The last column says whether the
// bare address would fall apart, which separates the rows that need special writing from those
// that do not.
void TestCommands::bitwardenReadsEachAddressBack_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("uri"); // what Bitwarden makes of it
    QTest::addColumn<bool>("splitWhenWrittenRaw");
    QTest::newRow("plain") << QByteArray("https://github.com/login") << "https://github.com/login"
                           << false;
    QTest::newRow("a comma") << QByteArray("https://s.example/?q=a,b") << "https://s.example/?q=a,b"
                             << true;
    QTest::newRow("two commas") << QByteArray("https://s.example/?ids=1,2,3")
                                << "https://s.example/?ids=1,2,3" << true;
    QTest::newRow("a semicolon (a session in the path)")
        << QByteArray("https://a.example/app;jsessionid=1") << "https://a.example/app;jsessionid=1"
        << true;
    QTest::newRow("a bar") << QByteArray("https://a.example/x|y") << "https://a.example/x|y"
                           << true;
    QTest::newRow("a quote") << QByteArray("https://a.example/\"q\"") << "https://a.example/\"q\""
                             << false;
    QTest::newRow("a quote first")
        << QByteArray("\"a\",b.example") << "http://\"a\",b.example" << true;
    QTest::newRow("no scheme, a comma: Bitwarden's reader puts http:// before it")
        << QByteArray("shop.example/?a=1,2") << "http://shop.example/?a=1,2" << true;
}

// The export's login_uri, read by Bitwarden's rules, gives back one URI: the
// address. The file also comes back whole through this program's import.
void TestCommands::bitwardenReadsEachAddressBack()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, uri);
    QFETCH(bool, splitWhenWrittenRaw);
    // Checks the row's premise first. If the bare address did not split as the row claims, the
    // passes below would say nothing about how the export writes it.
    QCOMPARE(BitwardenReadsUris(QString::fromUtf8(address)).size() > 1, splitWhenWrittenRaw);

    TempDataDir from;
    from.writeConfig(fixture::Config(0, clikit::Password));
    const QByteArray vault = OneEntryEach({address});
    from.writeVault(vault);
    const QString file = from.base() + QStringLiteral("/bitwarden.csv");
    const clikit::Result r = clikit::Run(from, Args({"export", "-f", "bitwarden", "-o"}) << file);
    QVERIFY2(r.exitCode == 0, qPrintable(r.Describe()));
    const QStringList column = LoginUriColumn(clikit::ReadFile(file));
    QCOMPARE(column.size(), 1);
    QCOMPARE(BitwardenReadsUris(column.first()), QStringList{uri});

    // Whatever the export added around the address for the other reader has to be undone by the
    // import, down to the same vault bytes.
    TempDataDir to;
    to.writeConfig(fixture::Config(0, clikit::Password));
    const clikit::Result back = clikit::Run(to, Args({"import"}) << file);
    QVERIFY2(back.exitCode == 0, qPrintable(back.Describe()));
    QCOMPARE(to.readVault(), vault);
}

// "@" stands for the path of the CSV file, which is not known until the temporary folder exists.
// The row for show has no such argument and ignores the file.
void TestCommands::controlCharactersShownEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("csv"); // the file imported for "@"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown");
    // Tab and carriage return get their short escapes, the other control bytes \x and two digits,
    // and 0x7f is among them. Printed raw, the sequences in the website and user name would act on
    // the terminal.
    QTest::newRow("show: a website that retitles the terminal")
        << Args({"show", "1"}) << QByteArray() << 0
        << QStringLiteral("website: \\x1b]2;owned\\x07\naddress: https://a.example\n"
                          "user name: a\\x1b[8mb\npassword: p\\tw\\r\nremark: x\\x7fy\n");
    QTest::newRow("import report: the added row, listed by a dry run")
        << Args({"import", "@", "--dry-run"})
        << QByteArray("name,url,username,password\n"
                      "\x1b]0;hi\x07,https://x.example,me\x1b[2J,pw\n")
        << 0
        << QStringLiteral("line 2: add \"\\x1b]0;hi\\x07\" \"me\\x1b[2J\"\n"
                          "Dry run, nothing written: added 1, duplicates 0, skipped 0, cut 0\n");
    // The remark takes 50 bytes of code page 936. The escape sequence has 5 and the 27 characters
    // have 54, 59 in all. After the 5, 22 characters bring it to 49 and a 23rd would need 51, so
    // the cut stops at 49 rather than split a character.
    QTest::newRow("import report: a row cut")
        << Args({"import", "@", "--cut"})
        << QByteArray("name,url,username,password,note\n"
                      "x,https://x.example,me,pw,\x1b[31m一二三四五六七八九十一二三四五六七八九十"
                      "一二三四五六七\n")
        << 0
        << QStringLiteral(
               "line 2: remark cut: \"\\x1b[31m一二三四五六七八九十一二三四五六七八九十"
               "一二三四五六七\" -> \"\\x1b[31m一二三四五六七八九十一二三四五六七八九十一二\"\n"
               "added 1, duplicates 0, skipped 0, cut 1\n");
    // C2 9B is the UTF-8 form of U+009B. The literal is broken after it because a hexadecimal
    // escape takes in all digits that follow, and the 31 would be read as part of it.
    QTest::newRow("import report: a control character code page 936 cannot store")
        << Args({"import", "@"})
        << QByteArray("name,url,username,password\n"
                      "A\xC2\x9B"
                      "31m,https://x.example,me,pw\n")
        << 1
        << QStringLiteral("line 2: website: holds \"\\u009b\", which code page 936 cannot "
                          "store\n");
}

void TestCommands::controlCharactersShownEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    // The entry that show prints. The import rows carry their control characters in the CSV file
    // and use this vault only as the one they import into.
    data.writeVault(
        Entry("\x1b]2;owned\x07", "https://a.example", "a\x1b[8mb", "p\tw\r", "x\x7fy"));
    const QString file = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(file, csv);
    args.replaceInStrings(QStringLiteral("@"), file);
    const clikit::Result r = clikit::Run(data, args);
    QVERIFY2(r.exitCode == exitCode && !r.out.contains(QChar(0x1b)) && !r.out.contains(QChar(0x7)),
             qPrintable(r.Describe()));
    QCOMPARE(r.out, shown);
}

// The limit is tested on both sides: 256 bytes get as far as the password check, 257 do not. The
// messages differ, so the rows show which of the two refused.
void TestCommands::passwordLineHasACap_data()
{
    QTest::addColumn<QString>("input"); // a file for standard input, or empty
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("told");
    const QString tooLong = QStringLiteral("The password line is longer than 256 bytes");
    // No line end ever comes from this device, so the program has to stop by count. Reading on to
    // the end of the line would never finish.
    QTest::newRow("/dev/zero: ended at once")
        << QStringLiteral("/dev/zero") << QByteArray() << tooLong;
    QTest::newRow("257 bytes") << QString() << QByteArray(257, 'x') + '\n' << tooLong;
    QTest::newRow("10 MB on one line") << QString() << QByteArray(10 << 20, 'x') + '\n' << tooLong;
    QTest::newRow("256 bytes are read, and do not match")
        << QString() << QByteArray(256, 'x') + '\n'
        << "Wrong master password.";
    // 257 bytes stand before the line feed here, yet the line is accepted, so a carriage return
    // that belongs to the line end does not count towards the 256.
    QTest::newRow("256 bytes and CRLF are read, and do not match")
        << QString() << QByteArray(256, 'x') + "\r\n"
        << "Wrong master password.";
}

void TestCommands::passwordLineHasACap()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, line);
    QFETCH(QString, told);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    QProcess p;
    // The redirection has to be set before the process starts. With it there is no pipe to write
    // to, so the writing below is left out for that row.
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    clikit::Start(p, data, Args({"ls"}));
    if (input.isEmpty()) {
        QVERIFY(p.waitForStarted());
        p.write(line);
        p.closeWriteChannel();
    }
    const clikit::Result r = clikit::Finish(p);
    // Empty standard output is asked for as well, since ls would print the entries there if it
    // went on after the refusal.
    QVERIFY2(r.exitCode == 1 && r.err.contains(told) && r.out.isEmpty(), qPrintable(r.Describe()));
    QCOMPARE(data.readVault(), Two);
}

// The number in "closed" is a descriptor: 0 is standard input, 1 standard output and 2 standard
// error. "vault" is the whole file expected after the import.
void TestCommands::closedStandardFiles_data()
{
    QTest::addColumn<int>("closed");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QString>("err");
    // The imported entry comes after the two that were there, and they keep their bytes.
    const QByteArray added = Two + Entry("A", "https://a.com", "u", "p", "");
    QTest::newRow("standard output closed: the import is done, exit 0")
        << 1 << clikit::Password << 0 << added << QString();
    QTest::newRow("standard error closed: the import is done, exit 0")
        << 2 << clikit::Password << 0 << added << QString();
    QTest::newRow("standard error closed, wrong password: exit 1")
        << 2 << QByteArray("nope") << 1 << Two << QString();
    QTest::newRow("standard input closed: no password, exit 1")
        << 0 << QByteArray() << 1 << Two << "Wrong master password.";
}

// Whatever descriptors the program starts without, it says and ends as it
// would with them: nothing meant for the terminal lands in a data file.
void TestCommands::closedStandardFiles()
{
    QFETCH(int, closed);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, vault);
    QFETCH(QString, err);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, clikit::Password));
    data.writeVault(Two);
    const QString csv = data.base() + QStringLiteral("/in.csv");
    clikit::WriteFile(csv, "name,url,username,password\nA,https://a.com,u,p\n");
    QProcess p;
    // This runs in the child after its pipes are set up and before the program is loaded, so the
    // program starts with that descriptor missing. Between fork and exec only simple system calls
    // such as close are permitted.
    p.setChildProcessModifier([closed] { ::close(closed); });
    clikit::Start(p, data, Args({"import"}) << csv);
    // With its input closed the child has nothing to read a password from, so none is sent, and
    // the run must end as one with a wrong password.
    if (closed != 0) {
        QVERIFY(p.waitForStarted());
        p.write(password + '\n');
    }
    p.closeWriteChannel();
    const clikit::Result r = clikit::Finish(p);
    QVERIFY2(r.exitCode == exitCode && r.err.contains(err), qPrintable(r.Describe()));
    QCOMPARE(data.readVault(), vault);
    QCOMPARE(data.readConfig(), fixture::Config(0, clikit::Password));
    // The system gives a newly opened file the lowest free descriptor. With 1 or 2 closed, a data
    // file could get that number and receive the program's report or errors. The two texts
    // searched for are a word of the import report and the prefix of error messages.
    for (const QString &name : QDir(data.dataDir()).entryList(QDir::Files)) {
        const QByteArray bytes = clikit::ReadFile(data.dataDir() + QLatin1Char('/') + name);
        QVERIFY2(!bytes.contains("added") && !bytes.contains("lockbox-cli:"), qPrintable(name));
    }
}

// The default length and both ends of the allowed range. At 4, each of the four kinds has to occur
// exactly once.
void TestCommands::generate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("length");
    QTest::newRow("no length: 16") << Args({"generate"}) << 16;
    QTest::newRow("4, one of each kind") << Args({"generate", "4"}) << 4;
    QTest::newRow("20, the password field's capacity") << Args({"generate", "20"}) << 20;
}

// One password and a line end, while lockbox holds the lock, before any
// settings exist, with no password on standard input; no file is touched.
void TestCommands::generate()
{
    QFETCH(QStringList, args);
    QFETCH(int, length);
    TempDataDir data;
    // No settings or vault are written in this test, so the data folder has to be made by hand
    // before it can be locked.
    QVERIFY(QDir().mkpath(data.dataDir()));
    onecopy::DataFolderLock lock(data.dataDir());
    QCOMPARE(lock.Take(), onecopy::LockResult::Taken);
    // Listed after the lock is taken, so that anything the lock itself may put there is already
    // included and the compare at the end concerns the program alone.
    const QStringList before = QDir(data.dataDir()).entryList(QDir::AllEntries | QDir::Hidden);

    // Four lookaheads ask for one capital, one small letter, one digit and one sign. The rest asks
    // for exactly the given number of permitted characters and then a line feed, so a label or a
    // prompt before the password fails the match.
    const QRegularExpression one(
        QStringLiteral("^(?=.*[A-Z])(?=.*[a-z])(?=.*[0-9])(?=.*[!@#$%^&*\\-_=+?])"
                       "[A-Za-z0-9!@#$%^&*\\-_=+?]{%1}\\n$")
            .arg(length));
    // Three runs have to give three different passwords. Even at length 4 the pattern allows 26 *
    // 26 * 10 * 13 choices in 24 orders, about 2.1 million, so a chance repeat is remote.
    QSet<QString> made;
    for (int run = 0; run < 3; ++run) {
        // With an empty password the helper sends a bare line end. Other commands would refuse
        // that, and would refuse the held lock too; generate has to work in spite of both.
        const clikit::Result r = clikit::Run(data, args, QByteArray());
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty() && one.match(r.out).hasMatch(),
                 qPrintable(r.Describe()));
        made << r.out;
    }
    QCOMPARE(made.size(), 3);
    QCOMPARE(QDir(data.dataDir()).entryList(QDir::AllEntries | QDir::Hidden), before);
    QVERIFY2(!QFile::exists(data.configPath()), "no settings file was made");
}

// Supplies a main with a core application only, so the suite runs without a display. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
