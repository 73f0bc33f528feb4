// A sealed notebook of 100,000 entries, through the entry list as the program
// runs it: opening it as the login does (the key derived with the parameters
// calibrated on this machine, the file read and decrypted, the entries handed
// to the list), then add, edit and delete of entry 0 with the main window
// shown, each writing the whole sealed file anew (flush included) and ending
// once the view's pending layout and paint events have run.
//
// Each figure is timed LOCKBOX_BENCH_ROUNDS times (7 unless set) in this
// process and printed as the median and the range; QBENCHMARK is not used,
// since a change here is slow enough that QtTest would time it once.
#include "CommandKit.h"
#include "platform/Fonts.h"
#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Settings.h"
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/LockboxList.h"
#include "ui/Unit3.h"
#include "ui/Unit6.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <functional>

using benchkit::rounds;
using benchkit::selectRow;
using benchkit::settle;
using benchkit::trigger;

namespace
{
constexpr int Entries = 100000;
const QByteArray Password = "580417ab";

// Median and range of the times of one figure, in nanoseconds.
void report(const char *what, const QList<qint64> &times)
{
    QList<double> ms;
    for (qint64 ns : times)
        ms << double(ns) / 1e6;
    const benchkit::Timing t = benchkit::TimingOf(ms);
    qInfo("%-52s median %8.2f ms, min %8.2f, max %8.2f (%d rounds)", what, t.median, t.low, t.high,
          int(times.size()));
}

qint64 timed(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed();
}

qint64 processorNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A change's wall time and the processor time the process used for it: the
// difference is mostly the waits for the disk's flushes.
struct ChangeTimes {
    QList<qint64> wall, processor;
    void add(const std::function<void()> &work)
    {
        const qint64 before = processorNs();
        wall << timed(work);
        processor << processorNs() - before;
    }
    void report(const char *what) const
    {
        ::report(what, wall);
        ::report("  processor time of the same", processor);
    }
};

} // namespace

class BenchSealed : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void login();
    void firstShow();
    void unlockAfterLock();
    void add();
    void edit();
    void deleteFirst();

private:
    // What the login does once the password is typed: sealed::Open on the
    // worker thread, then on the window's thread the clean-up check and
    // the entries handed to the list. `whole` is the time of it all,
    // `afterDerivation` that of the window thread's part.
    void openAsTheLoginDoes(qint64 &whole, qint64 &afterDerivation);

    TempDataDir data_;
    MessageRecorder boxes_;
    QPointer<TMainForm> form_;
    sealed::KdfParams params_;
};

void BenchSealed::initTestCase()
{
    fonts::InstallSubstitutions();
    const QByteArray vault = benchkit::NumberedVault(Entries);
    TConfigRecord config;
    config.MasterPassword.Assign(Password);
    settings::MarkSealed(config);
    data_.writeConfig(
        QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    // As "加密保存…" chooses them on this machine.
    params_ = sealed::Calibrate();
    qInfo("calibrated: %llu passes over %llu MiB", qulonglong(params_.opsLimit),
          qulonglong(params_.memLimit >> 20));
    sealed::Seal(SealedFilePath(), sealed::NewKey(Password, params_), vault);
    form_ = new TMainForm();
    QVERIFY2(form_->Entries()->IsSealed(), "the notebook is not sealed");
    QCOMPARE(form_->Entries()->rowCount(), 0);
}

void BenchSealed::openAsTheLoginDoes(qint64 &whole, qint64 &afterDerivation)
{
    TLockboxList *entries = form_->Entries();
    QElapsedTimer clock;
    clock.start();
    sealed::Opened opened = sealed::Open(SealedFilePath(), Password);
    const qint64 opening = clock.nsecsElapsed();
    QCOMPARE(opened.status, sealed::Status::Opened);
    QCOMPARE(sealedform::CleanUpAfterOpen(DataDirPath(), opened.payload),
             sealedform::Leftover::None);
    entries->OpenSealed(std::move(opened.key), opened.payload);
    whole = clock.nsecsElapsed();
    afterDerivation = whole - opening;
    QCOMPARE(entries->rowCount(), Entries);
}

// The first login: the derivation alone, then the whole opening, and the
// parts of it that are not the derivation (read, decrypt; the list).
void BenchSealed::login()
{
    const sealed::SealedFile file = sealed::Read(SealedFilePath());
    QCOMPARE(file.status, sealed::Status::Opened);
    QList<qint64> derive, readDecrypt, list, whole;
    for (int r = 0; r < rounds(); ++r) {
        sealed::Key key;
        derive << timed(
            [&] { key = sealed::DeriveKey(Password, file.header.salt, file.header.params); });
        readDecrypt << timed([&] {
            const sealed::SealedFile again = sealed::Read(SealedFilePath());
            sealed::Unsealed u = sealed::Unseal(again, key);
            QCOMPARE(u.status, sealed::Status::Opened);
        });
        qint64 all = 0, afterDerivation = 0;
        openAsTheLoginDoes(all, afterDerivation);
        whole << all;
        list << afterDerivation;
        // The next round opens a wiped list, as a login after a lock does;
        // the main window has not been shown yet, so no view is there.
        form_->Entries()->Wipe();
    }
    report("derivation alone (DeriveKey)", derive);
    report("read and decrypt (Read, Unseal), no derivation", readDecrypt);
    report("clean-up check and OpenSealed", list);
    report("login: Open + clean-up check + OpenSealed", whole);
    qint64 all = 0, afterDerivation = 0;
    openAsTheLoginDoes(all, afterDerivation);
}

// What the right password costs before the list is on the screen: the
// window's controls are made and the view lays out its rows.
void BenchSealed::firstShow()
{
    QElapsedTimer clock;
    clock.start();
    form_->show();
    QVERIFY2(QTest::qWaitForWindowExposed(form_), "the main window was not shown");
    settle();
    qInfo("first showing: %.1f ms", double(clock.nsecsElapsed()) / 1e6);
    kit::Find<QTreeView>(form_, "ListView1")->setFocus();
    settle();
}

// A lock hides the main window and wipes the entries; the right password
// opens them again into the list the view was made for, and shows it.
void BenchSealed::unlockAfterLock()
{
    QList<qint64> whole, afterDerivation, shown;
    for (int r = 0; r < rounds(); ++r) {
        form_->hide();
        form_->Entries()->Wipe();
        settle();
        qint64 all = 0, rest = 0;
        openAsTheLoginDoes(all, rest);
        whole << all;
        afterDerivation << rest;
        shown << timed([&] {
            form_->show();
            QVERIFY(QTest::qWaitForWindowExposed(form_));
            settle();
        });
    }
    report("unlock: Open + clean-up check + OpenSealed", whole);
    report("unlock: clean-up check and OpenSealed", afterDerivation);
    report("unlock: main window shown again", shown);
    kit::Find<QTreeView>(form_, "ListView1")->setFocus();
    settle();
}

void BenchSealed::cleanupTestCase()
{
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    // The file holds what the list shows.
    sealed::Opened opened = sealed::Open(SealedFilePath(), Password);
    QCOMPARE(opened.status, sealed::Status::Opened);
    QCOMPARE(opened.payload.view(), form_->Entries()->Bytes());
    form_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BenchSealed::add()
{
    trigger(form_, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    kit::Find<QLineEdit>(dialog, "WebsiteEdit")->setText(QStringLiteral("淘宝"));
    kit::Find<QLineEdit>(dialog, "AddressEdit")->setText(QStringLiteral("https://www.taobao.com"));
    ChangeTimes times;
    for (int r = 0; r < rounds(); ++r)
        times.add([&] {
            kit::Find<QPushButton>(dialog, "Button1")->click();
            settle();
        });
    dialog->close();
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    times.report("add, sealed file written whole");
}

void BenchSealed::edit()
{
    selectRow(form_, Entries / 2);
    trigger(form_, "N6");
    TAddLockboxForm *dialog = AddLockboxForm;
    kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("改过的备注"));
    ChangeTimes times;
    for (int r = 0; r < rounds(); ++r)
        times.add([&] {
            kit::Find<QPushButton>(dialog, "Button1")->click();
            settle();
        });
    dialog->close();
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    times.report("edit entry 50,000, sealed file written whole");
}

void BenchSealed::deleteFirst()
{
    ChangeTimes times;
    for (int r = 0; r < rounds(); ++r)
        times.add([&] {
            selectRow(form_, 0);
            trigger(form_, "N2");
            settle();
        });
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    times.report("delete entry 0, sealed file written whole");
}

QTEST_MAIN(BenchSealed)
#include "sealed_bench.moc"
