// Every window whole on the screen. The layouts place the windows for a large
// screen; on a small one a window keeps its place where it fits and is
// otherwise moved as little as makes it fit, its size unchanged. First the
// rule on its own, then the program's windows on the screen this run was
// given: ctest runs the suite on the offscreen platform's 1024 x 768 screen
// (the layouts' usual size), on 800 x 600, and on a 1366 x 768 laptop at
// 125 % less its panel, 1093 x 582 (screens/*.json).
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "ui/Unit6.h"
#include "ui/WindowFrame.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <memory>

namespace
{
// Where a window's frame ends up along one side of the screen.
enum class Along {
    // At the layout's place.
    Layout,
    // Moved back just enough: against the far edge of the available area.
    FarEdge,
};
} // namespace

class ScreenFitTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void rule_data();
    void rule();
    void windows_data();
    void windows();

private:
    std::unique_ptr<kit::EveryWindow> every_;
};

void ScreenFitTest::initTestCase()
{
    fonts::InstallSubstitutions();
    every_ = std::make_unique<kit::EveryWindow>();
    const QString failed = every_->Open();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void ScreenFitTest::cleanupTestCase()
{
    QVERIFY2(kit::EndProgram(), "every window closes");
    every_.reset();
}

void ScreenFitTest::rule_data()
{
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");

    const QSize main(615, 484);
    QTest::newRow("fits: kept") << QPoint(225, 148) << main << QRect(0, 0, 1024, 768)
                                << QPoint(225, 148);
    QTest::newRow("touching the far edges: kept")
        << QPoint(409, 284) << main << QRect(0, 0, 1024, 768) << QPoint(409, 284);
    QTest::newRow("800 x 600: back left and up just enough")
        << QPoint(225, 148) << main << QRect(0, 0, 800, 600) << QPoint(185, 116);
    QTest::newRow("laptop at 125 % with a panel below: up only")
        << QPoint(225, 148) << main << QRect(0, 0, 1093, 582) << QPoint(225, 98);
    QTest::newRow("panel above: down to the area")
        << QPoint(308, 10) << QSize(283, 211) << QRect(0, 32, 800, 568) << QPoint(308, 32);
    QTest::newRow("left of the area: right to its edge")
        << QPoint(-50, 100) << main << QRect(0, 0, 1024, 768) << QPoint(0, 100);
    QTest::newRow("second screen: kept inside it")
        << QPoint(1300, 100) << main << QRect(1024, 0, 1280, 1024) << QPoint(1300, 100);
    QTest::newRow("second screen: back to its far edge")
        << QPoint(1900, 100) << main << QRect(1024, 0, 1280, 1024) << QPoint(1689, 100);
    QTest::newRow("taller than the area: at its top, across kept")
        << QPoint(225, 148) << QSize(615, 700) << QRect(0, 0, 1024, 600) << QPoint(225, 0);
    QTest::newRow("larger than the area both ways: at its top-left")
        << QPoint(225, 148) << QSize(900, 700) << QRect(0, 24, 800, 576) << QPoint(0, 24);
}

void ScreenFitTest::rule()
{
    QFETCH(QPoint, place);
    QFETCH(QSize, frame);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    QCOMPARE(FitOnScreen(place, frame, area), expected);
}

void ScreenFitTest::windows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QPoint>("place");
    // The client size, below the menu bar for the main window.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Along>("across");
    QTest::addColumn<Along>("down");

    const QString screen = QGuiApplication::primaryScreen()->name();
    // Only the main window is too large for the smaller screens; the others
    // fit where their layouts put them on every screen here.
    Along mainAcross = Along::Layout;
    Along mainDown = Along::Layout;
    if (screen == QLatin1String("small")) {
        mainAcross = Along::FarEdge;
        mainDown = Along::FarEdge;
    } else if (screen == QLatin1String("laptop")) {
        mainDown = Along::FarEdge;
    } else if (screen != QLatin1String("usual")) {
        qWarning("screen %s is none of this suite's", qPrintable(screen));
    }
    const auto row = [](const char *window, QPoint place, QSize size, Along across = Along::Layout,
                        Along down = Along::Layout) {
        QTest::newRow(window) << QString::fromLatin1(window) << place << size << across << down;
    };
    row("main", {225, 148}, {607, 430}, mainAcross, mainDown);
    row("entry", {308, 164}, {279, 207});
    row("login", {334, 244}, {343, 216});
    row("help", {359, 214}, {310, 231});
    row("password", {317, 134}, {289, 145});
    row("about", {297, 152}, {337, 195});
}

void ScreenFitTest::windows()
{
    QFETCH(QString, window);
    QFETCH(QPoint, place);
    QFETCH(QSize, size);
    QFETCH(Along, across);
    QFETCH(Along, down);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    const QRect area = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    auto *main = qobject_cast<QMainWindow *>(w);
    const QSize client = main ? main->centralWidget()->size() : w->size();
    const auto describe = [](const QRect &frame, const QSize &client, int left, int top) {
        return QStringLiteral("frame %1,%2 %3x%4, client %5x%6")
            .arg(left)
            .arg(top)
            .arg(frame.width())
            .arg(frame.height())
            .arg(client.width())
            .arg(client.height());
    };
    const int left = across == Along::Layout ? place.x() : area.right() + 1 - frame.width();
    const int top = down == Along::Layout ? place.y() : area.bottom() + 1 - frame.height();
    QVERIFY2(area.contains(frame),
             qPrintable(QStringLiteral("%1 lies off the available area %2,%3 %4x%5")
                            .arg(describe(frame, client, frame.x(), frame.y()))
                            .arg(area.x())
                            .arg(area.y())
                            .arg(area.width())
                            .arg(area.height())));
    QCOMPARE(describe(frame, client, frame.x(), frame.y()), describe(frame, size, left, top));
}

QTEST_MAIN(ScreenFitTest)
#include "tst_screenfit.moc"
