// Every window on a Wayland desktop: weston's headless compositor with its
// usual desktop shell, started by scripts/weston-session around this suite.
// A Wayland client cannot place its windows, so the layouts' places (which
// tst_layout and tst_screenfit hold the windows to under X) do not apply: the
// compositor chooses. What the program can be held to there, and what this
// suite checks from both sides of the connection:
// - each window's client size is its layout's, as under X;
// - the compositor shows each window at the size the program gave it, that
//   client size plus the frame Qt draws itself on Wayland;
// - the place the compositor chose, read back from the compositor itself
//   (`weston-debug scene-graph`), lies whole on the output and clear of the
//   shell's panel.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace
{

// A top-level window as the compositor holds it.
struct View {
    qint64 pid = 0;
    QString title;
    QRect rect;
};

// The compositor's scene: its output, the shell's panel, and the top-level
// windows of every client.
struct Scene {
    QRect output;
    QRect panel;
    QList<View> toplevels;
    // Why the scene could not be read; empty when it was.
    QString error;
};

QString DescribeRect(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Asks the compositor for its scene graph. Its lines read, for example:
//   Output 0 (headless):
//   	position: (0, 0) -> (1024, 768)
//   View 0 (role xdg_toplevel, PID 26951, surface ID 7, top-level window '帮助' of lockbox,
//   0x55a0): 	position: (235, 78) -> (551, 342)
Scene ReadScene()
{
    Scene scene;
    QProcess debug;
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10000) || debug.exitStatus() != QProcess::NormalExit ||
        debug.exitCode() != 0) {
        scene.error =
            QStringLiteral("weston-debug scene-graph failed: %1 %2")
                .arg(debug.errorString(), QString::fromUtf8(debug.readAllStandardError()));
        return scene;
    }
    static const QRegularExpression output(QStringLiteral("^Output \\d+ "));
    static const QRegularExpression view(QStringLiteral(
        "^View \\d+ \\(role ([^,]+), PID (\\d+), surface ID \\d+, (.*), 0x[0-9a-f]+\\):$"));
    static const QRegularExpression toplevel(QStringLiteral("^top-level window '(.*)' of "));
    static const QRegularExpression position(
        QStringLiteral("^position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)$"));

    // What the next position line belongs to.
    enum { Nothing, Output, Panel, Toplevel } owner = Nothing;
    View current;
    const QStringList lines = QString::fromUtf8(debug.readAllStandardOutput()).split('\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (output.match(line).hasMatch()) {
            owner = scene.output.isNull() ? Output : Nothing;
        } else if (const auto v = view.match(line); v.hasMatch()) {
            owner = Nothing;
            const QString description = v.captured(3);
            if (description.startsWith(QLatin1String("panel for output"))) {
                owner = Panel;
            } else if (const auto t = toplevel.match(description);
                       t.hasMatch() && v.captured(1) == QLatin1String("xdg_toplevel")) {
                owner = Toplevel;
                current = View{v.captured(2).toLongLong(), t.captured(1), {}};
            }
        } else if (const auto p = position.match(line); p.hasMatch() && owner != Nothing) {
            const QRect rect(QPoint(p.captured(1).toInt(), p.captured(2).toInt()),
                             QPoint(p.captured(3).toInt() - 1, p.captured(4).toInt() - 1));
            if (owner == Output)
                scene.output = rect;
            else if (owner == Panel)
                scene.panel = rect;
            else
                scene.toplevels.append(View{current.pid, current.title, rect});
            owner = Nothing;
        }
    }
    if (scene.output.isNull())
        scene.error = QStringLiteral("the scene graph names no output");
    return scene;
}

// This program's top-level windows in the scene.
QList<View> OwnViews(const Scene &scene)
{
    QList<View> own;
    for (const View &v : scene.toplevels) {
        if (v.pid == QCoreApplication::applicationPid())
            own.append(v);
    }
    return own;
}

// The client size: below the menu bar for the main window.
QSize ClientSize(QWidget *window)
{
    auto *main = qobject_cast<QMainWindow *>(window);
    return main ? main->centralWidget()->size() : window->size();
}

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void clientSizes_data();
    void clientSizes();
    void shownAtTheirSize_data();
    void shownAtTheirSize();
    void wholeOnTheOutput_data();
    void wholeOnTheOutput();

private:
    // The compositor's view of `window`: of this program, with the window's
    // title and the size of its frame. Null when there is none.
    const View *viewOf(QWidget *window) const;
    // What the compositor shows of this program under `title`, for messages.
    QString viewsTitled(const QString &title) const;

    std::unique_ptr<kit::EveryWindow> every_;
    Scene scene_;
};

void WaylandTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("wayland"),
             qPrintable(QStringLiteral("the suite runs on Wayland, not on %1: start it through "
                                       "scripts/weston-session")
                            .arg(QGuiApplication::platformName())));
    fonts::InstallSubstitutions();
    every_ = std::make_unique<kit::EveryWindow>();
    const QString failed = every_->Open();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    // Exposed on the client's side; the compositor maps a window when it
    // takes the first frame, which can come a moment later.
    QSet<QWidget *> distinct;
    for (QWidget *w : std::as_const(every_->windows))
        distinct.insert(w);
    QTRY_VERIFY2_WITH_TIMEOUT(
        (scene_ = ReadScene(),
         scene_.error.isEmpty() && OwnViews(scene_).size() >= distinct.size()),
        qPrintable(QStringLiteral("the compositor shows %1 of the program's %2 windows. %3")
                       .arg(OwnViews(scene_).size())
                       .arg(distinct.size())
                       .arg(scene_.error)),
        10000);
    QCOMPARE(OwnViews(scene_).size(), distinct.size());
}

void WaylandTest::cleanupTestCase()
{
    QVERIFY2(kit::EndProgram(), "every window closes");
    every_.reset();
}

const View *WaylandTest::viewOf(QWidget *window) const
{
    for (const View &v : scene_.toplevels) {
        if (v.pid == QCoreApplication::applicationPid() && v.title == window->windowTitle() &&
            v.rect.size() == window->frameGeometry().size())
            return &v;
    }
    return nullptr;
}

QString WaylandTest::viewsTitled(const QString &title) const
{
    QStringList seen;
    for (const View &v : OwnViews(scene_)) {
        if (v.title == title)
            seen << DescribeRect(v.rect);
    }
    return seen.isEmpty() ? QStringLiteral("none") : seen.join(QStringLiteral("; "));
}

void WaylandTest::clientSizes_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("size");

    QTest::newRow("main") << QStringLiteral("main") << QSize(607, 430);
    QTest::newRow("entry") << QStringLiteral("entry") << QSize(279, 207);
    QTest::newRow("entry-edit") << QStringLiteral("entry-edit") << QSize(279, 207);
    QTest::newRow("login") << QStringLiteral("login") << QSize(343, 216);
    QTest::newRow("help") << QStringLiteral("help") << QSize(310, 231);
    QTest::newRow("password") << QStringLiteral("password") << QSize(289, 145);
    QTest::newRow("about") << QStringLiteral("about") << QSize(337, 195);
}

void WaylandTest::clientSizes()
{
    QFETCH(QString, window);
    QFETCH(QSize, size);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    QCOMPARE(ClientSize(w), size);
}

void WaylandTest::shownAtTheirSize_data()
{
    QTest::addColumn<QString>("window");
    for (const char *window : {"main", "entry", "entry-edit", "login", "help", "password", "about"})
        QTest::newRow(window) << QString::fromLatin1(window);
}

void WaylandTest::shownAtTheirSize()
{
    QFETCH(QString, window);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    // Qt draws the frame itself here (weston leaves decorations to its
    // clients): a caption above the window and thin borders.
    const QMargins frame = w->windowHandle()->frameMargins();
    QVERIFY2(frame.top() > 0 && frame.left() >= 0 && frame.right() >= 0 && frame.bottom() >= 0,
             "the window has a frame with a caption");
    const QSize expected = w->size().grownBy(frame);
    QVERIFY2(viewOf(w),
             qPrintable(QStringLiteral("the compositor shows no '%1' of %2x%3; it shows: %4")
                            .arg(w->windowTitle())
                            .arg(expected.width())
                            .arg(expected.height())
                            .arg(viewsTitled(w->windowTitle()))));
}

void WaylandTest::wholeOnTheOutput_data()
{
    shownAtTheirSize_data();
}

void WaylandTest::wholeOnTheOutput()
{
    QFETCH(QString, window);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    const View *view = viewOf(w);
    QVERIFY2(view, "the compositor shows the window at its size (see shownAtTheirSize)");
    QVERIFY2(scene_.output.contains(view->rect),
             qPrintable(QStringLiteral("the window lies at %1, off the output %2")
                            .arg(DescribeRect(view->rect), DescribeRect(scene_.output))));
    QVERIFY2(!view->rect.intersects(scene_.panel),
             qPrintable(QStringLiteral("the window lies at %1, under the panel %2")
                            .arg(DescribeRect(view->rect), DescribeRect(scene_.panel))));
}

QTEST_MAIN(WaylandTest)
#include "tst_wayland.moc"
