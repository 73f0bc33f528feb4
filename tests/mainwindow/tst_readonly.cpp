// Data files the user may read but not write, and a vault too large for the
// memory of the process, met by the window program in this process. When the
// suite runs as root, it first becomes a user who owns nothing else here, so
// that the permissions are real.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "ui/Globals.h"
#include "ui/WindowGate.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const QByteArray Password = "580417";

void Chmod(const QString &path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// The address space the process uses now, from /proc.
qint64 AddressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Runs the vault commands of the main window on row 0; what each showed.
QStringList TryEveryChange(TMainForm *form, MessageRecorder &boxes)
{
    QStringList told;
    boxes.clear();
    kit::Trigger(form, "N1");
    kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->setText(QStringLiteral("new"));
    kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
    AddLockboxForm->close();
    told << boxes.texts().join(QLatin1Char('|'));
    if (form->Entries()->rowCount() > 0) {
        boxes.clear();
        kit::SelectRows(form, {0});
        kit::Trigger(form, "N6");
        kit::Find<QLineEdit>(AddLockboxForm, "RemarkEdit")->setText(QStringLiteral("changed"));
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        AddLockboxForm->close();
        told << boxes.texts().join(QLatin1Char('|'));
        boxes.clear();
        kit::SelectRows(form, {0});
        kit::Trigger(form, "N2");
        told << boxes.texts().join(QLatin1Char('|'));
        boxes.clear();
        form->Entries()->setData(form->Entries()->index(0, 0), QStringLiteral("renamed"),
                                 Qt::EditRole);
        // A rename's box comes once the view is done with the editor.
        (void)QTest::qWaitFor([&] { return !boxes.shown.isEmpty(); }, 2000);
        told << boxes.texts().join(QLatin1Char('|'));
    }
    return told;
}
} // namespace

class TestReadOnly : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { QVERIFY2(kit::EndProgram(), "the program's windows did not close"); }

    void readOnlySettingsLogIn();
    void readOnlySettingsRefuseChanges_data();
    void readOnlySettingsRefuseChanges();
    void readOnlyVaultOpensReadOnly();
    void readOnlyFolderOpensReadOnly_data();
    void readOnlyFolderOpensReadOnly();
    void vaultTooLarge_data();
    void vaultTooLarge();
};

void TestReadOnly::initTestCase()
{
    fonts::InstallSubstitutions();
    if (::geteuid() == 0) {
        // For good: root could write every file of this suite.
        QVERIFY(::setgroups(0, nullptr) == 0);
        QVERIFY(::setresgid(65534, 65534, 65534) == 0);
        QVERIFY(::setresuid(65534, 65534, 65534) == 0);
        // Changing user hides /proc/self from the process itself, which
        // LeakSanitizer reads at the end.
        QVERIFY(::prctl(PR_SET_DUMPABLE, 1) == 0);
    }
}

// A config.ini copied in read-only is read: the owner logs in as ever, and is
// never told to delete it.
void TestReadOnly::readOnlySettingsLogIn()
{
    TempDataDir data;
    MessageRecorder boxes;
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault(sample::Vault());
    Chmod(data.configPath(), 0400);
    QVERIFY(kit::StartProgram());
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));
    QVERIFY2(!MainForm->Entries()->ReadOnly(), "a writable vault stays writable");
}

// What must write the settings fails as a failed write does; file and
// memory keep the old record.
void TestReadOnly::readOnlySettingsRefuseChanges_data()
{
    QTest::addColumn<bool>("helpCheckBox");
    QTest::newRow("change password") << false;
    QTest::newRow("help check box") << true;
}

void TestReadOnly::readOnlySettingsRefuseChanges()
{
    QFETCH(bool, helpCheckBox);
    TempDataDir data;
    MessageRecorder boxes;
    const QByteArray config = fixture::Config(helpCheckBox ? 1 : 0, Password);
    data.writeConfig(config);
    Chmod(data.configPath(), 0400);
    QVERIFY(kit::StartProgram());
    if (helpCheckBox) {
        QVERIFY(HelpForm);
        kit::Find<QCheckBox>(HelpForm, "CB_NotShow")->click();
    } else {
        kit::TypePassword(QString::fromLatin1(Password));
        QTRY_VERIFY(MainForm && MainForm->isVisible());
        kit::Trigger(MainForm, "N3");
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("newpass"));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("newpass"));
        kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    }
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("File access denied.")});
    QCOMPARE(boxes.shown[0].icon, MessageIcon::Error);
    QCOMPARE(data.readConfig(), config);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&ConfigRecord), sizeof ConfigRecord),
             config);
}

// A write-protected vault shows every entry; each change is refused with a
// notice that says the file is write-protected, and the file stays as it is.
void TestReadOnly::readOnlyVaultOpensReadOnly()
{
    TempDataDir data;
    MessageRecorder boxes;
    data.writeVault(sample::Vault());
    Chmod(data.vaultPath(), 0400);
    QVERIFY(kit::StartAndLogIn(data, fixture::Config(0, Password), QString::fromLatin1(Password)));
    const QString notice = TLockboxList::WriteProtectedText(data.vaultPath());
    QCOMPARE(boxes.texts(), QStringList{notice});
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));
    QCOMPARE(TryEveryChange(MainForm, boxes), QStringList(4, notice));
    QCOMPARE(data.readVault(), sample::Vault());
    // A refused change is nothing to undo: a read-only list has no history.
    for (const char *name : {"UndoAction", "RedoAction"})
        QVERIFY2(!kit::Find<QAction>(MainForm, name)->isEnabled(), name);
    QCOMPARE(kit::Find<QAction>(MainForm, "UndoAction")->text(), QStringLiteral("撤销"));
}

void TestReadOnly::readOnlyFolderOpensReadOnly_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("vault") << false;
    QTest::newRow("sealed notebook") << true;
}

// A data folder that can be read but not written, its files too (a backup on
// a read-only disk, another user's folder): the program takes the folder's
// lock and starts, shows every entry, says once that the notebook is
// write-protected, refuses each change with that notice, and a new master
// password with its error; no file changes.
void TestReadOnly::readOnlyFolderOpensReadOnly()
{
    QFETCH(bool, sealedForm);
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord record;
    record.MasterPassword.Assign(Password);
    if (sealedForm)
        settings::MarkSealed(record);
    const QByteArray config(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
    data.writeConfig(config);
    const QString sealedPath = data.dataDir() + QLatin1String(sealed::FileName);
    if (sealedForm)
        sealed::Seal(sealedPath, sealed::NewKey(Password, {1, 8192}), sample::Vault());
    else
        data.writeVault(sample::Vault());
    const QString file = sealedForm ? sealedPath : data.vaultPath();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    Chmod(data.configPath(), 0400);
    Chmod(file, 0400);
    Chmod(data.dataDir(), 0500);
    const auto restore = qScopeGuard([&] { Chmod(data.dataDir(), 0700); });
    const QStringList files = QDir(data.dataDir()).entryList(QDir::Files | QDir::Hidden);

    std::unique_ptr<onecopy::DataFolderLock> lock;
    QCOMPARE(TakeDataFolder(lock), -1);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    QVERIFY(kit::StartProgram());
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible() && !WindowGate->IsChecking());
    const QString notice = TLockboxList::WriteProtectedText(file);
    QCOMPARE(boxes.texts(), QStringList{notice});
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));
    QCOMPARE(TryEveryChange(MainForm, boxes), QStringList(4, notice));
    if (!sealedForm) {
        boxes.clear();
        kit::Trigger(MainForm, "N3");
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("newpass"));
        kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("newpass"));
        kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
        // Nothing is written from a list that may not be changed.
        QCOMPARE(boxes.texts(), QStringList{notice});
    }
    QCOMPARE(QDir(data.dataDir()).entryList(QDir::Files | QDir::Hidden), files);
    QCOMPARE(data.readConfig(), config);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TestReadOnly::vaultTooLarge_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("limited");
    // Far more than memory and swap on any machine: the storage is refused.
    QTest::newRow("15 TiB") << (qint64(15) << 40) << false;
#ifndef LOCKBOX_SANITIZE
    // The sanitizers reserve more address space than any such limit allows.
    QTest::newRow("1 GiB under a limit of the address space") << (qint64(1) << 30) << true;
#endif
}

// Memory running out while the vault loads leaves the notebook read-only
// with no rows, told in the program's words, and nothing written.
void TestReadOnly::vaultTooLarge()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, limited);
    TempDataDir data;
    MessageRecorder boxes;
    data.writeConfig(fixture::Config(0, Password));
    data.writeVault({});
    QVERIFY(fixture::SparseFile(data.vaultPath(), bytes));

    struct rlimit old {
    };
    QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
    if (limited) {
        const qint64 used = AddressSpace();
        QVERIFY(used > 0);
        struct rlimit tight = old;
        tight.rlim_cur = rlim_t(used + (qint64(256) << 20));
        QVERIFY(::setrlimit(RLIMIT_AS, &tight) == 0);
    }
    const bool started = kit::StartProgram();
    if (limited)
        QVERIFY(::setrlimit(RLIMIT_AS, &old) == 0);
    QVERIFY(started);

    const QString notice = TLockboxList::TooLargeText(bytes);
    QCOMPARE(boxes.texts(), QStringList{notice});
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    QCOMPARE(MainForm->Entries()->rowCount(), 0);
    QCOMPARE(TryEveryChange(MainForm, boxes), QStringList{notice});
    QCOMPARE(QFileInfo(data.vaultPath()).size(), bytes);
}

QTEST_MAIN(TestReadOnly)
#include "tst_readonly.moc"
