// On a vault of 100,000 entries, through the main window's commands: the
// main window's first showing after the login, then add, edit, delete, undo
// of a delete and selecting every row, with the list shown and brought up to date. Each timed
// step ends once the pending layout and paint events of the view are done.
#include "CommandKit.h"
#include "platform/Fonts.h"
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/Unit3.h"
#include "ui/Unit6.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTest>

#include <algorithm>
#include <vector>

using benchkit::selectRow;
using benchkit::settle;
using benchkit::trigger;

namespace
{
constexpr int Entries = 100000;

} // namespace

class BenchCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstShow();
    void add();
    void edit();
    void deleteFirst();
    void undoDeleteFirst();
    void selectAll();

private:
    TempDataDir data_;
    MessageRecorder boxes_;
    QPointer<TMainForm> form_;
};

void BenchCommands::initTestCase()
{
    fonts::InstallSubstitutions();
    const QByteArray vault = benchkit::NumberedVault(Entries);
    data_.writeConfig(fixture::Config(0, "580417"));
    data_.writeVault(vault);
    form_ = new TMainForm();
    QCOMPARE(form_->Entries()->rowCount(), Entries);
}

// What the right password costs before the list is on the screen: the
// window's controls are made and the view lays out its rows.
void BenchCommands::firstShow()
{
    QElapsedTimer clock;
    clock.start();
    form_->show();
    QVERIFY2(QTest::qWaitForWindowExposed(form_), "the main window was not shown");
    settle();
    // Printed, not a QTest benchmark result: QTest runs a benchmark function
    // more than once, and only the first showing is the one after a login.
    qInfo("first showing: %.1f ms", qreal(clock.nsecsElapsed()) / 1e6);
    kit::Find<QTreeView>(form_, "ListView1")->setFocus();
    settle();
}

void BenchCommands::cleanupTestCase()
{
    QVERIFY2(boxes_.shown.isEmpty(), qPrintable(boxes_.texts().join(QLatin1Char('|'))));
    QCOMPARE(qint64(form_->Entries()->rowCount()) * 165, QFileInfo(data_.vaultPath()).size());
    form_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BenchCommands::add()
{
    trigger(form_, "N1");
    TAddLockboxForm *dialog = AddLockboxForm;
    kit::Find<QLineEdit>(dialog, "WebsiteEdit")->setText(QStringLiteral("淘宝"));
    kit::Find<QLineEdit>(dialog, "AddressEdit")->setText(QStringLiteral("https://www.taobao.com"));
    QBENCHMARK
    {
        kit::Find<QPushButton>(dialog, "Button1")->click();
        settle();
    }
    dialog->close();
}

void BenchCommands::edit()
{
    selectRow(form_, Entries / 2);
    trigger(form_, "N6");
    TAddLockboxForm *dialog = AddLockboxForm;
    kit::Find<QLineEdit>(dialog, "RemarkEdit")->setText(QStringLiteral("改过的备注"));
    QBENCHMARK
    {
        kit::Find<QPushButton>(dialog, "Button1")->click();
        settle();
    }
    dialog->close();
}

void BenchCommands::deleteFirst()
{
    QBENCHMARK
    {
        selectRow(form_, 0);
        trigger(form_, "N2");
        settle();
    }
}

// Undoing the delete of entry 0 ("撤销删除"): the entry put back at the
// front, every later record moved back, the flush, and the list shown with
// the entry selected. Each delete is made untimed first, so the undo's own
// time is printed, not a QTest benchmark result.
void BenchCommands::undoDeleteFirst()
{
    constexpr int Runs = 10;
    const int count = form_->Entries()->rowCount();
    const benchkit::Timing t = benchkit::timed(
        Runs,
        [&] {
            selectRow(form_, 0);
            trigger(form_, "N2");
            QCOMPARE(form_->Entries()->rowCount(), count - 1);
        },
        [&] { trigger(form_, "UndoAction"); });
    QCOMPARE(form_->Entries()->rowCount(), count);
    qInfo(
        "undo of the delete of entry 0: median %.1f ms, fastest %.1f ms, slowest %.1f ms (%d runs)",
        t.median, t.low, t.high, Runs);
}

// Every row selected and then none, the list keeping the focus: the
// selected rows show their passwords, and show the mask again after.
void BenchCommands::selectAll()
{
    QTreeView *list = kit::Find<QTreeView>(form_, "ListView1");
    QBENCHMARK
    {
        list->selectAll();
        settle();
        list->clearSelection();
        settle();
    }
}

QTEST_MAIN(BenchCommands)
#include "commands_bench.moc"
