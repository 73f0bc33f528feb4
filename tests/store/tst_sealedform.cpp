// Turning the sealed form on and off: config.ini is the switch, and at every
// moment exactly one whole notebook opens with the master password.
#include "SealedKit.h"
#include "StoreKit.h"
#include "store/SealedForm.h"
#include "support/FaultInjector.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using sealedform::Result;
using sealedform::Step;
using sealedkit::Records;
using sealedkit::Small;

// Each test builds a notebook in a temporary folder, switches it with TurnOn or TurnOff, and
// compares the outcome, the files' bytes and the entries that open afterwards. Interruptions come
// in three ways: a hook stops a turn before a chosen step, a fault injector fails numbered file
// operations, and a separate process is killed. CleanUpAfterOpen (sealed form) or CleanUpLegacy
// (plain form) then meets what was left, guided by the note a turn keeps in a state folder. The
// hooks are global to the process, so they have to be lifted before the next test.
Q_DECLARE_METATYPE(sealedform::Result)
Q_DECLARE_METATYPE(sealedform::Step)

namespace
{
// Holds both two-byte GBK characters and ASCII, so the password is handled as bytes throughout;
// decoding it as UTF-8 on the way would change it.
const QByteArray password = fixture::Gbk("芝麻开门 open");

// Copies the raw bytes of config.ini over the record. The bytes must number at least
// sizeof(TConfigRecord), as memcpy does not look at the array's length.
TConfigRecord recordOf(const QByteArray &bytes)
{
    TConfigRecord r;
    std::memcpy(&r, bytes.constData(), sizeof r);
    return r;
}

// The failure message of most checks on an outcome: the numbers of the result and the step, then
// the text the user would get. turningOn has to match the call that gave the outcome, as it is
// passed on to choose that text.
QByteArray describe(const sealedform::Outcome &o, bool turningOn)
{
    return "result " + QByteArray::number(int(o.result)) + ", step " +
           QByteArray::number(int(o.step)) + ": " +
           sealedform::OutcomeText(o, turningOn, true).toUtf8();
}

sealed::SecretBuffer secret(const QByteArray &bytes)
{
    sealed::SecretBuffer b(std::size_t(bytes.size()));
    // For an empty notebook the buffer has size zero and its pointer may be null, which memcpy
    // does not allow even for a length of zero.
    if (!bytes.isEmpty())
        std::memcpy(b.data(), bytes.constData(), std::size_t(bytes.size()));
    return b;
}

const char *opName(fs::FileOp op)
{
    // Indexed by the enumerator's number, so the order here must follow fs::FileOp. An operation
    // added there needs its name at the same place, or the rows of the fault tables are misnamed
    // or the index runs past the end.
    static const char *names[] = {"Open", "Create", "Read",  "Write", "Truncate",
                                  "Size", "Close",  "Flush", "Rename"};
    return names[int(op)];
}
} // namespace

class TestSealedForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void onThenOffGivesBackThePair_data();
    void onThenOffGivesBackThePair();
    void turnOnRefuses_data();
    void turnOnRefuses();
    void leftoverSealedFileIsReplaced();
    void turnOffRefuses_data();
    void turnOffRefuses();
    void cleanUpAfterOpen_data();
    void cleanUpAfterOpen();
    void turnOnFails_data();
    void turnOnFails();
    void turnOffFails_data();
    void turnOffFails();
    void killedWhileTurning();
    void sealingWipesThePlainFile();
    void linkedVaultIsNotSealed();
    void plantedTemporaryLinkIsNotFollowed_data();
    void plantedTemporaryLinkIsNotFollowed();
    void fifoInPlaceOfTheVault();
    void plainCopyThatCannotGoIsKnownAgain_data();
    void plainCopyThatCannotGoIsKnownAgain();
    void legacyLeftoverOfTheSealedForm_data();
    void legacyLeftoverOfTheSealedForm();
    void otherComputersSwitchIsKept_data();
    void otherComputersSwitchIsKept();
    void readOnlyCleaningRemovesNothing_data();
    void readOnlyCleaningRemovesNothing();
    void noteIsPrivateAndHoldsNoSecret();

private:
    QString dir() const { return data_->dataDir(); }
    QMap<QString, QByteArray> folder() const;
    // A legacy notebook of `entries` under `password`.
    void legacy(const QByteArray &entries, quint8 showHelp = 0);
    // The same notebook sealed, through TurnOn.
    void sealedNotebook(const QByteArray &entries);
    // Whether the notebook opens with the password and holds `entries`.
    void expectNotebook(const QByteArray &entries);
    // Static because it runs from the _data slots, at a time when data_ holds nothing.
    static void faultRows(const std::function<void()> &dryRun);
    // This computer's seal (TurnOn) or unseal (TurnOff) of `entries`, or of
    // `vault` for a seal, stopped before `step` as a kill there would.
    void stoppedSeal(const QByteArray &vault, Step step);
    void stoppedUnseal(const QByteArray &entries, Step step);

    // Filled by init and emptied by cleanup, so dir() and the helpers built on it may be used
    // inside a test but not in a _data slot, which Qt Test runs before init.
    std::unique_ptr<TempDataDir> data_;
};

// Qt Test calls this before each row, not once for each slot, so every row starts from a new
// folder and may leave files behind freely.
void TestSealedForm::init()
{
    data_ = std::make_unique<TempDataDir>();
    QVERIFY2(data_->isValid(), "no temporary folder");
    QDir().mkpath(dir());
}

// A failed check returns from the test at once and skips whatever lifting of hooks came after it.
// Clearing them here keeps a stop or a foreign state folder from reaching the next row. The folder
// goes last.
void TestSealedForm::cleanup()
{
    sealedform::SetStopBefore(nullptr);
    sealedform::SetStateDir(QString());
    data_.reset();
}

// A vault of "-" stands for no LockboxF.qxe at all, which differs from an empty one. The turn
// reports Failed at the chosen step but cleans nothing up, so the folder and the note are as a
// kill would leave them. A failed QVERIFY2 in a helper leaves just the helper; the calling test
// goes on, with the failure recorded.
void TestSealedForm::stoppedSeal(const QByteArray &vault, Step step)
{
    data_->writeConfig(fixture::Config(0, password));
    if (vault != "-")
        data_->writeVault(vault);
    sealedform::SetStopBefore([step](Step at) { return at == step; });
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    // Lifted at once, since several tests run a complete TurnOn later and that one must not be
    // stopped.
    sealedform::SetStopBefore(nullptr);
    QVERIFY2(o.result == Result::Failed && o.step == step, describe(o, true));
    QVERIFY2(QFile::exists(sealedform::NotePath(dir())), "no note of the seal under way");
}

// Seals completely first, so the stopped turn starts from a marked config.ini. The same step means
// different files in the two directions: before SaveSettings both files exist and the old form is
// still named; before RemoveOld both exist and the new form is named, with LockboxF.sealed the old
// file here and LockboxF.qxe in a seal.
void TestSealedForm::stoppedUnseal(const QByteArray &entries, Step step)
{
    sealedNotebook(entries);
    sealedform::SetStopBefore([step](Step at) { return at == step; });
    const auto o =
        sealedform::TurnOff(dir(), secret(entries), password, recordOf(data_->readConfig()));
    sealedform::SetStopBefore(nullptr);
    QVERIFY2(o.result == Result::Failed && o.step == step, describe(o, false));
    QVERIFY2(QFile::exists(sealedform::NotePath(dir())), "no note of the unseal under way");
}

QMap<QString, QByteArray> TestSealedForm::folder() const
{
    // A QMap keeps its names sorted by code point, capitals before small letters, so keys() can be
    // compared with a fixed list: LockboxF.qxe, LockboxF.sealed, config.ini.
    QMap<QString, QByteArray> files;
    const QDir d(dir());
    // Hidden files are listed too, so a stray file with a leading dot would also make a comparison
    // of folders fail. Links to files are listed and read through, so the map holds the content of
    // the target.
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, kit::ReadBytes(d.filePath(name)));
    return files;
}

void TestSealedForm::legacy(const QByteArray &entries, quint8 showHelp)
{
    data_->writeConfig(fixture::Config(showHelp, password));
    data_->writeVault(entries);
}

void TestSealedForm::sealedNotebook(const QByteArray &entries)
{
    legacy(entries);
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == Result::Done, describe(o, true));
}

// Reads the notebook back from the disk with the password alone, so it does not depend on what a
// turn said about itself. The form is whichever config.ini names at that moment.
void TestSealedForm::expectNotebook(const QByteArray &entries)
{
    QByteArray why;
    const std::optional<QByteArray> got = sealedkit::OpenNotebook(dir(), password, &why);
    QVERIFY2(got, why);
    QVERIFY2(*got == entries, "the notebook does not hold the entries");
}

void TestSealedForm::onThenOffGivesBackThePair_data()
{
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<bool>("vaultFile");
    QTest::addColumn<int>("showHelp");
    QTest::newRow("two entries, help shown")
        << fixture::Entry(fixture::Gbk("网易邮箱"), "https://mail.163.com", fixture::Gbk("张三"),
                          "pw1", fixture::Gbk("常用")) +
               fixture::Entry("GitHub", "https://github.com", "octo", "s3cret", "")
        << true << 1;
    QTest::newRow("a thousand entries, help hidden") << Records(1000, 'x') << true << 0;
    QTest::newRow("an empty LockboxF.qxe") << QByteArray() << true << 0;
    // Without a vault file the trip is not quite symmetrical: turning off still writes
    // LockboxF.qxe, now empty, and the test expects that file in this row as well.
    QTest::newRow("no LockboxF.qxe yet") << QByteArray() << false << 1;
}

void TestSealedForm::onThenOffGivesBackThePair()
{
    QFETCH(QByteArray, vault);
    QFETCH(bool, vaultFile);
    QFETCH(int, showHelp);
    data_->writeConfig(fixture::Config(quint8(showHelp), password));
    if (vaultFile)
        data_->writeVault(vault);
    // Taken before the first turn. The last comparison holds config.ini against these bytes, so
    // the password and the help setting both have to come back exactly after the marker replaced
    // them.
    const QByteArray config = data_->readConfig();

    const auto on = sealedform::TurnOn(dir(), password, recordOf(config), Small);
    QVERIFY2(on.result == Result::Done, describe(on, true));
    // The exact list of names shows at once that the plain file is gone, the sealed one is there
    // and no temporary file is left.
    QCOMPARE(folder().keys(), (QStringList{"LockboxF.sealed", "config.ini"}));
    // Read back from the disk, because TurnOff has to be given the record as the switch left it.
    // With the earlier, unmarked record the notebook would count as unsealed already.
    const TConfigRecord marked = recordOf(data_->readConfig());
    QVERIFY(settings::IsMarkedSealed(marked));
    QCOMPARE(int(marked.ShowHelp), showHelp);
    QCOMPARE(kit::Mode(sealedform::SealedPath(dir())), 0600);
    expectNotebook(vault);

    const sealed::Opened o = sealed::Open(sealedform::SealedPath(dir()), password);
    QVERIFY(o.status == sealed::Status::Opened);
    // The payload comes out of the sealed file and not from the test's own copy, so the comparison
    // of the vault below covers sealing, opening and writing back together.
    const auto off = sealedform::TurnOff(dir(), o.payload, password, marked);
    QVERIFY2(off.result == Result::Done, describe(off, false));
    QCOMPARE(folder().keys(), (QStringList{"LockboxF.qxe", "config.ini"}));
    QCOMPARE(data_->readVault(), vault);
    QCOMPARE(data_->readConfig(), config);
    QCOMPARE(kit::Mode(sealedform::VaultPath(dir())), 0600);
}

enum class Setup { Legacy, Initial, Sealed, OtherSealedFile, SealedFileOfOtherEntries };

void TestSealedForm::turnOnRefuses_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<Result>("result");
    QTest::newRow("the initial password")
        << Setup::Initial << QByteArray(LOCKBOX_INITIAL_PASSWORD) << Result::InitialPassword;
    // Differs from the master password in the case of its last letter, so a comparison that
    // ignores case or stops early would let it through.
    QTest::newRow("a password that is not the master password")
        << Setup::Legacy << fixture::Gbk("芝麻开门 opeN") << Result::WrongPassword;
    // The two bytes ten times over, 20 bytes in all. The config.ini of this row is not marked, so
    // they are just a password that does not match.
    QTest::newRow("the sealed marker's bytes")
        << Setup::Legacy << QByteArray::fromHex("feff").repeated(10) << Result::WrongPassword;
    QTest::newRow("sealed already") << Setup::Sealed << password << Result::AlreadyInThatForm;
    QTest::newRow("a LockboxF.sealed of another password in the folder")
        << Setup::OtherSealedFile << password << Result::FileInTheWay;
    QTest::newRow("a LockboxF.sealed of other entries in the folder")
        << Setup::SealedFileOfOtherEntries << password << Result::FileInTheWay;
}

// Refused with nothing written, not a byte.
void TestSealedForm::turnOnRefuses()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, typed);
    QFETCH(Result, result);
    const QByteArray entries = Records(3, 'r');
    // The typed password does match the one stored here. The refusal therefore comes from its
    // being the initial password and not from a mismatch.
    if (setup == Setup::Initial) {
        data_->writeConfig(fixture::Config(1, LOCKBOX_INITIAL_PASSWORD));
        data_->writeVault(entries);
    } else if (setup == Setup::Sealed) {
        sealedNotebook(entries);
    } else {
        legacy(entries);
    }
    if (setup == Setup::OtherSealedFile)
        sealed::Seal(sealedform::SealedPath(dir()), sealed::NewKey("another", Small), entries);
    if (setup == Setup::SealedFileOfOtherEntries)
        sealed::Seal(sealedform::SealedPath(dir()), sealed::NewKey(password, Small),
                     Records(4, 'o'));
    // Taken after the extra sealed file is in place, so the comparison at the end also shows that
    // the file in the way was left untouched.
    const auto before = folder();
    const auto o = sealedform::TurnOn(dir(), typed, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == result, describe(o, true));
    QCOMPARE(folder(), before);
}

// What a crash after the sealed file was written, and before the switch,
// leaves: the next turn replaces it.
void TestSealedForm::leftoverSealedFileIsReplaced()
{
    const QByteArray entries = Records(5, 'l');
    legacy(entries);
    // Same password and same entries as the legacy notebook. That is what separates this file from
    // the two refused as FileInTheWay: nothing is lost by replacing it.
    sealed::Seal(sealedform::SealedPath(dir()), sealed::NewKey(password, Small), entries);
    const QByteArray leftover = kit::ReadBytes(sealedform::SealedPath(dir()));
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == Result::Done, describe(o, true));
    // The 16 bytes from offset 32 are the salt. A new salt proves that the file was written
    // afresh, while an equal one would mean the leftover was merely adopted as the result.
    QVERIFY2(kit::ReadBytes(sealedform::SealedPath(dir())).mid(32, 16) != leftover.mid(32, 16),
             "the leftover's salt was kept");
    expectNotebook(entries);
}

void TestSealedForm::turnOffRefuses_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<QByteArray>("vaultInTheWay");
    QTest::addColumn<Result>("result");
    QTest::newRow("not sealed") << false << QByteArray() << Result::AlreadyInThatForm;
    QTest::newRow("a LockboxF.qxe of other entries beside the sealed file")
        << true << Records(2, 'z') << Result::FileInTheWay;
    // The file in the way begins with the notebook's entries. A comparison that stopped at the
    // length of the payload would take it for a copy and lose the fourth entry.
    QTest::newRow("a LockboxF.qxe of these entries and one more")
        << true << Records(4, 'f') << Result::FileInTheWay;
}

void TestSealedForm::turnOffRefuses()
{
    QFETCH(bool, sealedForm);
    QFETCH(QByteArray, vaultInTheWay);
    QFETCH(Result, result);
    const QByteArray entries = Records(3, 'f');
    if (sealedForm)
        sealedNotebook(entries);
    else
        legacy(entries);
    if (!vaultInTheWay.isEmpty())
        data_->writeVault(vaultInTheWay);
    const auto before = folder();
    // The payload is the notebook's true content, so the result in the sealed rows is due to the
    // LockboxF.qxe beside it and not to a wrong payload.
    const auto o =
        sealedform::TurnOff(dir(), secret(entries), password, recordOf(data_->readConfig()));
    QVERIFY2(o.result == result, describe(o, false));
    QCOMPARE(folder(), before);
}

// What lies beside a sealed notebook at its opening: removed only when this
// computer's own seal or unseal left it (its note names it), or it holds
// nothing; kept otherwise, as another computer's unseal may have written it.
enum class LeftBy { Nobody, StoppedSeal, StoppedUnseal };
Q_DECLARE_METATYPE(LeftBy)

void TestSealedForm::cleanUpAfterOpen_data()
{
    QTest::addColumn<QByteArray>("vault"); // "-": none
    QTest::addColumn<bool>("temp");
    QTest::addColumn<LeftBy>("leftBy");
    QTest::addColumn<bool>("wipedStart");
    QTest::addColumn<sealedform::Leftover>("found");
    QTest::addColumn<QStringList>("left");
    const QStringList sealedPair{"LockboxF.sealed", "config.ini"};
    const QStringList all{"LockboxF.qxe", "LockboxF.sealed", "config.ini"};
    const QByteArray entries = Records(3, 'c');
    QTest::newRow("nothing beside it") << QByteArray("-") << false << LeftBy::Nobody << false
                                       << sealedform::Leftover::None << sealedPair;
    QTest::newRow("this computer's seal, stopped before LockboxF.qxe went: removed")
        << entries << false << LeftBy::StoppedSeal << false << sealedform::Leftover::Removed
        << sealedPair;
    QTest::newRow("the same, with a partial record: removed")
        << entries + "tail" << false << LeftBy::StoppedSeal << false
        << sealedform::Leftover::Removed << sealedPair;
    // Killed while it was being wiped at sealing.
    QTest::newRow("the same, zeros over its start: removed")
        << entries << false << LeftBy::StoppedSeal << true << sealedform::Leftover::Removed
        << sealedPair;
    QTest::newRow("this computer's unseal, stopped before the switch: removed")
        << entries << false << LeftBy::StoppedUnseal << false << sealedform::Leftover::Removed
        << sealedPair;
    // The temporary file is removed, yet None is reported: Removed speaks of LockboxF.qxe itself,
    // and there was none in this row.
    QTest::newRow("a temporary LockboxF.qxe while this computer's note is there: removed")
        << QByteArray("-") << true << LeftBy::StoppedSeal << false << sealedform::Leftover::None
        << sealedPair;
    // A sync tool brought another computer's unseal before its config.ini.
    QTest::newRow("LockboxF.qxe of the same entries, not written here: kept")
        << entries << false << LeftBy::Nobody << false << sealedform::Leftover::Kept << all;
    QTest::newRow("a temporary LockboxF.qxe, not written here: kept")
        << QByteArray("-") << true << LeftBy::Nobody << false << sealedform::Leftover::None
        << QStringList{"LockboxF.qxe.tmp", "LockboxF.sealed", "config.ini"};
    // Kept and Differs both leave the file where it is. They tell apart a copy of the same entries
    // and a file whose content exists nowhere else in the folder.
    QTest::newRow("LockboxF.qxe of other entries: kept")
        << Records(3, 'd') << false << LeftBy::Nobody << false << sealedform::Leftover::Differs
        << all;
    // What a seal that could not remove the copy leaves: it holds nothing.
    QTest::newRow("an empty LockboxF.qxe beside entries: removed, nothing to tell")
        << QByteArray() << false << LeftBy::Nobody << false << sealedform::Leftover::None
        << sealedPair;
    // The zeros reach over the first record of 165 bytes and 35 bytes into the second; the rest
    // belongs to other entries. Zeros at the start are thus no proof that this computer was wiping
    // the file, and without a note it stays.
    QTest::newRow("zeros over other entries' start: kept")
        << QByteArray(200, '\0') + Records(3, 'd').mid(200) << false << LeftBy::Nobody << false
        << sealedform::Leftover::Differs << all;
}

void TestSealedForm::cleanUpAfterOpen()
{
    QFETCH(QByteArray, vault);
    QFETCH(bool, temp);
    QFETCH(LeftBy, leftBy);
    QFETCH(bool, wipedStart);
    QFETCH(sealedform::Leftover, found);
    QFETCH(QStringList, left);
    const QByteArray entries = Records(3, 'c');
    switch (leftBy) {
    case LeftBy::Nobody:
        sealedNotebook(entries);
        if (vault != "-")
            data_->writeVault(vault);
        break;
    case LeftBy::StoppedSeal:
        // Stopped after the switch: config.ini already says sealed while LockboxF.qxe still lies
        // beside it. The vault, partial record included, was in place before the seal, so it is
        // not written again here.
        stoppedSeal(vault, Step::RemoveOld);
        break;
    case LeftBy::StoppedUnseal:
        // Stopped before the switch: the unseal has written LockboxF.qxe itself, but config.ini
        // still says sealed, so the sealed file remains the notebook.
        stoppedUnseal(entries, Step::SaveSettings);
        break;
    }
    if (wipedStart) {
        QFile file(sealedform::VaultPath(dir()));
        // ReadWrite does not truncate, unlike WriteOnly alone. The records after the first 200
        // bytes stay, as they would under a wipe cut short. The file is closed at the end of the
        // block, before the cleaning reads it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(200, '\0')), 200);
    }
    if (temp)
        kit::WriteBytes(sealedform::VaultTempPath(dir()), entries.left(200));
    const QByteArray before = QFile::exists(sealedform::VaultPath(dir())) ? data_->readVault() : "";
    const sealed::Opened o = sealed::Open(sealedform::SealedPath(dir()), password);
    QVERIFY(o.status == sealed::Status::Opened);
    // The payload just opened is what LockboxF.qxe gets compared with, so the cleaning has to run
    // after a successful opening.
    QCOMPARE(sealedform::CleanUpAfterOpen(dir(), o.payload), found);
    QCOMPARE(folder().keys(), left);
    if (left.contains("LockboxF.qxe"))
        QCOMPARE(data_->readVault(), before);
    QVERIFY2(!QFile::exists(sealedform::NotePath(dir())), "the note outlived what it names");
    // A seal keeps whole records only.
    const QByteArray sealedOnes =
        vault == "-" ? QByteArray() : vault.left(vault.size() / 165 * 165);
    // A stopped seal took its content from the row's vault, so that decides what must open. With
    // three records and the tail, 499 / 165 * 165 = 495 bytes remain; with "-" the notebook is
    // empty. In the other cases it was sealed from the fixed entries.
    expectNotebook(leftBy == LeftBy::StoppedSeal ? sealedOnes : entries);
}

// Rows for each operation a dry run makes: that one failing, and that one
// and every later one failing (a disk that dies), with each errno.
void TestSealedForm::faultRows(const std::function<void()> &dryRun)
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("andLater");
    QList<fs::FileOp> ops;
    {
        // The injector lives for the dry run alone. It is given no fault here and just records the
        // operations in their order.
        FaultInjector faults;
        dryRun();
        ops = faults.ops();
    }
    // A turn that was refused early would touch few files and give a short table that passes
    // without testing much. qFatal ends the whole program, so this cannot go unnoticed.
    if (ops.size() < 10)
        qFatal("the dry run made only %lld operations", qlonglong(ops.size()));
    // Counts from 1, as failNth does, while the list counts from 0. Each operation gives six rows,
    // three errnos with and without the later failures, so the least permitted ten operations make
    // 60 rows.
    for (int n = 1; n <= ops.size(); ++n)
        for (const auto &[err, errName] :
             {std::pair{EIO, "EIO"}, std::pair{ENOSPC, "ENOSPC"}, std::pair{EACCES, "EACCES"}})
            for (const bool andLater : {false, true})
                QTest::addRow("operation %d (%s) %sfails with %s", n, opName(ops[n - 1]),
                              andLater ? "and every later one " : "", errName)
                    << n << err << andLater;
}

void TestSealedForm::turnOnFails_data()
{
    // A folder of its own, because data_ is still empty while a table is being filled. Its content
    // has to match that of the test itself, or the numbered operations would not be the same ones.
    TempDataDir dry;
    QDir().mkpath(dry.dataDir());
    dry.writeConfig(fixture::Config(0, password));
    dry.writeVault(Records(4, 'n'));
    faultRows(
        [&] { sealedform::TurnOn(dry.dataDir(), password, recordOf(dry.readConfig()), Small); });
}

void TestSealedForm::turnOnFails()
{
    QFETCH(int, failing);
    QFETCH(int, err);
    QFETCH(bool, andLater);
    const QByteArray entries = Records(4, 'n');
    legacy(entries);
    const auto before = folder();
    // The lambda ends the injector's life with the turn, so the checks that follow read the folder
    // without faults.
    const auto o = [&] {
        FaultInjector faults;
        // A dying disk is played by failing 61 operations in a row: for operation 3 these are 3 to
        // 63. If a turn ever came to use more operations after the failing one, the last of them
        // would succeed again and the bound would need raising.
        for (int n = failing; n <= (andLater ? failing + 60 : failing); ++n)
            faults.failNth(n, err);
        return sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    }();
    // A failed operation need not fail the turn, so Done is accepted too. What counts is that the
    // outcome told fits the folder: unchanged or both files kept for Failed, a marked config.ini
    // for the two others.
    switch (o.result) {
    case Result::Failed:
        QVERIFY2(o.step != Step::None && o.error, describe(o, true));
        QVERIFY(!sealedform::OutcomeText(o, true).isEmpty());
        if (o.bothKept) {
            // Each form's file holds the whole notebook; config.ini names one.
            QCOMPARE(data_->readVault(), entries);
            QVERIFY(QFile::exists(sealedform::SealedPath(dir())));
        } else {
            // Without bothKept a failure promises that everything was taken back, down to the
            // names and bytes of the files.
            QCOMPARE(folder(), before);
        }
        break;
    case Result::Done:
    case Result::DoneOldFileLeft:
        QVERIFY2(settings::IsMarkedSealed(recordOf(data_->readConfig())), describe(o, true));
        // The plain file may still exist if the outcome says so with DoneOldFileLeft. Under a bare
        // Done it would be entries in the clear that the user was not told of.
        QVERIFY2(!QFile::exists(sealedform::VaultPath(dir())) || o.result != Result::Done,
                 describe(o, true));
        break;
    // The refusals end up here. A disk error reported as a wrong password or a file in the way
    // would mislead the user.
    default:
        QFAIL(describe(o, true));
    }
    QVERIFY2(!QFile::exists(sealedform::SealedPath(dir()) + ".tmp"), "temporary file left");
    expectNotebook(entries);
}

void TestSealedForm::turnOffFails_data()
{
    TempDataDir dry;
    QDir().mkpath(dry.dataDir());
    dry.writeConfig(fixture::Config(0, password));
    dry.writeVault(Records(4, 'm'));
    // Sealed outside the dry run, so the operations counted below are those of the unsealing
    // alone.
    sealedform::TurnOn(dry.dataDir(), password, recordOf(dry.readConfig()), Small);
    faultRows([&] {
        sealedform::TurnOff(dry.dataDir(), secret(Records(4, 'm')), password,
                            recordOf(dry.readConfig()));
    });
}

void TestSealedForm::turnOffFails()
{
    QFETCH(int, failing);
    QFETCH(int, err);
    QFETCH(bool, andLater);
    const QByteArray entries = Records(4, 'm');
    sealedNotebook(entries);
    // Read before the injector exists, as is the payload below, so the faults meet nothing but
    // TurnOff.
    const QByteArray marked = data_->readConfig();
    const auto before = folder();
    const sealed::SecretBuffer payload = secret(entries);
    const auto o = [&] {
        FaultInjector faults;
        for (int n = failing; n <= (andLater ? failing + 60 : failing); ++n)
            faults.failNth(n, err);
        return sealedform::TurnOff(dir(), payload, password, recordOf(marked));
    }();
    switch (o.result) {
    case Result::Failed:
        QVERIFY2(o.step != Step::None && o.error, describe(o, false));
        if (o.bothKept) {
            QCOMPARE(data_->readVault(), entries);
            QVERIFY(QFile::exists(sealedform::SealedPath(dir())));
        } else {
            // Taken back completely: the folder again holds the marked config.ini and the same
            // sealed file, byte for byte.
            QCOMPARE(folder(), before);
        }
        break;
    case Result::Done:
    case Result::DoneOldFileLeft:
        // After the switch the settings must equal a freshly made legacy config.ini, password
        // included, even when the sealed file could not be removed.
        QCOMPARE(data_->readConfig(), fixture::Config(0, password));
        QCOMPARE(data_->readVault(), entries);
        break;
    default:
        QFAIL(describe(o, false));
    }
    QVERIFY2(!QFile::exists(sealedform::VaultTempPath(dir())), "temporary file left");
    expectNotebook(entries);
}

// A process turning the sealed form on and off is killed at random moments:
// each time, one whole notebook opens, and opening it clears what is left.
void TestSealedForm::killedWhileTurning()
{
    const QByteArray entries = sealedkit::SampleA();
    legacy(entries);
    auto *rng = QRandomGenerator::global();
    int sealedAfter = 0;
    const int rounds = 30;
    // The notebook is not rebuilt between rounds, so each probe starts from whatever the last kill
    // left, including leftovers beside a legacy pair, which this loop does not clear.
    for (int round = 0; round < rounds; ++round) {
        QProcess probe;
        probe.start(LOCKBOX_SEALED_PROBE, {"flip", dir(), QString::number(Small.opsLimit),
                                           QString::number(Small.memLimit)});
        QVERIFY2(probe.waitForStarted(), "probe did not start");
        // The password goes in through standard input and so does not appear among the process's
        // arguments. Closing the channel afterwards gives the probe its end of input.
        probe.write(password + '\n');
        probe.closeWriteChannel();
        // Waits for the probe's first output, so the random delay of up to 40 ms falls into its
        // work and not into its start-up.
        QVERIFY2(probe.waitForReadyRead(30000), "probe never began");
        ::usleep(useconds_t(rng->bounded(40000)));
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished(30000));
        // A probe that ended by itself was not interrupted, and its round would prove nothing;
        // that counts as a failure of the test.
        QVERIFY2(probe.exitStatus() == QProcess::CrashExit,
                 "the probe stopped by itself: " + probe.readAllStandardOutput());

        const QByteArray context = "after round " + QByteArray::number(round);
        QByteArray why;
        // Opened before any cleaning, since the state right after the kill has to be a whole
        // notebook already. The cleaning may tidy up but must not be needed for a repair.
        const std::optional<QByteArray> got = sealedkit::OpenNotebook(dir(), password, &why);
        QVERIFY2(got, why + ", " + context);
        QVERIFY2(*got == entries, "not the notebook " + context);
        const auto settings = sealedkit::ReadSettings(dir());
        if (sealedform::FormOf(*settings) == sealedform::Form::Sealed) {
            ++sealedAfter;
            QVERIFY2(sealedform::CleanUpAfterOpen(dir(), secret(entries)) !=
                         sealedform::Leftover::Differs,
                     "a leftover was taken for another notebook " + context);
            QVERIFY2(!QFile::exists(sealedform::VaultPath(dir())) &&
                         !QFile::exists(sealedform::VaultTempPath(dir())),
                     "entries in the clear beside a sealed notebook " + context);
        }
    }
    // The count is told and not checked, because the moments are random. It lets a reader see
    // whether the kills hit both forms.
    qInfo("%d of %d kills left the notebook sealed", sealedAfter, rounds);
}

// The plain file's blocks are overwritten before it is removed: another name
// of the same file (a hard link) shows what the disk blocks hold now.
void TestSealedForm::sealingWipesThePlainFile()
{
    const QByteArray entries = sealedkit::SampleA();
    legacy(entries);
    const QString other = data_->base() + QStringLiteral("/other-name");
    // Removing LockboxF.qxe takes away one name of the file; the second keeps its content
    // reachable, so the test can look at it after the seal.
    QVERIFY(::link(QFile::encodeName(data_->vaultPath()).constData(),
                   QFile::encodeName(other).constData()) == 0);
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == Result::Done, describe(o, true));
    QVERIFY(!QFile::exists(data_->vaultPath()));
    // Had the seal just removed the name, every entry would still be readable here.
    QCOMPARE(kit::ReadBytes(other), QByteArray());
    expectNotebook(entries);
}

// A LockboxF.qxe that is a link to a file outside the folder is not sealed:
// the link would go and the file it names keep every entry in the clear.
void TestSealedForm::linkedVaultIsNotSealed()
{
    const QByteArray entries = sealedkit::SampleA();
    data_->writeConfig(fixture::Config(0, password));
    // Beside the data folder and not in it, so folder() lists the link alone and the target needs
    // a comparison of its own.
    const QString outside = data_->base() + QStringLiteral("/elsewhere.qxe");
    QFile f(outside);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(entries);
    f.close();
    QVERIFY(QFile::link(outside, data_->vaultPath()));
    const auto before = folder();
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QCOMPARE(o.result, Result::VaultIsALink);
    QCOMPARE(o.path, outside);
    QVERIFY2(sealedform::OutcomeText(o, true).contains(outside), "the target is named");
    QCOMPARE(folder(), before);
    QCOMPARE(kit::ReadBytes(outside), entries);
    // folder() reads through links, so a plain copy put in the link's place would look the same to
    // it. This check tells the two apart.
    QVERIFY(QFileInfo(data_->vaultPath()).isSymLink());
}

// A link planted at a temporary file's name (a folder another account can
// write) is never followed: the file it names stays as it was.
void TestSealedForm::plantedTemporaryLinkIsNotFollowed_data()
{
    QTest::addColumn<bool>("turningOn");
    QTest::newRow("LockboxF.sealed.tmp at sealing") << true;
    QTest::newRow("LockboxF.qxe.tmp at unsealing") << false;
}

void TestSealedForm::plantedTemporaryLinkIsNotFollowed()
{
    QFETCH(bool, turningOn);
    const QByteArray entries = sealedkit::SampleA();
    if (turningOn)
        legacy(entries);
    else
        sealedNotebook(entries);
    const QString victim = data_->base() + QStringLiteral("/victim");
    QFile f(victim);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("untouched");
    f.close();
    const QString temp = turningOn ? sealedform::SealedPath(dir()) + QStringLiteral(".tmp")
                                   : sealedform::VaultTempPath(dir());
    // The temporary name now points to the victim. Opening it in the ordinary way to write would
    // put the notebook's bytes there.
    QVERIFY(QFile::link(victim, temp));
    const auto o = [&] {
        if (turningOn)
            return sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
        return sealedform::TurnOff(dir(), secret(entries), password, recordOf(data_->readConfig()));
    }();
    // The link is no reason to refuse: the turn has to get past it and finish, and the victim must
    // still hold its nine bytes.
    QVERIFY2(o.result == Result::Done, describe(o, turningOn));
    QCOMPARE(kit::ReadBytes(victim), QByteArray("untouched"));
    expectNotebook(entries);
}

// A FIFO in the vault's place is refused at once, never waited on.
void TestSealedForm::fifoInPlaceOfTheVault()
{
    data_->writeConfig(fixture::Config(0, password));
    QVERIFY(::mkfifo(QFile::encodeName(data_->vaultPath()).constData(), 0600) == 0);
    // Opening a FIFO just for reading waits until something opens it for writing, and nothing here
    // does. A missing check would therefore show as a hanging test. Both kinds of access have to
    // give the same refusal.
    for (auto access : {BinaryFile::Access::ReadWrite, BinaryFile::Access::ReadOnly}) {
        BinaryFile file;
        int code = 0;
        try {
            file.Open(data_->vaultPath(), access);
        } catch (const EInOutError &e) {
            code = e.ErrorCode();
        }
        QCOMPARE(code, io::AccessDenied);
    }
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QCOMPARE(o.result, Result::Failed);
    // The turn has to stop while reading the vault, before it has written a sealed file or touched
    // the switch.
    QCOMPARE(o.step, Step::ReadVault);
}

// The plain copy a seal could neither remove nor empty is remembered: every
// opening that follows names it (PlainCopyLeft), however the notebook's
// entries changed meanwhile, until it can be removed. One that could be
// emptied holds nothing and goes quietly.
void TestSealedForm::plainCopyThatCannotGoIsKnownAgain_data()
{
    QTest::addColumn<bool>("canEmpty");
    QTest::newRow("neither removed nor emptied") << false;
    QTest::newRow("emptied, not removed") << true;
}

void TestSealedForm::plainCopyThatCannotGoIsKnownAgain()
{
    QFETCH(bool, canEmpty);
    const QByteArray entries = Records(3, 'p');
    legacy(entries);
    // The hook returns the errno to fail with, or 0 to let the operation run. Remove fails in both
    // rows; the other operations fail just when canEmpty is false. So with canEmpty true the file
    // ends up empty but still there.
    sealedform::SetClearFileFault([canEmpty](sealedform::ClearFileOp op) {
        return op == sealedform::ClearFileOp::Remove || !canEmpty ? EACCES : 0;
    });
    // Lifts the fault on any way out of the test, a failed check included. cleanup does not reset
    // this hook.
    const auto lift = qScopeGuard([] { sealedform::SetClearFileFault(nullptr); });
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == Result::DoneOldFileLeft, describe(o, true));
    QCOMPARE(data_->readVault(), canEmpty ? QByteArray() : entries);
    const QString told = sealedform::OutcomeText(o, true, true);
    QVERIFY2(told.contains(data_->vaultPath()) &&
                 told.contains(canEmpty ? "it was emptied" : "could neither remove nor empty it"),
             qPrintable(told));

    // The notebook changes: its entries are no longer the copy's.
    const QByteArray changed = Records(4, 'q');
    // Seals other entries over the notebook. From here on the copy can no longer be known by
    // comparing its content, which would give Differs; it has to be known from what was remembered
    // at the seal.
    sealed::Seal(sealedform::SealedPath(dir()), sealed::NewKey(password, Small), changed);
    // Twice, because telling the user once must not make the program forget the copy: the second
    // opening has to name it again, with the reason.
    for (int opening = 0; opening < 2; ++opening) {
        std::optional<EInOutError> why;
        const sealedform::Leftover found =
            sealedform::CleanUpAfterOpen(dir(), secret(changed), &why);
        if (canEmpty) {
            QCOMPARE(found, sealedform::Leftover::None);
        } else {
            QCOMPARE(found, sealedform::Leftover::PlainCopyLeft);
            QVERIFY2(why && why->ErrorCode() == io::AccessDenied, "no reason given");
            QCOMPARE(data_->readVault(), entries);
        }
    }
    sealedform::SetClearFileFault(nullptr);
    // With the fault gone the remembered copy is removed and told. The emptied one goes as well
    // but gives None, as it held nothing worth telling.
    QCOMPARE(sealedform::CleanUpAfterOpen(dir(), secret(changed)),
             canEmpty ? sealedform::Leftover::None : sealedform::Leftover::Removed);
    QCOMPARE(folder().keys(), (QStringList{"LockboxF.sealed", "config.ini"}));
    QVERIFY2(!QFile::exists(sealedform::PlainCopiesPath()), "still remembered once gone");
    expectNotebook(changed);
}

// What an interrupted seal or unseal of this computer leaves of the sealed
// form beside the legacy pair is removed at the opening, so that changes made
// afterwards do not make a later seal refuse it; any other LockboxF.sealed
// is kept and told, even one of these entries under this password: it may
// be another computer's.
void TestSealedForm::legacyLeftoverOfTheSealedForm_data()
{
    QTest::addColumn<LeftBy>("leftBy");
    QTest::addColumn<QByteArray>("sealedEntries");
    QTest::addColumn<QByteArray>("sealedPassword");
    QTest::addColumn<bool>("removed");
    const QByteArray entries = Records(3, 'r');
    QTest::newRow("this computer's seal, stopped before the switch: removed")
        << LeftBy::StoppedSeal << entries << password << true;
    QTest::newRow("this computer's unseal, stopped before LockboxF.sealed went: removed")
        << LeftBy::StoppedUnseal << entries << password << true;
    // Nothing in the file's content sets it apart from the first row's leftover. The difference is
    // the missing note, and that alone has to decide.
    QTest::newRow("these entries, this password, not sealed here: kept")
        << LeftBy::Nobody << entries << password << false;
    QTest::newRow("other entries: kept") << LeftBy::Nobody << Records(2, 's') << password << false;
    QTest::newRow("another password: kept")
        << LeftBy::Nobody << entries << QByteArray("other one") << false;
}

void TestSealedForm::legacyLeftoverOfTheSealedForm()
{
    QFETCH(LeftBy, leftBy);
    QFETCH(QByteArray, sealedEntries);
    QFETCH(QByteArray, sealedPassword);
    QFETCH(bool, removed);
    const QByteArray entries = Records(3, 'r');
    const QString sealedPath = sealedform::SealedPath(dir());
    switch (leftBy) {
    case LeftBy::Nobody:
        legacy(entries);
        sealed::Seal(sealedPath, sealed::NewKey(sealedPassword, Small), sealedEntries);
        break;
    case LeftBy::StoppedSeal:
        // The sealed file is complete but the switch has not happened, so the legacy pair is still
        // the notebook.
        stoppedSeal(entries, Step::SaveSettings);
        break;
    case LeftBy::StoppedUnseal:
        // The switch back to the legacy form has happened and the sealed file is the old one,
        // waiting to be removed.
        stoppedUnseal(entries, Step::RemoveOld);
        break;
    }
    // All three ways of setting up must end in the legacy form, as CleanUpLegacy is meant for that
    // one.
    QVERIFY(!settings::IsMarkedSealed(recordOf(data_->readConfig())));
    kit::WriteBytes(sealedPath + ".tmp", "partial");
    const QByteArray leftover = kit::ReadBytes(sealedPath);
    bool kept = !removed;
    QCOMPARE(sealedform::CleanUpLegacy(dir(), &kept), removed);
    QCOMPARE(kept, !removed);
    QVERIFY2(QFile::exists(sealedPath + ".tmp") == !removed,
             "the temporary file goes with this computer's note only");
    QCOMPARE(QFile::exists(sealedPath), !removed);
    if (!removed)
        QCOMPARE(kit::ReadBytes(sealedPath), leftover);
    QCOMPARE(data_->readVault(), entries);
    QVERIFY2(!QFile::exists(sealedform::NotePath(dir())), "the note outlived what it names");

    // The notebook changes, then is sealed.
    data_->writeVault(entries + Records(1, 't'));
    // The entries have just gained one, so a LockboxF.sealed still lying there no longer matches
    // and blocks the seal, even in the row where it matched before. Where the leftover was
    // removed, the seal goes through.
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == (removed ? Result::Done : Result::FileInTheWay), describe(o, true));
    if (removed)
        expectNotebook(entries + Records(1, 't'));
}

// Two computers share the data folder through a sync tool. One of them
// switches the form; its new file arrives at the other before its config.ini
// and before the removal of its old file. The other keeps that file at its
// openings: removed there, the removal would travel back and leave neither
// computer a notebook. Once the rest arrives, the notebook opens in its new
// form on both.
void TestSealedForm::otherComputersSwitchIsKept_data()
{
    QTest::addColumn<bool>("sealing");
    QTest::newRow("sealed on the other computer") << true;
    QTest::newRow("unsealed on the other computer") << false;
}

void TestSealedForm::otherComputersSwitchIsKept()
{
    QFETCH(bool, sealing);
    const QByteArray entries = Records(4, 'k');
    // Computer A is this folder, with its own state; B works a copy of it.
    TempDataDir b;
    // B is copied from A before the switch, so both start with the same notebook, in the form the
    // turn is to leave.
    QVERIFY(b.isValid());
    const QString stateA = data_->base() + "/state-a";
    const QString stateB = data_->base() + "/state-b";
    if (sealing)
        legacy(entries);
    else
        sealedNotebook(entries);
    QDir().mkpath(b.dataDir());
    for (const QString &name : QDir(dir()).entryList(QDir::Files))
        kit::WriteBytes(b.dataDir() + '/' + name, kit::ReadBytes(dir() + '/' + name));

    // The state folder holds the notes, so each computer gets its own. With a shared one, A could
    // take B's work for its own leftover and remove it.
    sealedform::SetStateDir(stateB);
    const TConfigRecord onB = recordOf(b.readConfig());
    const auto o = sealing ? sealedform::TurnOn(b.dataDir(), password, onB, Small)
                           : sealedform::TurnOff(b.dataDir(), secret(entries), password, onB);
    QVERIFY2(o.result == Result::Done, describe(o, sealing));

    // B's new file reaches A first.
    const QString newFile = sealing ? "/LockboxF.sealed" : "/LockboxF.qxe";
    // Just the new file travels. A's config.ini still names the old form, which is the moment
    // between two transfers this test is about.
    kit::WriteBytes(dir() + newFile, kit::ReadBytes(b.dataDir() + newFile));
    sealedform::SetStateDir(stateA);
    // The cleaning has to fit the form A still has: legacy while B was sealing, sealed while B was
    // unsealing.
    if (sealing) {
        bool kept = false;
        QCOMPARE(sealedform::CleanUpLegacy(dir(), &kept), false);
        QVERIFY2(kept, "the owner was not told of the sealed file kept");
    } else {
        const sealed::Opened opened = sealed::Open(sealedform::SealedPath(dir()), password);
        QVERIFY(opened.status == sealed::Status::Opened);
        QCOMPARE(sealedform::CleanUpAfterOpen(dir(), opened.payload), sealedform::Leftover::Kept);
    }
    QVERIFY2(QFile::exists(dir() + newFile), "the other computer's new file was removed");
    QCOMPARE(kit::ReadBytes(dir() + newFile), kit::ReadBytes(b.dataDir() + newFile));

    // Then its config.ini, and the removal of the old file.
    data_->writeConfig(b.readConfig());
    // remove() fails if the file is missing, so this also checks that A's cleaning had not taken
    // the old file away already.
    QVERIFY(QFile::remove(dir() + (sealing ? "/LockboxF.qxe" : "/LockboxF.sealed")));
    expectNotebook(entries);
}

// lockbox-cli ls, show and export remove nothing, not even this computer's
// own leftover, and forget no note.
void TestSealedForm::readOnlyCleaningRemovesNothing_data()
{
    // Both directions with both steps, so each form of config.ini is met twice: once with the old
    // file left over and once with the new one.
    QTest::addColumn<LeftBy>("leftBy");
    QTest::addColumn<Step>("step");
    QTest::newRow("seal stopped before the switch") << LeftBy::StoppedSeal << Step::SaveSettings;
    QTest::newRow("seal stopped before LockboxF.qxe went")
        << LeftBy::StoppedSeal << Step::RemoveOld;
    QTest::newRow("unseal stopped before the switch")
        << LeftBy::StoppedUnseal << Step::SaveSettings;
    QTest::newRow("unseal stopped before LockboxF.sealed went")
        << LeftBy::StoppedUnseal << Step::RemoveOld;
}

void TestSealedForm::readOnlyCleaningRemovesNothing()
{
    QFETCH(LeftBy, leftBy);
    QFETCH(Step, step);
    const QByteArray entries = Records(2, 'o');
    if (leftBy == LeftBy::StoppedSeal)
        stoppedSeal(entries, step);
    else
        stoppedUnseal(entries, step);
    const auto before = folder();
    // The note lies outside the data folder, so folder() does not cover it and it is compared
    // separately.
    const QByteArray note = kit::ReadBytes(sealedform::NotePath(dir()));
    // Decides which cleaning applies. A seal stopped before SaveSettings is still legacy, one
    // stopped before RemoveOld is marked sealed; for an unseal it is the other way round.
    const bool sealedNow = settings::IsMarkedSealed(recordOf(data_->readConfig()));
    if (sealedNow) {
        const sealed::Opened o = sealed::Open(sealedform::SealedPath(dir()), password);
        QVERIFY(o.status == sealed::Status::Opened);
        // None, although a leftover is there: it is this computer's own, so Kept would be a false
        // alarm, and Removed would be untrue.
        QCOMPARE(sealedform::CleanUpAfterOpen(dir(), o.payload, nullptr,
                                              sealedform::Cleaning::NothingRemoved),
                 sealedform::Leftover::None);
    } else {
        // Starts as true so that the check below proves the call cleared it.
        bool kept = true;
        QCOMPARE(sealedform::CleanUpLegacy(dir(), &kept, sealedform::Cleaning::NothingRemoved),
                 false);
        QVERIFY2(!kept, "this computer's own leftover was told as another's");
    }
    QCOMPARE(folder(), before);
    QCOMPARE(kit::ReadBytes(sealedform::NotePath(dir())), note);

    // The next opening that may write removes it.
    if (sealedNow) {
        // The same folder and the same note, now with the default cleaning. That it can still
        // remove the leftover shows that the first pass kept the note usable.
        const sealed::Opened o = sealed::Open(sealedform::SealedPath(dir()), password);
        QCOMPARE(sealedform::CleanUpAfterOpen(dir(), o.payload), sealedform::Leftover::Removed);
        QCOMPARE(folder().keys(), (QStringList{"LockboxF.sealed", "config.ini"}));
    } else {
        QCOMPARE(sealedform::CleanUpLegacy(dir()), true);
        QCOMPARE(folder().keys(), (QStringList{"LockboxF.qxe", "config.ini"}));
    }
    QVERIFY(!QFile::exists(sealedform::NotePath(dir())));
    expectNotebook(entries);
}

// The note is this user's alone, outside the data folder, and tells where
// files are, never what they hold.
void TestSealedForm::noteIsPrivateAndHoldsNoSecret()
{
    const QByteArray entries =
        fixture::Entry("GitHub", "https://github.com", "octo", "s3cret-pw", "remark");
    const QString state = data_->base() + "/own-state";
    // Set before the seal, since the note is written during the turn, to the state folder in force
    // at that time.
    sealedform::SetStateDir(state);
    stoppedSeal(entries, Step::SaveSettings);
    const QString notePath = sealedform::NotePath(dir());
    QVERIFY2(notePath.startsWith(state + '/'), qPrintable(notePath));
    // The note's folder and the one above it are closed to other users too, so not even its name
    // can be listed by them.
    QCOMPARE(kit::Mode(state), 0700);
    QCOMPARE(kit::Mode(QFileInfo(notePath).path()), 0700);
    QCOMPARE(kit::Mode(notePath), 0600);
    const QByteArray note = kit::ReadBytes(notePath);
    // Looked for as raw bytes and in hex, because the note writes the nonce in hex and a secret
    // written that way would slip past a plain search.
    for (const QByteArray &secretBytes : {password, QByteArray("s3cret-pw"), entries})
        QVERIFY2(!note.contains(secretBytes) && !note.contains(secretBytes.toHex()),
                 "the note holds a secret: " + note);
    const QByteArray sealedFile = kit::ReadBytes(sealedform::SealedPath(dir()));
    // The nonce ties the note to this one sealed file. Another file under the same name, such as
    // one brought from elsewhere, has another nonce and is not covered by the note.
    QVERIFY2(note.contains(sealedFile.mid(sealed::NonceOffset, sealed::NonceBytes).toHex()),
             "the note does not name the sealed file it wrote: " + note);

    // Sealing again, through to its end, leaves no note.
    QCOMPARE(sealedform::CleanUpLegacy(dir()), true);
    const auto o = sealedform::TurnOn(dir(), password, recordOf(data_->readConfig()), Small);
    QVERIFY2(o.result == Result::Done, describe(o, true));
    // A turn that ends properly has to take its note with it. A note left over could later pass
    // for proof of an interrupted seal.
    QVERIFY2(!QFile::exists(notePath), "the note outlived the seal");
}

QTEST_GUILESS_MAIN(TestSealedForm)
#include "tst_sealedform.moc"
