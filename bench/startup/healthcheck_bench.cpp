// The password check (密码体检) of the main window on notebooks of 1,000 and
// 100,000 entries that look like a real user's (bench/search/SampleEntries.h),
// with few distinct passwords (20, shared round the notebook) or many (each
// entry's own, as the sample makes them), the list shown. Each figure ends
// once the view's pending layout and paint events have run:
//
// - zxcvbn alone: every distinct password estimated once, as the check does;
// - opening the check from the context menu until the window is usable (its
//   first paint after opening; from 1,000 distinct passwords zxcvbn goes on
//   on the worker thread) and until the counts are final, and leaving it
//   (Esc), the worker cancelled when it still runs;
// - changing one entry's password (the file written and flushed), and
//   deleting entry 0, with the check open and with the plain list, where
//   the difference is the check's share;
// - a keystroke in the bar while the check is open.
#include "../search/SampleEntries.h"
#include "CommandKit.h"
#include "platform/Fonts.h"
#include "store/PasswordStrength.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/HealthCheck.h"
#include "ui/Unit3.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <functional>

using benchkit::rounds;
using benchkit::settle;
using benchkit::timed;
using benchkit::Timing;
using benchkit::trigger;

namespace
{
// Twenty passwords as people pick them: some words and digits, some strong.
const char *const FewPasswords[] = {
    "123456",       "password",         "woaini1314",      "qwerty123",  "zhang1988",
    "iloveyou",     "abc123456",        "11111111",        "a123456789", "dragon",
    "T7r!pWq3zV9m", "Xk9#mQ2$vL7pR4wZ", "G4#hN8q!Lz2@Wx",  "mima2024!",  "Pa55w0rd",
    "huawei@2023",  "sunshine",         "Vb8#Qz!m2Rk5&Lp", "qazwsx",     "5tgb^YHN7ujm"};

void report(const char *what, const Timing &t)
{
    qInfo("  %-44s median %9.2f ms (%.2f to %.2f)", what, t.median, t.low, t.high);
}
} // namespace

class BenchHealthCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void check_data();
    void check();
};

void BenchHealthCheck::check_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("few");
    QTest::newRow("1000 entries, 20 distinct passwords") << 1000 << true;
    QTest::newRow("1000 entries, each its own password") << 1000 << false;
    QTest::newRow("100000 entries, 20 distinct passwords") << 100000 << true;
    QTest::newRow("100000 entries, each its own password") << 100000 << false;
}

void BenchHealthCheck::check()
{
    QFETCH(int, entries);
    QFETCH(bool, few);
    std::vector<TLockboxRecord> records = sample::Entries(entries);
    if (few)
        for (std::size_t k = 0; k < records.size(); ++k)
            records[k].Password.Assign(QByteArray(FewPasswords[k % std::size(FewPasswords)]));
    QByteArray vault;
    vault.reserve(qsizetype(entries) * 165);
    QSet<QByteArray> distinct;
    for (const TLockboxRecord &r : records) {
        vault.append(reinterpret_cast<const char *>(&r), sizeof r);
        distinct.insert(r.Password.Text());
    }
    qInfo("%d entries, %lld distinct passwords", entries, qlonglong(distinct.size()));

    // zxcvbn alone, each distinct password once, as the check decodes it.
    {
        QElapsedTimer timer;
        timer.start();
        int weak = 0;
        for (const QByteArray &p : std::as_const(distinct))
            weak +=
                passwordstrength::Assess(cp936::Decode(p)).level == passwordstrength::Level::Weak;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        qInfo("  %-44s %9.2f ms, %.1f µs a password, %d weak", "zxcvbn over the distinct ones", ms,
              ms * 1000 / double(distinct.size()), weak);
    }

    TempDataDir data;
    MessageRecorder boxes;
    data.writeConfig(fixture::Config(0, "580417"));
    data.writeVault(vault);
    vault.clear();
    QPointer<TMainForm> form = new TMainForm();
    form->show();
    QVERIFY2(QTest::qWaitForWindowExposed(form), "the main window was not shown");
    auto *list = kit::Find<QTreeView>(form, "ListView1");
    list->setFocus();
    settle();
    QCOMPARE(form->Entries()->rowCount(), entries);

    // Opening is the slow one: fewer rounds where it takes seconds.
    const int count = rounds();
    const int opens = entries >= 100000 && !few ? std::min(count, 3) : count;
    const auto open = [&] { trigger(form, "HealthCheckAction"); };
    const auto leave = [&] {
        if (form->findChild<QAction *>(QStringLiteral("FindCloseAction")))
            trigger(form, "FindCloseAction");
    };
    const auto counted = [&] {
        const auto *check = form->findChild<THealthCheck *>(QStringLiteral("HealthCheck"));
        QVERIFY2(QTest::qWaitFor([&] { return !check->IsEstimating(); }, 120000),
                 "the worker did not finish");
    };
    const Timing usable = timed(opens, leave, open);
    const Timing final = timed(opens, leave, [&] {
        open();
        counted();
    });
    const QString counts = kit::Find<QLabel>(form, "FindCount")->text();
    qInfo("  %s, %d rows shown", qPrintable(counts), list->model()->rowCount());
    report("opening the check: window usable", usable);
    report("opening the check: counts final", final);
    report("leaving it (Esc), counts final", timed(
                                                 count,
                                                 [&] {
                                                     open();
                                                     counted();
                                                 },
                                                 leave));
    report("leaving it (Esc) at once", timed(count, open, leave));

    // One entry's password changed to a strong one of its own and back.
    const int middle = entries / 2;
    const TLockboxRecord original = form->Entries()->Record(middle);
    TLockboxRecord mended = original;
    mended.Password.Assign(QByteArrayLiteral("Hn3$Wq8!Zr5^Kd2@"));
    bool flip = false;
    const auto change = [&] {
        flip = !flip;
        form->Entries()->Overwrite(middle, flip ? mended : original);
    };
    const Timing changedPlain = timed(
        count, [] {}, change);
    open();
    counted();
    settle();
    const Timing changedChecking = timed(
        count, [] {}, change);
    report("a password changed, plain list", changedPlain);
    report("a password changed, check open", changedChecking);

    // A keystroke in the bar while checking, and erasing it.
    auto *edit = kit::Find<QLineEdit>(form, "FindEdit");
    report("keystroke z in the check",
           timed(
               count, [&] { edit->clear(); }, [&] { QTest::keyClick(edit, Qt::Key_Z); }));
    edit->clear();
    settle();

    // Deleting entry 0, the check open and not.
    const Timing deletedChecking = timed(
        count, [] {}, [&] { form->Entries()->Remove(0); });
    leave();
    settle();
    const Timing deletedPlain = timed(
        count, [] {}, [&] { form->Entries()->Remove(0); });
    report("entry 0 deleted, check open", deletedChecking);
    report("entry 0 deleted, plain list", deletedPlain);

    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('|'))));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(BenchHealthCheck)
#include "healthcheck_bench.moc"
