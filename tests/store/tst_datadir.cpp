// The data folder: where it is, what is created, with which permissions, and
// what start-up meets when it may not write there.
#include "StoreKit.h"
#include "lockbox_config.h"
#include "store/DataDir.h"
#include "store/Settings.h"
#include "store/Vault.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// Checks how the data folder is chosen, how it and its two files are created, and which modes,
// links, flushes and refusals come out of that. Tests with a table come in pairs: Qt Test calls
// the _data slot first, then the slot of the same name once per row, and QFETCH finds a value by
// its column's name, so the names in both must agree. The class holds no fields, and rows that
// touch the disk work in a temporary folder of their own, so no row depends on an earlier one.
class TestDataDir : public QObject
{
    Q_OBJECT

private slots:
    void pathFor_data();
    void pathFor();
    void pathFollowsTheEnvironment();
    void choose_data();
    void choose();
    void ensure_data();
    void ensure();
    void foldersAndFilesArePrivate();
    void dataCopiedInIsMadePrivate_data();
    void dataCopiedInIsMadePrivate();

    void linksAreLeftAlone_data();
    void linksAreLeftAlone();
    void namesReachTheDisk_data();
    void namesReachTheDisk();
    void startUpWhereTheUserMayNotWrite_data();
    void startUpWhereTheUserMayNotWrite();
};

// The rows go down the order of precedence: configured folder, absolute XDG_DATA_HOME, then the
// home folder. A configured folder is the data folder itself and comes back as given; the other
// two get Lockbox appended.
void TestDataDir::pathFor_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("path");
    QTest::newRow("configured folder wins") << "/srv/lockbox"
                                            << "/x"
                                            << "/home/u"
                                            << "/srv/lockbox";
    QTest::newRow("absolute XDG_DATA_HOME") << ""
                                            << "/x/data"
                                            << "/home/u"
                                            << "/x/data/Lockbox";
    // The slash must not be doubled: /x/data/ and /x/data both give /x/data/Lockbox.
    QTest::newRow("XDG_DATA_HOME with a trailing slash") << ""
                                                         << "/x/data/"
                                                         << "/home/u"
                                                         << "/x/data/Lockbox";
    // A relative value counts as unset, so the result equals that of the next row and does not
    // depend on the working directory.
    QTest::newRow("relative XDG_DATA_HOME is ignored") << ""
                                                       << "rel/data"
                                                       << "/home/u"
                                                       << "/home/u/.local/share/Lockbox";
    QTest::newRow("no XDG_DATA_HOME") << ""
                                      << ""
                                      << "/home/u"
                                      << "/home/u/.local/share/Lockbox";
}

void TestDataDir::pathFor()
{
    QFETCH(QString, configured);
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, path);
    QCOMPARE(datadir::PathFor(configured, xdg, home), path);
}

// PathFor is handed its inputs, while Path gathers them itself. A folder compiled in through the
// macro wins over the temporary one, so the expected value differs between builds.
void TestDataDir::pathFollowsTheEnvironment()
{
    const TempDataDir data;
    const QString configured = QStringLiteral(LOCKBOX_DATA_DIR);
    QCOMPARE(datadir::Path(), configured.isEmpty() ? data.dataDir() : configured);
}

// The environment's folder comes before the build's, and the build's before the XDG one. isDefault
// is true only when the first two are both empty. An environment value names the whole folder, so
// nothing is appended to it.
void TestDataDir::choose_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("path"); // empty: refused
    QTest::addColumn<bool>("isDefault");
    QTest::newRow("unset: the XDG folder") << ""
                                           << ""
                                           << "/x/Lockbox" << true;
    QTest::newRow("unset: the build's folder") << ""
                                               << "/opt/box"
                                               << "/opt/box" << false;
    QTest::newRow("absolute: before the build's folder") << "/mnt/backup/Lockbox"
                                                         << "/opt/box"
                                                         << "/mnt/backup/Lockbox" << false;
    // The path is normalised before use: the double slash, the dot and the trailing slash all go.
    QTest::newRow("absolute, trailing slash and dots") << "/mnt//backup/./Lockbox/"
                                                       << ""
                                                       << "/mnt/backup/Lockbox" << false;
    QTest::newRow("relative: refused") << "Lockbox"
                                       << ""
                                       << "" << false;
    // A refused value does not fall through to the next choice: /opt/box is set here, yet the path
    // still comes back empty.
    QTest::newRow("dot-relative: refused") << "./data"
                                           << "/opt/box"
                                           << "" << false;
    // Expanding a tilde is the shell's work; one that arrives literally makes the value a relative
    // path like any other.
    QTest::newRow("tilde is not expanded: refused") << "~/Lockbox"
                                                    << ""
                                                    << "" << false;
}

void TestDataDir::choose()
{
    QFETCH(QString, environment);
    QFETCH(QString, configured);
    QFETCH(QString, path);
    QFETCH(bool, isDefault);
    const datadir::Choice c =
        datadir::Choose(environment, configured, QStringLiteral("/x"), QStringLiteral("/home/u"));
    QCOMPARE(c.path, path);
    QCOMPARE(c.isDefault, isDefault);
    // The rejected value is handed back word for word, since the message below has to quote it; it
    // stays empty when a path was chosen.
    QCOMPARE(c.refused, path.isEmpty() ? environment : QString());
    if (path.isEmpty()) {
        for (const bool english : {false, true})
            QVERIFY2(datadir::RefusedText(c.refused, english).contains(environment) &&
                         datadir::RefusedText(c.refused, english)
                             .contains(QLatin1String("LOCKBOX_DATA_DIR")),
                     qPrintable(datadir::RefusedText(c.refused, english)));
    }
}

// createBase says whether missing parents may be made as well. The two a/b/Lockbox rows start from
// the same empty root and differ in that flag alone: without it nothing is made, with it the whole
// chain is.
void TestDataDir::ensure_data()
{
    QTest::addColumn<bool>("createBase");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("made");
    QTest::newRow("configured, parent present") << false << "parent"
                                                << "parent/Lockbox" << true;
    QTest::newRow("configured, parent missing: nothing made") << false << ""
                                                              << "a/b/Lockbox" << false;
    QTest::newRow("default, base folder missing") << true << ""
                                                  << "a/b/Lockbox" << true;
    QTest::newRow("default, base folder present") << true << "a"
                                                  << "a/Lockbox" << true;
}

void TestDataDir::ensure()
{
    QFETCH(bool, createBase);
    QFETCH(QString, existing);
    QFETCH(QString, folder);
    QFETCH(bool, made);
    QTemporaryDir root;
    if (!existing.isEmpty())
        QDir(root.path()).mkpath(existing);
    const QString path = root.path() + QLatin1Char('/') + folder;
    datadir::Ensure(path, createBase);
    QCOMPARE(QFileInfo(path).isDir(), made);
    if (made) {
        QCOMPARE(kit::Mode(path), 0700);
    } else {
        // An empty root shows that neither a nor a/b was left behind. This works because the row
        // that makes nothing also starts with nothing in the root.
        QVERIFY2(QDir(root.path()).isEmpty(),
                 "a missing parent was created for a configured folder");
        // The folder that was not made shows up when the settings file is
        // created in it.
        ConfigRecordFile file;
        TConfigRecord record;
        const auto got = kit::Run([&] {
            settings::OpenOrCreate(file, path + QLatin1String(settings::FileName), record,
                                   "580417");
        });
        QVERIFY2(got.code == 3 && got.text == "Invalid filename.", qPrintable(kit::Describe(got)));
    }
    // Applies to the row where a and a/b are both missing: the parent made on the way, a/b, must
    // be as private as the Lockbox folder in it.
    if (createBase && existing.isEmpty())
        QCOMPARE(kit::Mode(QFileInfo(path).path()), 0700);
}

void TestDataDir::foldersAndFilesArePrivate()
{
    const TempDataDir data;
    // Under this mask a plain creation would give 0755 and 0644, so the modes expected below can
    // only come from the code under test. The mask belongs to the whole process, so it is put back
    // before the first comparison, which returns from the test when it fails.
    const mode_t old = ::umask(022);
    datadir::Ensure(data.dataDir(), true);
    ConfigRecordFile config;
    LockboxRecordFile vaultFile;
    TConfigRecord record;
    settings::OpenOrCreate(config, data.configPath(), record, "580417");
    vault::OpenOrCreate(vaultFile, data.vaultPath());
    ::umask(old);
    QCOMPARE(kit::Mode(data.dataDir()), 0700);
    QCOMPARE(kit::Mode(data.configPath()), 0600);
    QCOMPARE(kit::Mode(data.vaultPath()), 0600);
}

// The expected modes follow one rule: the folder keeps at most 0700 of what it had and a file at
// most 0600. So 0777 becomes 0700 for the folder but 0600 for a file, and bits the owner lacked
// are not added.
void TestDataDir::dataCopiedInIsMadePrivate_data()
{
    // Modes as found and as left: folder, settings file, vault (-1: no such
    // file), which of them another user owns, and which the notice names.
    QTest::addColumn<QList<int>>("found");
    QTest::addColumn<QString>("otherUsers");
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("copied from a backup: folder 0755, files 0644")
        << QList<int>{0755, 0644, 0644} << "" << QList<int>{0700, 0600, 0600} << QStringList();
    QTest::newRow("copied from a Windows disk: everything 0777")
        << QList<int>{0777, 0777, 0777} << "" << QList<int>{0700, 0600, 0600} << QStringList();
    QTest::newRow("open to the group only")
        << QList<int>{0750, 0640, 0660} << "" << QList<int>{0700, 0600, 0600} << QStringList();
    QTest::newRow("already private: untouched")
        << QList<int>{0700, 0600, 0600} << "" << QList<int>{0700, 0600, 0600} << QStringList();
    // Masking, not setting: 0555 with 0700 leaves 0500, and 0444 with 0600 leaves 0400.
    QTest::newRow("read-only to its owner stays read-only")
        << QList<int>{0555, 0444, 0644} << "" << QList<int>{0500, 0400, 0600} << QStringList();
    // kit::Mode gives -1 for a path it cannot stat, so -1 on the right also checks that no file
    // was created.
    QTest::newRow("no data files yet: the folder alone")
        << QList<int>{0755, -1, -1} << "" << QList<int>{0700, -1, -1} << QStringList();
    // The rows with another owner run as root, who could change these modes; the file must be left
    // alone all the same and reported instead.
    QTest::newRow("vault of another user: named, left as it is")
        << QList<int>{0755, 0644, 0644} << "vault" << QList<int>{0700, 0600, 0644}
        << QStringList{QStringLiteral("vault")};
    // Each path is judged by itself: the vault is still tightened to 0600 although the folder
    // around it is not.
    QTest::newRow("folder and settings of another user")
        << QList<int>{0755, 0644, 0644} << "folder settings" << QList<int>{0755, 0644, 0600}
        << QStringList{QStringLiteral("folder"), QStringLiteral("settings")};
    // The settings file belongs to someone else but gives nothing to group or others, so there is
    // nothing to report.
    QTest::newRow("another user's private file is none of the notice's business")
        << QList<int>{0700, 0600, 0644} << "settings" << QList<int>{0700, 0600, 0600}
        << QStringList();
}

void TestDataDir::dataCopiedInIsMadePrivate()
{
    QFETCH(QList<int>, found);
    QFETCH(QString, otherUsers);
    QFETCH(QList<int>, left);
    QFETCH(QStringList, named);
    if (!otherUsers.isEmpty() && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Lockbox");
    const QStringList paths{folder, folder + QLatin1String(settings::FileName),
                            folder + QLatin1String(vault::FileName)};
    const QStringList names{QStringLiteral("folder"), QStringLiteral("settings"),
                            QStringLiteral("vault")};
    QVERIFY(QDir().mkdir(folder));
    // The files are written while the folder still has the mode it was created with; in a folder
    // of 0555 a user other than root could not create them.
    for (int i = 1; i < 3; ++i)
        if (found[i] >= 0)
            kit::WriteBytes(paths[i], fixture::Config(1, "580417"));
    // Goes backwards so that the folder's own mode and owner are set last, after the files inside
    // it are done.
    for (int i = 2; i >= 0; --i) {
        if (found[i] < 0)
            continue;
        kit::Chmod(paths[i], found[i]);
        if (otherUsers.contains(names[i]))
            QVERIFY(::chown(QFile::encodeName(paths[i]).constData(), 65534, 65534) == 0);
    }

    // Turns the short names into full paths. The comparison below includes the order, so the
    // result must list the folder, then the settings file, then the vault.
    QStringList expected;
    for (const QString &name : named)
        expected << paths[names.indexOf(name)];
    QCOMPARE(datadir::MakePrivate(folder), expected);
    // The modes are collected before the folder is opened up again and compared after it, so the
    // cleanup neither alters the result nor is skipped when these modes differ.
    QList<int> modes;
    for (const QString &path : paths)
        modes << kit::Mode(path);
    if (::geteuid() != 0)
        kit::Chmod(folder, 0700); // so that the temporary folder can be removed
    QCOMPARE(modes, left);
}

// A data file, or the folder, that is a symbolic link is never followed: run
// as root on a folder where config.ini links to a system file, following it
// would change that file's mode. A link to something open to others is named.
void TestDataDir::linksAreLeftAlone_data()
{
    QTest::addColumn<QString>("link");   // which path is a link: folder, settings, vault
    QTest::addColumn<int>("targetMode"); // the mode of what it points at
    QTest::addColumn<bool>("named");
    QTest::newRow("settings links to a file open to all") << "settings" << 0644 << true;
    QTest::newRow("vault links to a file open to all") << "vault" << 0666 << true;
    QTest::newRow("folder links to a folder open to all") << "folder" << 0755 << true;
    // What the link points at is closed to others, so the link is not reported, though it is still
    // not followed.
    QTest::newRow("vault links to a private file") << "vault" << 0600 << false;
}

void TestDataDir::linksAreLeftAlone()
{
    QFETCH(QString, link);
    QFETCH(int, targetMode);
    QFETCH(bool, named);
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Lockbox");
    const QString linkPath =
        link == "folder"
            ? folder
            : folder + QLatin1String(link == "vault" ? vault::FileName : settings::FileName);
    // The target lies beside the data folder, not in it, so a change of its mode could only come
    // from following the link.
    const QString target = root.path() + QStringLiteral("/system-file");
    // When the folder itself is the link, it must not be made first: the link takes its name, and
    // the target has to be a real folder.
    if (link == "folder") {
        QVERIFY(QDir().mkdir(target));
    } else {
        QVERIFY(QDir().mkdir(folder));
        kit::WriteBytes(target, "system");
    }
    kit::Chmod(target, targetMode);
    QVERIFY(QFile::link(target, linkPath));

    const QStringList open = datadir::MakePrivate(folder);
    // Read through the target's own path: a tightened mode such as 0600 in place of 0644 would
    // show that the link was followed.
    QCOMPARE(kit::Mode(target), targetMode);
    // The report names the link, not its target, and adds LinkMark. The real folder around a
    // linked file is not reported, so the list has one entry at most.
    QCOMPARE(open, named ? QStringList{linkPath + datadir::LinkMark} : QStringList());
}

// The folder is flushed first, then its parent, which holds the folder's own name. A failure ends
// the sequence: when the first flush fails, one is recorded, and when the second fails, two.
void TestDataDir::namesReachTheDisk_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("folderThere");
    QTest::addColumn<int>("failing"); // the flush that fails with EIO, or 0
    QTest::addColumn<int>("flushes");
    QTest::addColumn<QString>("failure"); // the error box's text, or empty
    QTest::newRow("the folder and its parent are flushed") << "sync" << true << 0 << 2 << "";
    QTest::newRow("flushing the folder fails") << "sync" << true << 1 << 1 << "I/O error 5.";
    QTest::newRow("flushing its parent fails") << "sync" << true << 2 << 2 << "I/O error 5.";
    // The attempt on the missing folder is itself recorded, hence one flush, and the parent is not
    // tried after it.
    QTest::newRow("a folder that is not there") << "sync" << false << 0 << 1 << "Invalid filename.";
    // Making it is not yet done: the sync after the files are made is.
    QTest::newRow("making the folder flushes nothing") << "ensure" << false << 0 << 0 << "";
}

void TestDataDir::namesReachTheDisk()
{
    QFETCH(QString, step);
    QFETCH(bool, folderThere);
    QFETCH(int, failing);
    QFETCH(int, flushes);
    QFETCH(QString, failure);
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Lockbox");
    if (folderThere)
        QDir().mkpath(folder);
    FaultInjector faults;
    if (failing)
        faults.failNth(failing, EIO);
    const auto got = kit::Run([&] {
        if (step == "sync")
            datadir::Sync(folder);
        else
            datadir::Ensure(folder, false);
    });
    // kit::Run leaves the text empty on success, so an empty failure column means that no error
    // was raised.
    QVERIFY2(got.text == failure, qPrintable(kit::Describe(got)));
    // Compares the whole list of recorded operations, so any other kind of operation, or one flush
    // too many, fails the row as well.
    QCOMPARE(faults.ops(), QList<fs::FileOp>(flushes, fs::FileOp::Flush));
}

// The step names are also the probe's commands, so a new row needs a branch there and, for the
// fallback, in the test below.
void TestDataDir::startUpWhereTheUserMayNotWrite_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("fileMode"); // the existing file's mode, or "none"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // What may be read opens for reading; only a change of it then fails.
    QTest::newRow("settings file the user may not write") << "settings"
                                                          << "0444" << 0 << "read-only";
    QTest::newRow("change of settings the user may not write")
        << "settings-save"
        << "0444" << 5 << "File access denied.";
    // With no read permission either, there is no read-only opening to fall back on, and the step
    // fails at once.
    QTest::newRow("settings file the user may not read") << "settings"
                                                         << "0000" << 5 << "File access denied.";
    QTest::newRow("vault file the user may not write") << "vault"
                                                       << "0444" << 0 << "read-only";
    QTest::newRow("vault in a folder the user may not write")
        << "vault"
        << "none" << 5 << "File access denied.";
    // The error is the one for a missing folder, as in ensure(), and not the one for denied
    // access.
    QTest::newRow("data folder that cannot be made") << "data-folder"
                                                     << "none" << 3 << "Invalid filename.";
}

void TestDataDir::startUpWhereTheUserMayNotWrite()
{
    QFETCH(QString, step);
    QFETCH(QString, fileMode);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The probe runs as a user who owns nothing here: it may enter the
    // folders but write nothing in them.
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Lockbox");
    // For data-folder the settings file lies one level deeper, in a folder deliberately not
    // created here, so that the probe has to try making it.
    const QString dataFolder = step == "data-folder" ? folder : root.path();
    const QString file =
        dataFolder + QLatin1String(step == "vault" ? vault::FileName : settings::FileName);
    if (fileMode != "none") {
        kit::WriteBytes(file, fixture::Config(1, "580417"));
        // The mode is octal text, so the base must be given: "0444" read as decimal would set
        // quite different bits.
        kit::Chmod(file, fileMode.toInt(nullptr, 8));
    }
    // A temporary folder starts out closed to other users. 0555 lets the probe enter and read, but
    // not create anything.
    kit::Chmod(root.path(), 0555);
    // The probe's line becomes the outcome: "0 read-only" gives code 0 with the text read-only,
    // and "5 File access denied." gives code 5 with that text.
    auto got = kit::RunUnprivileged(QStringLiteral(LOCKBOX_STORE_PROBE), {step, file});
    if (!got) {
        qInfo("cannot run as an unprivileged user here; injecting the failure instead");
        FaultInjector faults;
        // Only the first operation fails, so the second attempt, for reading, succeeds and the
        // file ends up open read-only. Failing every open would turn this into the 0000 case.
        if (fileMode == "0444")
            faults.failNth(1, EACCES); // the open for writing; reading is allowed
        else
            faults.failAll(fileMode != "none" ? fs::FileOp::Open : fs::FileOp::Create,
                           step == "data-folder" ? ENOENT : EACCES);
        LockboxRecordFile vaultFile;
        ConfigRecordFile configFile;
        TConfigRecord record;
        // Repeats the probe's steps within this process. The data-folder step makes no folder
        // here; the injected ENOENT on creation stands for its absence.
        got = kit::Run([&] {
            if (step == "vault")
                vault::OpenOrCreate(vaultFile, file);
            else
                settings::OpenOrCreate(configFile, file, record, "580417");
            if (step == "settings-save") {
                // Gives Save a real change to write, so that the unchanged bytes checked at the
                // end mean something.
                record.MasterPassword.Assign("changed");
                settings::Save(configFile, record);
            }
        });
        // The probe adds this text itself; here it is set by hand so that one comparison serves
        // both ways of running.
        if (got->code == 0 && ((configFile.IsOpen() && !configFile.IsWritable()) ||
                               (vaultFile.IsOpen() && !vaultFile.IsWritable())))
            got->text = QStringLiteral("read-only");
    }
    // Comes before the checks, since a failing one returns at once and the temporary folder could
    // then not be emptied by an ordinary user.
    kit::Chmod(root.path(), 0700);
    QVERIFY2(got->code == code && got->text == text, qPrintable(kit::Describe(*got)));
    if (fileMode != "none")
        QCOMPARE(kit::ReadBytes(file), fixture::Config(1, "580417"));
    else
        QVERIFY2(!QFileInfo::exists(file), "a file appeared where none could be written");
}

// Runs the slots under a QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(TestDataDir)
#include "tst_datadir.moc"
