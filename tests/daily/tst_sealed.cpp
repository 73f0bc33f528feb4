// The sealed notebook through the windows: turned on from the context menu,
// opened by the right password only, written whole at each change, wiped
// from memory at a lock, re-sealed by a new master password and turned off
// again, with the files checked byte for byte.
#include "support/MemoryScan.h"
#include "support/ProgramSession.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"
#include "platform/IoError.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Settings.h"
#include "ui/NotebookLock.h"
#include "ui/SealForm.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"
#include "ui/WindowGate.h"

#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

#include <sodium.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
const QByteArray Password = "Ha9!secret-Lq3";

// Cheap to derive: the tests open and seal many times.
sealed::KdfParams quick()
{
    return {1, 8192};
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool loginWith(const QByteArray &password)
{
    if (!LoginForm)
        return false;
    kit::TypePassword(QString::fromLatin1(password));
    return QTest::qWaitFor([] { return WindowGate && !WindowGate->IsChecking(); });
}

// Seals the open notebook through its context menu item.
bool sealThroughTheMenu(const QByteArray &password)
{
    kit::Trigger(MainForm, "SealAction");
    TSealForm *form = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TSealForm *>(w); f && f->isVisible())
            form = f;
    if (!form)
        return false;
    kit::Find<QLineEdit>(form, "PasswordEdit")->setText(QString::fromLatin1(password));
    const QPointer<TSealForm> alive(form);
    kit::Find<QPushButton>(form, "OKButton")->click();
    // Closed once done; the window is deleted from the event loop.
    return QTest::qWaitFor([&] { return alive.isNull(); });
}

// The sample entries and a fourth whose password is `shifted`, each byte one
// less: the password itself is in no constant of this process.
QByteArray withMarker(const QByteArray &shifted)
{
    QByteArray vault = sample::Vault();
    QByteArray marker = shifted;
    for (char &c : marker)
        c = char(c - 1);
    vault += fixture::Entry("site", "https://site.example", "user", marker, "");
    sodium_memzero(marker.data(), std::size_t(marker.size()));
    return vault;
}

// A sealed notebook of `vault` under Password in `data`; the bytes handed in
// are zeroed.
void sealNotebook(const TempDataDir &data, QByteArray vault)
{
    TConfigRecord config;
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), vault);
    sodium_memzero(vault.data(), std::size_t(vault.size()));
}

// The text of `shifted` with each character one less: a secret the test
// holds only while it types or compares it. Zeroed by forget().
QString unshift(const QString &shifted)
{
    QString real(shifted.size(), Qt::Uninitialized);
    for (qsizetype k = 0; k < shifted.size(); ++k)
        real[k] = QChar(char16_t(shifted[k].unicode() - 1));
    return real;
}

void forget(QString &text)
{
    if (text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// Types `password`, then zeroes it.
bool loginWithSecret(QString password)
{
    if (!LoginForm)
        return false;
    kit::TypePassword(password);
    forget(password);
    return QTest::qWaitFor([] { return WindowGate && !WindowGate->IsChecking(); });
}

// Turns the fault seam of sealedform on while it lives.
struct PlainCopyStuck {
    explicit PlainCopyStuck(bool canEmpty)
    {
        sealedform::SetClearFileFault([canEmpty](sealedform::ClearFileOp op) {
            return op == sealedform::ClearFileOp::Remove || !canEmpty ? EACCES : 0;
        });
    }
    ~PlainCopyStuck() { lift(); }
    static void lift() { sealedform::SetClearFileFault(nullptr); }
};

// Bytes of the mapping that holds `at` that are locked in memory (the
// "Locked" line of its /proc/self/smaps block), or -1 if none holds it.
qint64 lockedBytesAround(const void *at)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const auto address = quintptr(at);
    bool inside = false;
    // A file of /proc has no size: read to its end, not to atEnd().
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash) {
            bool ok1 = false, ok2 = false;
            const quintptr from = line.left(dash).toULongLong(&ok1, 16);
            const quintptr to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) {
                inside = from <= address && address < to;
                continue;
            }
        }
        if (inside && line.startsWith("Locked:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
} // namespace

class TestSealed : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        fonts::InstallSubstitutions();
        notebook::Session::SetSealingCost(quick);
        TNotebookLock::SetIdleLimit(std::chrono::milliseconds(0));
    }
    void cleanup() { QVERIFY2(kit::EndProgram(), "the program's windows did not close"); }

    void sealChangeReopenUnseal();
    void initialPasswordIsRefused();
    void unfitMasterPasswordDoesNotSeal_data();
    void unfitMasterPasswordDoesNotSeal();
    void newSealingPasswordMustBeFit_data();
    void newSealingPasswordMustBeFit();
    void wrongPasswordOrDamagedFileOpensNothing_data();
    void wrongPasswordOrDamagedFileOpensNothing();
    void lockLeavesNoEntryInMemory();
    void lockLeavesNoUndoableEntryInMemory();
    void entriesStayOutOfSwapAsTheyGrow();
    void missingSealedFileIsNamed();
    void keyWithoutMemoryIsToldInChinese();
    void changingThePasswordChoosesTheCostAgain();
    void plainCopyThatCannotGoIsNamedAtEveryLogin_data();
    void plainCopyThatCannotGoIsNamedAtEveryLogin();
    void lockLeavesNoPasswordTextInMemory_data();
    void lockLeavesNoPasswordTextInMemory();
};

// The whole life of a sealed notebook, in the windows.
void TestSealed::sealChangeReopenUnseal()
{
    TempDataDir data;
    MessageRecorder boxes;
    const QByteArray config = fixture::Config(0, Password);
    data.writeVault(sample::Vault());
    QVERIFY(kit::StartAndLogIn(data, config, QString::fromLatin1(Password)));

    QVERIFY2(sealThroughTheMenu(Password), qPrintable(boxes.texts().join('|')));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QVERIFY2(!QFile::exists(data.vaultPath()), "the entries in the clear are gone");
    QVERIFY2(!readFile(data.sealedPath()).contains("secret1"),
             "the sealed file holds no clear text");
    const QByteArray marked = data.readConfig();
    QCOMPARE(marked.size(), 22);
    QCOMPARE(marked[0], config[0]);
    QVERIFY2(!marked.contains(Password), "config.ini keeps no password");
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));

    // A change writes the sealed file whole; nothing in the clear.
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    const QByteArray afterDelete = sample::Entry1() + sample::Entry2();
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(afterDelete));
    QVERIFY(!QFile::exists(data.vaultPath()));

    // A new start reads nothing before the password, then the same entries.
    QVERIFY(kit::EndProgram());
    QVERIFY(kit::StartProgram());
    QCOMPARE(MainForm->Entries()->rowCount(), 0);
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(afterDelete));

    // A new master password seals the entries anew; the old one opens
    // nothing any more.
    kit::Trigger(MainForm, "N3");
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("Nw7#pass-Qz9"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("Nw7#pass-Qz9"));
    kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(sealed::Open(data.sealedPath(), Password).status, sealed::Status::WrongPassword);
    QCOMPARE(sealed::Open(data.sealedPath(), "Nw7#pass-Qz9").status, sealed::Status::Opened);

    // Turned off: the pair in the clear again, byte for byte.
    kit::Trigger(MainForm, "UnsealAction");
    TSealForm *unseal = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TSealForm *>(w); f && f->isVisible())
            unseal = f;
    QVERIFY(unseal);
    kit::Find<QLineEdit>(unseal, "PasswordEdit")->setText(QStringLiteral("Nw7#pass-Qz9"));
    kit::Find<QPushButton>(unseal, "OKButton")->click();
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(data.readVault(), afterDelete);
    QCOMPARE(data.readConfig(), fixture::Config(0, "Nw7#pass-Qz9"));
    QVERIFY(!QFile::exists(data.sealedPath()));
    // And it goes on as the legacy pair.
    kit::SelectRows(MainForm, {0});
    kit::Trigger(MainForm, "N2");
    QCOMPARE(data.readVault(), sample::Entry2());
}

void TestSealed::initialPasswordIsRefused()
{
    TempDataDir data;
    MessageRecorder boxes;
    data.writeVault(sample::Vault());
    QVERIFY(kit::StartAndLogIn(data, fixture::Config(0, LOCKBOX_INITIAL_PASSWORD),
                               QStringLiteral(LOCKBOX_INITIAL_PASSWORD)));
    kit::Trigger(MainForm, "SealAction");
    QCOMPARE(boxes.texts(), QStringList{notebook::Session::InitialPasswordText});
    QCOMPARE(data.readVault(), sample::Vault());
    QVERIFY(!QFile::exists(data.sealedPath()));
}

// 加密保存 under an empty master password is refused, under a weak one
// asked about first: sealed, the entries are only as safe as the password.
void TestSealed::unfitMasterPasswordDoesNotSeal_data()
{
    QTest::addColumn<QByteArray>("master");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("sealedAfter");
    QTest::newRow("empty: refused") << QByteArray() << true << "主密码不能为空" << false;
    QTest::newRow("weak, 否") << QByteArray("password1") << false << "这个主密码很弱" << false;
    QTest::newRow("weak, 是") << QByteArray("password1") << true << "这个主密码很弱" << true;
}

void TestSealed::unfitMasterPasswordDoesNotSeal()
{
    QFETCH(QByteArray, master);
    QFETCH(bool, answer);
    QFETCH(QString, told);
    QFETCH(bool, sealedAfter);
    TempDataDir data;
    MessageRecorder boxes;
    boxes.answer = answer;
    data.writeVault(sample::Vault());
    QVERIFY(kit::StartAndLogIn(data, fixture::Config(0, master), QString::fromLatin1(master)));
    sealThroughTheMenu(master);
    QVERIFY2(!boxes.shown.isEmpty() && boxes.shown[0].text.startsWith(told),
             qPrintable(boxes.texts().join('|')));
    QCOMPARE(QFile::exists(data.sealedPath()), sealedAfter);
    QCOMPARE(QFile::exists(data.vaultPath()), !sealedAfter);
}

// 修改密码 on a sealed notebook: an empty or the initial password is
// refused, a weak one asks first; the file stays sealed under the old one
// unless the change goes through.
void TestSealed::newSealingPasswordMustBeFit_data()
{
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("changed");
    QTest::newRow("empty: refused") << "" << true << "主密码不能为空" << false;
    QTest::newRow("the initial one: refused")
        << QStringLiteral(LOCKBOX_INITIAL_PASSWORD) << true << "初始密码不能用来加密保存" << false;
    QTest::newRow("weak, 否") << "password1" << false << "这个主密码很弱" << false;
    QTest::newRow("weak, 是") << "password1" << true << "这个主密码很弱" << true;
    QTest::newRow("strong: no question") << "Vq7#kD9!mZ2@xR" << false << "" << true;
}

void TestSealed::newSealingPasswordMustBeFit()
{
    QFETCH(QString, fresh);
    QFETCH(bool, answer);
    QFETCH(QString, told);
    QFETCH(bool, changed);
    TempDataDir data;
    MessageRecorder boxes;
    sealNotebook(data, sample::Vault());
    QVERIFY(kit::StartAndLogIn(data, data.readConfig(), QString::fromLatin1(Password)));
    boxes.answer = answer;
    kit::Trigger(MainForm, "N3");
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(fresh);
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(fresh);
    kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    if (told.isEmpty())
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    else
        QVERIFY2(boxes.shown.size() == 1 && boxes.shown[0].text.startsWith(told),
                 qPrintable(boxes.texts().join('|')));
    const QByteArray now = changed ? fresh.toLatin1() : Password;
    QCOMPARE(sealed::Open(data.sealedPath(), now).status, sealed::Status::Opened);
}

void TestSealed::wrongPasswordOrDamagedFileOpensNothing_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("flipAt"); // a byte of the payload flipped, or -1
    QTest::addColumn<bool>("damaged");
    QTest::newRow("wrong password") << QByteArray("secret2") << -1 << false;
    QTest::newRow("payload flipped") << Password << 200 << true;
}

void TestSealed::wrongPasswordOrDamagedFileOpensNothing()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, flipAt);
    QFETCH(bool, damaged);
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord config;
    config.MasterPassword.Assign(Password);
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, quick()), sample::Vault());
    QByteArray file = readFile(data.sealedPath());
    if (flipAt >= 0) {
        file[flipAt] = char(file[flipAt] ^ 0x01);
        QFile f(data.sealedPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(typed));
    QCOMPARE(boxes.texts(), QStringList{damaged ? TLockboxList::SealedDamagedText(data.sealedPath())
                                                : notebook::Session::WrongPasswordText});
    QVERIFY2(!MainForm->isVisible(), "nothing opens");
    QCOMPARE(MainForm->Entries()->rowCount(), 0);
    QCOMPARE(readFile(data.sealedPath()), file);
    QVERIFY(!QFile::exists(data.vaultPath()));
}

// A machine short of memory (a container's limit, a full swap) cannot give
// the key derivation the memory the sealed file asks for: the login says so
// in Chinese and stays, never "std::bad_alloc".
void TestSealed::keyWithoutMemoryIsToldInChinese()
{
#ifdef LOCKBOX_SANITIZE
    // AddressSanitizer reserves terabytes of address space: no limit fits.
    QSKIP("a sanitized process cannot run under a limit of its address space");
#endif
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord config;
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, {1, sealed::MaxMemory}),
                 sample::Vault());
    QVERIFY(kit::StartProgram());
    // From now on the process may map a little more than it has mapped, far
    // less than the derivation's 256 MiB.
    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    const rlim_t mapped =
        rlim_t(statm.readAll().split(' ').first().toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
    rlimit tight = old;
    tight.rlim_cur = mapped + (rlim_t(96) << 20);
    QVERIFY(::setrlimit(RLIMIT_AS, &tight) == 0);
    const bool answered = loginWith(Password);
    QVERIFY(::setrlimit(RLIMIT_AS, &old) == 0);
    QVERIFY(answered);
    const QStringList texts = boxes.texts();
    QVERIFY2(texts.size() == 1 && texts.first().contains(QStringLiteral("内存")) &&
                 !texts.first().contains(QLatin1String("bad_alloc")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY2(!MainForm->isVisible(), "nothing opens");
    QVERIFY2(LoginForm && LoginForm->isVisible(), "the login stays for another try");
    // With the memory back, the same password opens it.
    boxes.clear();
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm->isVisible());
    QCOMPARE(MainForm->Entries()->rowCount(), 3);
}

// A locked sealed notebook keeps no entry in memory: a password only it
// holds is nowhere in the process after the lock, and back after the login.
void TestSealed::lockLeavesNoEntryInMemory()
{
#ifdef LOCKBOX_SANITIZE
    // AddressSanitizer maps terabytes of shadow memory: no scan of it ends.
    QSKIP("the memory of a sanitized process is too large to scan");
#endif
    TempDataDir data;
    MessageRecorder boxes;
    // The marker exists only shifted by one in this process, and in the
    // sealed file's ciphertext.
    QByteArray shifted = "Nbslfs.8r3L.yQ";
    sealNotebook(data, withMarker(shifted));

    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    QCOMPARE(MainForm->Entries()->rowCount(), 4);
    QVERIFY2(kit::InMemory(shifted), "the search finds the open entry's password");

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    QVERIFY2(MainForm->Entries()->IsWiped(), "the entries are wiped");
    QVERIFY2(!kit::InMemory(shifted),
             "a password of the sealed notebook stays in memory when locked");

    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm->isVisible());
    QCOMPARE(MainForm->Entries()->Text(3, TLockboxList::UserNameColumn), QStringLiteral("user"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// The entry a delete took away lives on in the undo history until the lock:
// then it is zeroed with the rest, and nothing is left to undo.
void TestSealed::lockLeavesNoUndoableEntryInMemory()
{
#ifdef LOCKBOX_SANITIZE
    QSKIP("the memory of a sanitized process is too large to scan");
#endif
    TempDataDir data;
    MessageRecorder boxes;
    QByteArray shifted = "Vqep.7s2N.xR";
    sealNotebook(data, withMarker(shifted));

    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    // Removed without selecting its row, which would show the password.
    MainForm->Entries()->Remove(3);
    QCOMPARE(MainForm->Entries()->rowCount(), 3);
    QVERIFY2(MainForm->Entries()->NextUndo(), "the delete can be undone");
    QVERIFY2(kit::InMemory(shifted), "the history holds the deleted entry");

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    QVERIFY2(!kit::InMemory(shifted),
             "a deleted entry of the sealed notebook stays in memory when locked");
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm->isVisible());
    QVERIFY2(!MainForm->Entries()->NextUndo(), "the history went with the lock");
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// The entries are kept out of swap; storage that grows moves them to new
// pages, which must be kept out of swap too. A notebook that fills its first
// storage exactly is one row away from that.
void TestSealed::entriesStayOutOfSwapAsTheyGrow()
{
    // Storage a notebook of this size fills to the last row: two large
    // pages' worth of records.
    const int fill = int((qint64(2) << 20) / vault::RecordSize);
#ifdef LOCKBOX_SANITIZE
    QSKIP("the sanitizers' run time makes locking memory do nothing");
#endif
    TempDataDir data;
    MessageRecorder boxes;
    QByteArray vault;
    vault.reserve(qsizetype(fill) * vault::RecordSize);
    for (int k = 0; k < fill; ++k)
        vault += fixture::Entry(QByteArray::number(k), "https://site.example", "user", "pw", "");
    sealNotebook(data, std::move(vault));

    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TLockboxList *entries = MainForm->Entries();
    QCOMPARE(entries->rowCount(), fill);
    const qint64 bytes = qint64(fill) * vault::RecordSize;
    // The system may refuse to lock (a limit on locked memory), which the
    // program accepts: then there is nothing to check.
    if (lockedBytesAround(&entries->Record(0)) < bytes)
        QSKIP("the system does not let this process lock 2 MiB in memory");

    const TLockboxRecord added = entries->Record(7);
    entries->Append(added);
    QCOMPARE(entries->rowCount(), fill + 1);
    QVERIFY2(lockedBytesAround(&entries->Record(0)) >= bytes + vault::RecordSize,
             "the entries' new storage is not locked");
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

// A sealed file gone from the folder is named at the login, in Chinese, and
// nothing opens.
void TestSealed::missingSealedFileIsNamed()
{
    TempDataDir data;
    MessageRecorder boxes;
    sealNotebook(data, sample::Vault());
    QVERIFY(QFile::remove(data.sealedPath()));
    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(Password));
    QCOMPARE(boxes.texts(), QStringList{notebook::Session::SealedUnreadableText(
                                data.sealedPath(), EInOutError(io::FileNotFound))});
    QVERIFY2(boxes.shown[0].text.startsWith(QStringLiteral("找不到加密的密码箱文件")) &&
                 boxes.shown[0].text.contains(data.sealedPath()),
             qPrintable(boxes.texts().join('|')));
    QVERIFY2(!MainForm->isVisible(), "nothing opens");
    QVERIFY2(LoginForm, "the login stays for another try");
}

// 修改密码 seals under a cost chosen again, as a first seal does, not the
// one the old key was derived with.
void TestSealed::changingThePasswordChoosesTheCostAgain()
{
    TempDataDir data;
    MessageRecorder boxes;
    sealNotebook(data, sample::Vault());
    QCOMPARE(sealed::Read(data.sealedPath()).header.params, quick());
    const sealed::KdfParams now{3, 16384};
    notebook::Session::SetSealingCost([now] { return now; });
    const auto back = qScopeGuard([] { notebook::Session::SetSealingCost(quick); });
    QVERIFY(kit::StartAndLogIn(data, data.readConfig(), QString::fromLatin1(Password)));
    kit::Trigger(MainForm, "N3");
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit4")->setText(QString::fromLatin1(Password));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit5")->setText(QStringLiteral("Nw7#pass-Qz9"));
    kit::Find<QLineEdit>(ChangePasswordForm, "Edit6")->setText(QStringLiteral("Nw7#pass-Qz9"));
    kit::Find<QPushButton>(ChangePasswordForm, "Button1")->click();
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QCOMPARE(sealed::Read(data.sealedPath()).header.params, now);
    QCOMPARE(sealed::Open(data.sealedPath(), "Nw7#pass-Qz9").status, sealed::Status::Opened);
}

// LockboxF.qxe holding the entries in the clear that can be neither removed
// nor emptied: named at every login, with its own text, whatever changed in
// the notebook since, and the login goes on; removed at the first login
// once it can be.
void TestSealed::plainCopyThatCannotGoIsNamedAtEveryLogin_data()
{
    QTest::addColumn<bool>("sealedHere");
    QTest::newRow("left by 加密保存") << true;
    QTest::newRow("left by an interrupted unseal, the same entries") << false;
}

void TestSealed::plainCopyThatCannotGoIsNamedAtEveryLogin()
{
    QFETCH(bool, sealedHere);
    TempDataDir data;
    MessageRecorder boxes;
    const QString told = QStringLiteral("数据文件夹里还有这个密码箱未加密的副本");
    {
        PlainCopyStuck stuck(false);
        if (sealedHere) {
            data.writeVault(sample::Vault());
            QVERIFY(kit::StartAndLogIn(data, fixture::Config(0, Password),
                                       QString::fromLatin1(Password)));
            QVERIFY(sealThroughTheMenu(Password));
            QVERIFY2(boxes.shown.size() == 1 && boxes.shown[0].text.contains(told) &&
                         boxes.shown[0].text.contains(data.vaultPath()),
                     qPrintable(boxes.texts().join('|')));
        } else {
            // This computer's unseal, stopped before the switch.
            sealNotebook(data, sample::Vault());
            const QByteArray vault = sample::Vault();
            sealed::SecretBuffer payload(std::size_t(vault.size()));
            std::copy(vault.begin(), vault.end(), payload.data());
            TConfigRecord marked;
            settings::MarkSealed(marked);
            sealedform::SetStopBefore(
                [](sealedform::Step step) { return step == sealedform::Step::SaveSettings; });
            const sealedform::Outcome stopped =
                sealedform::TurnOff(data.dataDir(), payload, Password, marked);
            sealedform::SetStopBefore(nullptr);
            QVERIFY(stopped.result == sealedform::Result::Failed);
            QVERIFY(kit::StartProgram());
            QVERIFY(loginWith(Password));
            QTRY_VERIFY(MainForm && MainForm->isVisible());
            QVERIFY2(boxes.texts() == QStringList{sealedform::PlainCopyLeftText(
                                          data.vaultPath(), QStringLiteral("File access denied."))},
                     qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(data.readVault(), sample::Vault());
        // Changed since: the copy no longer holds the notebook's entries.
        kit::SelectRows(MainForm, {0});
        kit::Trigger(MainForm, "N2");
        QCOMPARE(MainForm->Entries()->rowCount(), 2);
        boxes.shown.clear();
        for (int login = 0; login < 2; ++login) {
            WindowGate->Lock()->Lock();
            QTRY_VERIFY(LoginForm && !MainForm->isVisible());
            QVERIFY(loginWith(Password));
            QTRY_VERIFY2(MainForm->isVisible(), "the login goes on");
            QVERIFY2(boxes.texts() == QStringList{sealedform::PlainCopyLeftText(
                                          data.vaultPath(), QStringLiteral("File access denied."))},
                     qPrintable(boxes.texts().join('|')));
            boxes.shown.clear();
        }
    }
    // It can go now: the next login removes it, and tells nothing.
    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !MainForm->isVisible());
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm->isVisible());
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QVERIFY2(!QFile::exists(data.vaultPath()), "the plain copy stays");
    QVERIFY2(!QFile::exists(sealedform::PlainCopiesPath()), "the copy is still remembered");
    QCOMPARE(MainForm->Entries()->rowCount(), 2);
}

// After a lock no password of the notebook is left in memory as text, in
// any of the forms a text takes: one copied with Ctrl+C (the clipboard's
// data, the text read back to compare it), one typed wrong at the login,
// one shown by an open entry dialog (filled again after the login).
void TestSealed::lockLeavesNoPasswordTextInMemory_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("copied with Ctrl+C") << "copied";
    QTest::newRow("typed wrong at the login") << "typed wrong";
    QTest::newRow("in an open entry dialog") << "entry dialog";
}

void TestSealed::lockLeavesNoPasswordTextInMemory()
{
#ifdef LOCKBOX_SANITIZE
    QSKIP("the memory of a sanitized process is too large to scan");
#endif
    QFETCH(QString, how);
    TempDataDir data;
    MessageRecorder boxes;
    // The entry's password, and a wrong master password: shifted by one.
    QByteArray shifted = "Dpqjfe.8s3L.yR";
    const QString entry = QString::fromLatin1(shifted);
    const QString wrong = QStringLiteral("Xspoh.nbtufs.qbttxpse.uzqfe.bu.mphjo.53y");
    sealNotebook(data, withMarker(shifted));
    QVERIFY(kit::StartProgram());
    if (how == QLatin1String("typed wrong")) {
        QVERIFY(loginWithSecret(unshift(wrong)));
        QCOMPARE(boxes.texts(), QStringList{notebook::Session::WrongPasswordText});
        boxes.shown.clear();
        // Gone once refused, not only at the next lock.
        const QString refused = kit::FormsInMemory(wrong);
        QVERIFY2(refused.isEmpty(),
                 qPrintable(QStringLiteral("refused, still in memory as ") + refused));
    }
    QVERIFY(loginWith(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TMainForm *form = MainForm;
    if (how == QLatin1String("copied")) {
        kit::SelectRows(form, {3});
        kit::ListOf(form)->setFocus();
        QTest::keyClick(kit::ListOf(form), Qt::Key_C, Qt::ControlModifier);
        QVERIFY2(kit::InMemory(entry, kit::TextForm::Utf16), "the search finds the copied text");
    } else if (how == QLatin1String("entry dialog")) {
        kit::SelectRows(form, {3});
        kit::Trigger(form, "N6");
        QVERIFY2(AddLockboxForm, "the edit dialog opens");
        QVERIFY2(kit::InMemory(entry, kit::TextForm::Utf16), "the search finds the shown text");
    }
    const QString secret = how == QLatin1String("typed wrong") ? wrong : entry;

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !form->isVisible());
    // Its second half too: a freed copy taken again may have been written
    // over at its start.
    const QString found = kit::FormsInMemory(secret);
    const QString half = kit::FormsInMemory(secret.right(secret.size() / 2));
    QVERIFY2(found.isEmpty() && half.isEmpty(),
             qPrintable(QStringLiteral("after the lock, in memory as %1; its second half as %2")
                            .arg(found, half)));

    QVERIFY(loginWith(Password));
    QTRY_VERIFY(form->isVisible());
    if (how == QLatin1String("entry dialog")) {
        QVERIFY(AddLockboxForm);
        QString shown = kit::Find<QLineEdit>(AddLockboxForm, "PasswordEdit")->text();
        QString expected = unshift(entry);
        const bool same = shown == expected;
        forget(expected);
        QVERIFY2(same, "the dialog's password is not filled again after the login");
    }
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
}

QTEST_MAIN(TestSealed)
#include "tst_sealed.moc"
