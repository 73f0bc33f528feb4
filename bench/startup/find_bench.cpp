// Keystrokes in the main window's find bar on a notebook of 100,000 entries
// that look like a real user's (bench/search/SampleEntries.h), with the list
// shown: each timed keystroke goes from the key press through the filter to
// the view, and ends once the view's pending layout and paint events are
// done. The first keystroke of the process, which builds the reading table's
// index, is timed on its own.
#include "../search/SampleEntries.h"
#include "platform/Fonts.h"
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/EntryFilter.h"
#include "ui/Globals.h"
#include "ui/Unit3.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

namespace
{
constexpr int Entries = 100000;
// Timed keystrokes per row; the median is the row's result.
constexpr int Rounds = 15;

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
} // namespace

class BenchFind : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstKeystroke();
    void keystroke_data();
    void keystroke();
    void filterAlone_data() { keystroke_data(); }
    void filterAlone();

private:
    QLineEdit *edit() const { return kit::Find<QLineEdit>(form_, "FindEdit"); }

    TempDataDir data_;
    MessageRecorder boxes_;
    QPointer<TMainForm> form_;
};

void BenchFind::initTestCase()
{
    fonts::InstallSubstitutions();
    QByteArray vault;
    vault.reserve(qsizetype(Entries) * 165);
    for (const TLockboxRecord &r : sample::Entries(Entries))
        vault.append(reinterpret_cast<const char *>(&r), sizeof r);
    data_.writeConfig(fixture::Config(0, "580417"));
    data_.writeVault(vault);
    form_ = new TMainForm();
    form_->show();
    QVERIFY2(QTest::qWaitForWindowExposed(form_), "the main window was not shown");
    kit::Find<QTreeView>(form_, "ListView1")->setFocus();
    settle();
    QCOMPARE(form_->Entries()->rowCount(), Entries);
}

void BenchFind::cleanupTestCase()
{
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    form_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BenchFind::firstKeystroke()
{
    QTest::keyClick(kit::Find<QTreeView>(form_, "ListView1"), Qt::Key_F, Qt::ControlModifier);
    settle();
    QBENCHMARK_ONCE
    {
        QTest::keyClick(edit(), Qt::Key_Z);
        settle();
    }
    qInfo("%s", qPrintable(kit::Find<QLabel>(form_, "FindCount")->text()));
    edit()->clear();
    settle();
}

// The text in the find bar before the timed keystroke, typed a key at a
// time or pasted whole, and the key.
void BenchFind::keystroke_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<int>("key");

    const QString word = QStringLiteral("zhifubao");
    for (int n = 0; n < word.size(); ++n) {
        const QString after = word.left(n + 1);
        QTest::newRow(qPrintable(QStringLiteral("typed %1").arg(after)))
            << word.left(n) << false << int(Qt::Key_A + (word[n].unicode() - 'a'));
    }
    QTest::newRow("typed a (many found)") << QString() << false << int(Qt::Key_A);
    QTest::newRow("typed qq") << QStringLiteral("q") << false << int(Qt::Key_Q);
    QTest::newRow("typed 1 (phone numbers)") << QString() << false << int(Qt::Key_1);
    QTest::newRow("erased typed zhifubao to zhifuba") << word << false << int(Qt::Key_Backspace);
    QTest::newRow("erased pasted zhifubao to zhifuba") << word << true << int(Qt::Key_Backspace);
    QTest::newRow("erased pasted zhi to zh")
        << QStringLiteral("zhi") << true << int(Qt::Key_Backspace);
    QTest::newRow("erased z to nothing") << QStringLiteral("z") << false << int(Qt::Key_Backspace);
    QTest::newRow("Esc on zhifubao, every entry shown") << word << false << int(Qt::Key_Escape);
}

void BenchFind::keystroke()
{
    QFETCH(QString, before);
    QFETCH(bool, pasted);
    QFETCH(int, key);
    QList<qint64> times;
    QString said;
    for (int round = 0; round < Rounds; ++round) {
        QTest::keyClick(kit::Find<QTreeView>(form_, "ListView1"), Qt::Key_F, Qt::ControlModifier);
        edit()->clear();
        settle();
        if (pasted)
            edit()->setText(before);
        else
            QTest::keyClicks(edit(), before);
        settle();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(edit(), Qt::Key(key));
        settle();
        times << timer.nsecsElapsed();
        said = kit::Find<QLabel>(form_, "FindCount")->text();
    }
    std::sort(times.begin(), times.end());
    qInfo("%s; median %.2f ms, max %.2f ms", qPrintable(said), double(times[Rounds / 2]) / 1e6,
          double(times.last()) / 1e6);
    QTest::setBenchmarkResult(double(times[Rounds / 2]) / 1e6, QTest::WalltimeMilliseconds);
}

// The share of the filter in a keystroke: the same change of text given to
// the filter directly, without the view's layout and paint that follow. The
// text before is given whole, so that no text typed on the way is kept.
void BenchFind::filterAlone()
{
    QFETCH(QString, before);
    QFETCH(int, key);
    QString after = before;
    if (key == Qt::Key_Backspace)
        after.chop(1);
    else if (key == Qt::Key_Escape)
        after.clear();
    else
        after += QChar(key >= Qt::Key_A && key <= Qt::Key_Z ? key - Qt::Key_A + 'a' : key);
    auto *filter = qobject_cast<TEntryFilter *>(kit::Find<QTreeView>(form_, "ListView1")->model());
    QVERIFY(filter);
    QList<qint64> times;
    for (int round = 0; round < Rounds; ++round) {
        filter->SetFindText(QString());
        filter->SetFindText(before);
        settle();
        QElapsedTimer timer;
        timer.start();
        filter->SetFindText(after);
        times << timer.nsecsElapsed();
        settle();
    }
    std::sort(times.begin(), times.end());
    qInfo("%d shown; median %.2f ms, max %.2f ms", filter->ShownCount(),
          double(times[Rounds / 2]) / 1e6, double(times.last()) / 1e6);
    QTest::setBenchmarkResult(double(times[Rounds / 2]) / 1e6, QTest::WalltimeMilliseconds);
    filter->SetFindText(QString());
    settle();
}

QTEST_MAIN(BenchFind)
#include "find_bench.moc"
