// A notebook of 100,000 entries whose file another computer changes, legacy
// and sealed, through the main window as the program runs it: the check
// every change makes before it writes (is the file in the folder still the
// one last read or written?), an outside change shown by the folder watch
// (from the rename that puts it in place to the rows on the screen), and a
// delete that finds the file replaced and merges into it.
//
// Each figure is timed LOCKBOX_BENCH_ROUNDS times (7 unless set) and printed
// as the median and the range.
#include "CommandKit.h"
#include "platform/Fonts.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/LockboxList.h"
#include "ui/Unit3.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

using benchkit::rounds;
using benchkit::settle;

namespace
{
constexpr int Entries = 100000;
const QByteArray Password = "580417ab";

void report(const char *what, const QList<double> &ms)
{
    const benchkit::Timing t = benchkit::TimingOf(ms);
    qInfo("%-58s median %9.4f ms, min %9.4f, max %9.4f (%d rounds)", what, t.median, t.low, t.high,
          int(ms.size()));
}

// The other computer's copy renamed into place, as a sync tool does.
void putInPlace(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".sync.tmp");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(temp));
    f.close();
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot rename over %s", qPrintable(path));
}
} // namespace

class BenchOutside : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void outside_data();
    void outside();
};

void BenchOutside::outside_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy") << false;
    QTest::newRow("sealed") << true;
}

void BenchOutside::outside()
{
    QFETCH(bool, sealedForm);
    const char *form = sealedForm ? "sealed" : "legacy";
    TempDataDir data;
    MessageRecorder boxes;
    QByteArray vault = benchkit::NumberedVault(Entries);
    sealed::Key key;
    if (sealedForm) {
        TConfigRecord config;
        settings::MarkSealed(config);
        data.writeConfig(
            QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
        // The derivation is not part of any figure here.
        key = sealed::NewKey(Password, {1, 8192});
        sealed::Seal(SealedFilePath(), key, vault);
    } else {
        data.writeConfig(fixture::Config(0, Password));
        data.writeVault(vault);
    }
    QPointer<TMainForm> main = new TMainForm();
    TLockboxList *entries = main->Entries();
    if (sealedForm) {
        sealed::Opened opened = sealed::Open(SealedFilePath(), Password);
        entries->OpenSealed(std::move(opened.key), opened.payload);
    }
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    settle();
    QCOMPARE(entries->rowCount(), Entries);

    // The check alone, as each change makes it first.
    QList<double> check;
    for (int r = 0; r < rounds(); ++r) {
        constexpr int calls = 1000;
        QElapsedTimer clock;
        clock.start();
        bool changed = false;
        for (int i = 0; i < calls; ++i)
            changed = changed || entries->ChangedOnDisk();
        check << double(clock.nsecsElapsed()) / 1e6 / calls;
        QVERIFY(!changed);
    }
    report(qPrintable(QStringLiteral("%1: check before a write").arg(form)), check);

    const auto theirs = [&](int round) {
        QByteArray next = vault;
        next += fixture::Entry("other" + QByteArray::number(round), "https://example.org", "u", "p",
                               "");
        return next;
    };
    const auto place = [&](const QByteArray &next) {
        if (sealedForm)
            sealed::Seal(SealedFilePath(), key, next);
        else
            putInPlace(LockboxFilePath(), next);
    };

    // From the rename to the rows on the screen, through the folder watch.
    QList<double> shown;
    for (int r = 0; r < rounds(); ++r) {
        vault = theirs(r);
        QElapsedTimer clock;
        clock.start();
        place(vault);
        const int want = int(vault.size() / 165);
        while (entries->rowCount() != want && clock.elapsed() < 5000)
            QTest::qWait(1);
        settle();
        shown << double(clock.nsecsElapsed()) / 1e6;
        QCOMPARE(entries->rowCount(), want);
    }
    report(qPrintable(QStringLiteral("%1: outside change shown").arg(form)), shown);

    // Another computer's copy that differs in thousands of scattered places
    // (the remark of every 20th entry), read again with an entry selected:
    // the re-read, the line-up, and the rows, the selection and the view
    // following in one change of the layout.
    QList<double> scattered;
    for (int r = 0; r < rounds(); ++r) {
        for (qsizetype at = 0; at < vault.size(); at += 165 * 20) {
            // The remark's length byte and first character: another remark.
            vault[at + 114] = 1;
            vault[at + 115] = char('a' + r % 26);
        }
        place(vault);
        benchkit::selectRow(main, Entries / 2 + r);
        settle();
        QElapsedTimer clock;
        clock.start();
        entries->CatchUp();
        settle();
        scattered << double(clock.nsecsElapsed()) / 1e6;
        entries->ForgetOutsideChanges();
        QCOMPARE(entries->rowCount(), int(vault.size() / 165));
    }
    report(qPrintable(QStringLiteral("%1: 5,000 scattered outside changes read").arg(form)),
           scattered);

    // A delete that meets a replaced file: re-read, follow, delete, flush.
    QList<double> merged;
    for (int r = 0; r < rounds(); ++r) {
        vault = theirs(100 + r);
        place(vault);
        QElapsedTimer clock;
        clock.start();
        benchkit::selectRow(main, 0);
        benchkit::trigger(main, "N2");
        settle();
        merged << double(clock.nsecsElapsed()) / 1e6;
        vault = vault.mid(165);
        QCOMPARE(entries->rowCount(), int(vault.size() / 165));
    }
    report(qPrintable(QStringLiteral("%1: delete entry 0 after an outside change").arg(form)),
           merged);
    // Each merge is told; nothing else is.
    QCOMPARE(boxes.shown.size(), rounds());
    main->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(BenchOutside)
#include "outside_bench.moc"
