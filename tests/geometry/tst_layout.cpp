// Every window against its layout: where each control sits and how big it
// is, the windows' places, sizes and frames, the texts, fonts and colours,
// the states the windows open in, and the names screen readers announce.
// The expected values are the layout's own, typed in here, so that a form
// file that drifts is caught. Where a window departs from its layout on
// purpose, the row says so in its name and expects the departure.
#include "support/ProgramSession.h"

#include "lockbox_config.h"
#include "platform/Fonts.h"
#include "ui/Unit6.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <memory>

namespace
{

// Which parts of a rectangle a row holds to.
enum Kept {
    // Each part has its own bit, so a row can hold to any mix of them, and `kept & Width` tests
    // one part without touching the rest.
    Left = 1,
    Top = 2,
    Width = 4,
    Height = 8,
    // The middle of the width: for a control that may grow to both sides.
    Middle = 16,
    // The sum is 1 + 2 + 4 + 8 = 15. Middle stays out because a held left edge and width already
    // settle it.
    Exact = Left | Top | Width | Height,
};

// Writes just the kept parts as text. places() sends the actual and the expected rectangle through
// here with the same mask, so parts a row does not hold to drop out of both sides, and a mismatch
// reads as words and numbers.
QString DescribeRect(const QRect &r, int kept)
{
    QStringList parts;
    if (kept & Left)
        parts << QStringLiteral("left %1").arg(r.x());
    // Doubling x before the division keeps the half pixel until the end. For about/Label1 at x 72,
    // width 190, this is (144 + 190 + 1) / 2 = 167. Grown by 10 on both sides, x 62 and width 210
    // give 335 / 2 = 167 again, while growth to the right alone moves the result.
    if (kept & Middle)
        parts << QStringLiteral("middle %1").arg((2 * r.x() + r.width() + 1) / 2);
    if (kept & Top)
        parts << QStringLiteral("top %1").arg(r.y());
    if (kept & Width)
        parts << QStringLiteral("width %1").arg(r.width());
    if (kept & Height)
        parts << QStringLiteral("height %1").arg(r.height());
    return parts.join(QStringLiteral(", "));
}

// Family, pixel size, style and colour of a font; an empty family, a size of
// 0 or an invalid colour leave that part out, for what the layout does not fix.
QString DescribeFont(const QString &family, int pixelSize, bool bold, bool italic, bool underline,
                     const QColor &colour)
{
    // The order of the parts is fixed here and shared by both sides of the comparison in fonts().
    // Skipped parts leave no trace in the text, so both calls have to leave out the same ones.
    QStringList parts;
    if (!family.isEmpty())
        parts << family;
    if (pixelSize > 0)
        parts << QStringLiteral("%1 px").arg(pixelSize);
    if (bold)
        parts << QStringLiteral("bold");
    if (italic)
        parts << QStringLiteral("italic");
    if (underline)
        parts << QStringLiteral("underlined");
    // name() gives the colour as #rrggbb, so Green reads "#008000" in a failure message.
    if (colour.isValid())
        parts << colour.name();
    return parts.join(QStringLiteral(", "));
}

// The expected host is taken from the configured address, so the rows that use it follow the
// configuration. The address needs its scheme: without one QUrl reads the text as a path and
// host() is empty.
QString ForumHost()
{
    return QUrl(QStringLiteral(LOCKBOX_FORUM_ADDRESS)).host();
}

// Puts the configured initial password in place of %1, so the long texts in texts_data() follow
// the configuration as well.
QString Description(const QString &text)
{
    return text.arg(QLatin1String(LOCKBOX_INITIAL_PASSWORD));
}

// The text a control shows; for the list, its column captions.
QString TextOf(QObject *object)
{
    // The window test comes first, so that a top-level widget answers with its caption. The casts
    // after it accept null and fail quietly, so an object of no known kind falls through to the
    // last line.
    if (auto *w = qobject_cast<QWidget *>(object); w && w->isWindow())
        return w->windowTitle();
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return edit->text();
    // Menu items arrive here as plain actions, which are not widgets. An action that an edit shows
    // as a button is handed over by find() as that button and is answered by the button branch
    // above.
    if (auto *action = qobject_cast<QAction *>(object))
        return action->text();
    if (auto *view = qobject_cast<QTreeView *>(object)) {
        QStringList captions;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            captions << view->model()->headerData(c, Qt::Horizontal).toString();
        return captions.join(QStringLiteral(" | "));
    }
    // A marker and not an empty string: several rows expect an empty text, and a control of an
    // unsupported kind would otherwise match them.
    return QStringLiteral("<no text>");
}

// The window's kind of frame, whether the user can resize it, and the
// buttons on its title bar.
QString FrameOf(QWidget *window)
{
    QString kind;
    // windowType() returns the type bits with the hints removed, so whole values can be compared.
    // Qt::Dialog and Qt::Tool both contain the Qt::Window bit, so testing with & would take either
    // of them for an ordinary window.
    switch (window->windowType()) {
    case Qt::Dialog:
        kind = QStringLiteral("dialog frame");
        break;
    case Qt::Tool:
        kind = QStringLiteral("tool-window frame");
        break;
    case Qt::Window:
        kind = QStringLiteral("ordinary frame");
        break;
    default:
        kind = QStringLiteral("frame of type %1").arg(int(window->windowType()));
    }
    // Equal minimum and maximum sizes leave no room to resize. A window held in one direction only
    // still counts as resizable here.
    const bool fixed = window->minimumSize() == window->maximumSize();
    // The names are gathered in the order minimise, maximise, close, and frames_data() has to
    // spell them in that order. They come from the flags set on the window, not from what the
    // window manager draws.
    QStringList buttons;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags & Qt::WindowMinimizeButtonHint)
        buttons << QStringLiteral("minimise");
    if (flags & Qt::WindowMaximizeButtonHint)
        buttons << QStringLiteral("maximise");
    if (flags & Qt::WindowCloseButtonHint)
        buttons << QStringLiteral("close");
    return QStringLiteral("%1, %2, buttons: %3")
        .arg(kind, fixed ? QStringLiteral("fixed size") : QStringLiteral("resizable"),
             buttons.join(QLatin1Char(' ')));
}

// Hidden or shown, enabled, checked, and how an edit shows what is typed.
QString StateOf(QWidget *control)
{
    QStringList parts;
    // isVisibleTo() tells whether the control would show if its window did, so the answer does not
    // depend on the window being on screen. A control on a hidden panel counts as hidden too.
    parts << (control->isVisibleTo(control->window()) ? QStringLiteral("shown")
                                                      : QStringLiteral("hidden"));
    // Being enabled is the normal case and is not mentioned, so a row that says nothing about it
    // expects an enabled control.
    if (!control->isEnabled())
        parts << QStringLiteral("disabled");
    // The checked state is added for checkable buttons alone; an ordinary push button gets no such
    // word.
    if (auto *button = qobject_cast<QAbstractButton *>(control); button && button->isCheckable())
        parts << (button->isChecked() ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        if (edit->echoMode() == QLineEdit::Normal) {
            parts << QStringLiteral("plain text");
        } else {
            // The mask character is the style's choice, not a property of the edit, so the edit's
            // own style is asked, with the edit passed along for styles that answer per widget.
            // Every echo mode other than Normal takes this branch.
            const int mask =
                edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit);
            parts << (mask == '*' ? QStringLiteral("masked with *")
                                  : QStringLiteral("masked with another character"));
        }
    }
    return parts.join(QStringLiteral(", "));
}

// A row "<window>/<control>" of a table whose columns are texts; `why`
// names a departure from the layout.
void TextRow(const char *window, const char *control, const QString &value,
             const char *why = nullptr)
{
    // The row name appears in the test output and can be given on the command line to run that row
    // alone, so it has to tell one row from the next within its table.
    QByteArray name = QByteArray(window) + '/' + control;
    if (why)
        name += QByteArray(" (") + why + ')';
    // The values fill the columns by position, so the calling _data function must first have added
    // exactly three QString columns. Their names are free: buddies_data() calls the second one
    // "label".
    QTest::newRow(name.constData())
        << QString::fromLatin1(window) << QString::fromLatin1(control) << value;
}

const QColor Green(0x00, 0x80, 0x00);
const QColor Purple(0x80, 0x00, 0x80);
// A default-made QColor is invalid. fonts() then does not read the widget's colour, and
// DescribeFont() leaves the colour out on both sides.
const QColor NotFixed;

} // namespace

// Qt Test pairs each slot with its _data slot: the table is filled first, then the test runs once
// per row. The windows are opened once and shared by all rows, so the tests only read them; a test
// that typed, clicked or moved focus would change what later rows see.
class LayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void places_data();
    void places();
    void frames_data();
    void frames();
    void texts_data();
    void texts();
    void fonts_data();
    void fonts();
    void states_data();
    void states();
    void focusOnOpening_data();
    void focusOnOpening();
    void buddies_data();
    void buddies();
    void accessibleNames_data();
    void accessibleNames();

private:
    // The control `name` of the window `window`; "window" is the window
    // itself. Also finds menu actions, and the buttons that edits make of
    // their actions.
    QObject *find(const QString &window, const QString &name) const;

    // Holds the opened windows, looked up by the names used in the tables, such as "main" or
    // "entry-edit". It is filled in initTestCase() and released in cleanupTestCase(), and the
    // tests in between rely on it.
    std::unique_ptr<kit::EveryWindow> every_;
};

void LayoutTest::initTestCase()
{
    // The substitutions go in before any window is built, so that the windows are laid out with
    // them from the start.
    fonts::InstallSubstitutions();
    // Every window opened the way the program opens it: the main window and
    // its commands, the start-up gate's help and login windows.
    every_ = std::make_unique<kit::EveryWindow>();
    // Open() reports success with an empty text; anything else is the reason, which the next check
    // prints. A failure in initTestCase() keeps Qt Test from running the rows at all.
    const QString failed = every_->Open();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // A missing window and one of another class both end as null here, and the check below tests
    // for that before it counts the entries. Exactly one entry is expected in the list.
    auto *main = qobject_cast<TMainForm *>(every_->windows.value(QStringLiteral("main")));
    QVERIFY2(main && main->Entries()->rowCount() == 1, "the main window reads the vault");
}

void LayoutTest::cleanupTestCase()
{
    // The program is ended while every_ still exists, and the object is released after that.
    // QVERIFY2 returns on failure, so the reset is then skipped and every_ goes with the test
    // object.
    QVERIFY2(kit::EndProgram(), "every window closes");
    every_.reset();
}

QObject *LayoutTest::find(const QString &window, const QString &name) const
{
    QWidget *w = every_->windows.value(window);
    // An unknown window name gives null, and so does a control that is not found. Each test that
    // calls find() checks for null before using the result.
    if (!w || name == QLatin1String("window"))
        return w;
    // An edit's action is found as the button the edit shows for it.
    for (QToolButton *button : w->findChildren<QToolButton *>()) {
        // The buttons have to be searched before the plain name lookup. For "ShowPasswordAction"
        // that lookup would find the action itself, which is no widget, and states() could not
        // read whether it is shown or checked.
        if (button->defaultAction() && button->defaultAction()->objectName() == name)
            return button;
    }
    // The search goes down through all levels, so controls on a panel are found from the window.
    // Names must therefore be unique within a window.
    return w->findChild<QObject *>(name);
}

void LayoutTest::places_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    // For a window: "screen", and the rectangle is its place on the screen
    // with its client size.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    // Combined flags are an int, and an int column can be fetched without registering the enum as
    // a meta type.
    QTest::addColumn<int>("kept");

    const auto row = [](const char *window, const char *control, const char *parent,
                        const QRect &rect, int kept = Exact, const char *why = nullptr) {
        QByteArray name = QByteArray(window) + '/' + control;
        if (why)
            name += QByteArray(" (") + why + ')';
        QTest::newRow(name.constData())
            << QString::fromLatin1(window) << QString::fromLatin1(control)
            << QString::fromLatin1(parent) << rect << kept;
    };

    // Main window: the outer size (615 x 484) belongs to the window manager's
    // frame; what the program sets is the client area below the menu bar.
    row("main", "window", "screen", {225, 148, 607, 430}, Exact, "client area below the menu bar");
    // The list fills the central widget completely: its size is the client size of the row above,
    // 607 x 430.
    row("main", "ListView1", "centralwidget", {0, 0, 607, 430});

    row("entry", "window", "screen", {308, 164, 279, 207});
    row("entry", "Label1", "TAddLockboxForm", {11, 9, 77, 21});
    row("entry", "Label2", "TAddLockboxForm", {11, 41, 77, 21});
    row("entry", "Label3", "TAddLockboxForm", {11, 74, 75, 21});
    row("entry", "Label4", "TAddLockboxForm", {11, 105, 77, 21});
    row("entry", "Label5", "TAddLockboxForm", {11, 137, 77, 21});
    row("entry", "WebsiteEdit", "TAddLockboxForm", {94, 9, 177, 21});
    row("entry", "AddressEdit", "TAddLockboxForm", {94, 41, 177, 21});
    row("entry", "UserEdit", "TAddLockboxForm", {94, 74, 177, 21});
    row("entry", "PasswordEdit", "TAddLockboxForm", {94, 105, 177, 21});
    row("entry", "RemarkEdit", "TAddLockboxForm", {94, 137, 177, 21});
    row("entry", "Button1", "TAddLockboxForm", {152, 168, 105, 25});
    row("entry", "Button2", "TAddLockboxForm", {24, 168, 89, 25});
    // The edit command's dialog is held to the same place and size as the add dialog.
    row("entry-edit", "window", "screen", {308, 164, 279, 207});

    row("login", "window", "screen", {334, 244, 343, 216});
    row("login", "Image1", "TLoginForm", {0, 0, 343, 216});
    row("login", "Label1", "TLoginForm", {57, 23, 234, 37});
    row("login", "Label2", "TLoginForm", {180, 149, 93, 18});
    // With Left | Top kept, the 125 x 36 typed here is not compared. places() instead requires the
    // label to be at least as wide as its text needs.
    row("login", "Label4", "TLoginForm", {70, 180, 125, 36}, Left | Top,
        "size follows the host name");
    // The top edge of 101 settles the attached label in the next row: less the gap of 3 and the
    // label's height of 18, it starts at 80.
    row("login", "LE_Password", "TLoginForm", {71, 101, 209, 25});
    // An attached label sits above its edit, 3 pixels apart.
    row("login", "LE_PasswordLabel", "TLoginForm", {71, 80, 102, 18});
    row("login", "Bt_OK", "TLoginForm", {73, 143, 81, 25});
    row("login", "Label3", "TLoginForm", {234, 186, 99, 22});

    row("help", "window", "screen", {359, 214, 310, 231});
    row("help", "Label1", "THelpForm", {44, 2, 220, 23});
    row("help", "Label2", "THelpForm", {16, 31, 289, 130});
    row("help", "Label3", "THelpForm", {18, 206, 86, 16}, Left | Top, "size follows the host name");
    row("help", "CB_NotShow", "THelpForm", {15, 165, 146, 28});
    row("help", "Bt_CloseHelp", "THelpForm", {232, 168, 57, 25});
    row("help", "Label4", "THelpForm", {206, 204, 99, 23});

    row("password", "window", "screen", {317, 134, 289, 145});
    row("password", "Panel1", "TChangePasswordForm", {0, 0, 289, 145});
    // Positions are relative to the parent named in the row. Panel1 starts at 0, 0, so its
    // coordinates equal the window's, but CheckBox1 and Button1 below lie directly on the form,
    // and the parent check tells the two cases apart.
    row("password", "Label4", "Panel1", {8, 8, 102, 19});
    row("password", "Label5", "Panel1", {8, 40, 102, 19});
    row("password", "Label6", "Panel1", {8, 72, 100, 19});
    row("password", "Edit4", "Panel1", {104, 8, 169, 21});
    row("password", "Edit5", "Panel1", {104, 40, 169, 21});
    row("password", "Edit6", "Panel1", {104, 72, 169, 21});
    row("password", "CheckBox1", "TChangePasswordForm", {8, 112, 137, 25});
    row("password", "Button1", "TChangePasswordForm", {160, 104, 113, 33});
    // The panel begins at 145, exactly where the window's client area ends, and states_data()
    // expects it hidden. Its children count from the panel: LabeledEdit1 at top 24 is at 145 + 24
    // = 169 in the window's terms.
    row("password", "Panel2", "TChangePasswordForm", {0, 145, 289, 216});
    row("password", "LabeledEdit1", "Panel2", {16, 24, 257, 21});
    row("password", "LabeledEdit2", "Panel2", {16, 80, 257, 21});
    row("password", "LabeledEdit3", "Panel2", {16, 136, 257, 21});
    // The attached labels: 100 x 19, above their edits, 3 pixels apart.
    row("password", "LabeledEdit1Label", "Panel2", {16, 2, 100, 19});
    // Worked from the edits' tops: 80 - 3 - 19 = 58 here, and 136 - 3 - 19 = 114 in the next row.
    row("password", "LabeledEdit2Label", "Panel2", {16, 58, 100, 19});
    row("password", "LabeledEdit3Label", "Panel2", {16, 114, 100, 19});
    row("password", "Button2", "Panel2", {184, 176, 89, 33});

    row("about", "window", "screen", {297, 152, 337, 195});
    // The mask is 16 + 2 + 8 = 26, so the left edge and the width may change as long as the middle
    // stays at 167.
    row("about", "Label1", "TAboutForm", {72, 0, 190, 29}, Middle | Top | Height,
        "widens evenly to fit the stand-in face");
    row("about", "Label3", "TAboutForm", {16, 32, 305, 130});
    row("about", "Label2", "TAboutForm", {214, 168, 115, 24});
    row("about", "Label4", "TAboutForm", {15, 176, 137, 15});
}

void LayoutTest::places()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(int, kept);

    auto *w = qobject_cast<QWidget *>(find(window, control));
    QVERIFY2(w, "the control exists");
    QRect actual;
    // A window is measured in two ways at once: its place is the corner of the outer frame, its
    // size the area inside the frame.
    if (w->isWindow()) {
        QVERIFY2(parent == QLatin1String("screen"), "a window row names the screen");
        auto *main = qobject_cast<QMainWindow *>(w);
        // A main window's own size includes the menu bar, so the central widget stands for its
        // client area. The other windows use their own size, which excludes the frame.
        const QSize client = main ? main->centralWidget()->size() : w->size();
        actual = QRect(w->frameGeometry().topLeft(), client);
    } else {
        // geometry() counts from the parent, so the numbers mean what the row says only if the
        // control lies on the expected parent.
        QVERIFY2(w->parentWidget() && w->parentWidget()->objectName() == parent,
                 qPrintable(QStringLiteral("the control lies on %1").arg(parent)));
        actual = w->geometry();
    }
    // Runs for rows without the Width bit: a mask of 3 or 26 gives 0 here, while Exact, 15, gives
    // 4 and skips the check.
    if (!(kept & Width)) {
        // What is not held to the layout must still fit its text.
        QVERIFY2(w->width() >= w->sizeHint().width(), "the text shows whole");
    }
    QCOMPARE(DescribeRect(actual, kept), DescribeRect(rect, kept));
}

void LayoutTest::frames_data()
{
    // The "control" column is there because TextRow() fills three columns; frames() fetches just
    // the other two.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("frame");

    const QString dialog = QStringLiteral("dialog frame, fixed size, buttons: close");
    TextRow("main", "window",
            QStringLiteral("ordinary frame, resizable, buttons: minimise maximise close"));
    TextRow("entry", "window", dialog);
    TextRow("login", "window", dialog);
    TextRow("help", "window", dialog);
    TextRow("password", "window", QStringLiteral("tool-window frame, fixed size, buttons: close"));
    TextRow("about", "window", dialog);
}

void LayoutTest::frames()
{
    QFETCH(QString, window);
    QFETCH(QString, frame);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    QCOMPARE(FrameOf(w), frame);
}

void LayoutTest::texts_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *window, const char *control, const QString &value) {
        TextRow(window, control, value);
    };

    row("main", "window", QStringLiteral("Zandrel密码箱V1.0"));
    row("main", "ListView1", QStringLiteral("网站 | 网址 | 用户名 | 密码 | 备注"));
    // The menu items are looked up by object name. Captions would not do, since 添加, 编辑 and 删除 each
    // belong to two actions.
    row("main", "N1", QStringLiteral("添加"));
    row("main", "N6", QStringLiteral("编辑"));
    row("main", "N2", QStringLiteral("删除"));
    row("main", "N3", QStringLiteral("修改密码"));
    row("main", "N4", QStringLiteral("关于"));
    row("main", "N7", QStringLiteral("添加"));
    row("main", "N8", QStringLiteral("查找"));
    row("main", "N9", QStringLiteral("编辑"));
    row("main", "N10", QStringLiteral("删除"));

    row("entry", "window", QStringLiteral("添加记录"));
    // The spaces inside the caption and before the colon are part of the expected text.
    // accessibleNames_data() expects the same words without them.
    row("entry", "Label1", QStringLiteral("网  站 :"));
    row("entry", "Label2", QStringLiteral("网  址 :"));
    row("entry", "Label3", QStringLiteral("用户名 :"));
    row("entry", "Label4", QStringLiteral("密  码 :"));
    row("entry", "Label5", QStringLiteral("备  注 :"));
    // A null QString equals an empty one, so this row demands an edit that opens with nothing in
    // it.
    row("entry", "WebsiteEdit", QString());
    row("entry", "AddressEdit", QString());
    row("entry", "UserEdit", QString());
    row("entry", "PasswordEdit", QString());
    row("entry", "RemarkEdit", QString());
    row("entry", "Button1", QStringLiteral("添加"));
    row("entry", "Button2", QStringLiteral("清空"));
    // Only what the edit command changes has rows here: the caption and the first button.
    row("entry-edit", "window", QStringLiteral("编辑"));
    row("entry-edit", "Button1", QStringLiteral("修改"));

    row("login", "window", QStringLiteral("Zandrel密码箱V1.0"));
    row("login", "Label1", QStringLiteral("Zandrel密码箱"));
    row("login", "Label2", QStringLiteral("忘记密码....."));
    row("login", "Label4", ForumHost());
    row("login", "LE_PasswordLabel", QStringLiteral("请输入密码："));
    row("login", "LE_Password", QString());
    row("login", "Bt_OK", QStringLiteral("确定"));

    row("help", "window", QStringLiteral("帮助"));
    row("help", "Label1", QStringLiteral("欢迎使用Zandrel密码箱"));
    row("help", "Label2",
        Description(QStringLiteral("       Zandrel密码箱用于记录您不是经常登录网站的用\n\n"
                                   "户名和密码，以避免您在登录网站时重置密码或者重\n\n"
                                   "新注册。  \n\n"
                                   "        软件初始密码为：%1，您可以在进入软件后\n\n"
                                   "修改密码。\n")));
    row("help", "Label3", ForumHost());
    // The two leading spaces belong to the caption on screen; the name expected for screen readers
    // has none.
    row("help", "CB_NotShow", QStringLiteral("  不在提示"));
    row("help", "Bt_CloseHelp", QStringLiteral("关闭"));

    row("password", "window", QStringLiteral("修改密码"));
    row("password", "Label4", QStringLiteral("原 密 码："));
    row("password", "Label5", QStringLiteral("新 密 码："));
    row("password", "Label6", QStringLiteral("再次输入："));
    row("password", "Edit4", QString());
    row("password", "Edit5", QString());
    row("password", "Edit6", QString());
    row("password", "CheckBox1", QStringLiteral("是否设置密保"));
    row("password", "Button1", QStringLiteral("确定"));
    row("password", "LabeledEdit1Label", QStringLiteral("密保问题："));
    row("password", "LabeledEdit2Label", QStringLiteral("密保答案："));
    row("password", "LabeledEdit3Label", QStringLiteral("密保邮箱："));
    row("password", "Button2", QStringLiteral("确定"));

    row("about", "window", QStringLiteral("关于"));
    row("about", "Label1", QStringLiteral("Zandrel密码箱V1.0"));
    // Nearly the help window's text, but the lines break at other places: 重新注册 is split across
    // lines there and kept whole here. One shared string could not serve both rows.
    row("about", "Label3",
        Description(QStringLiteral("       Zandrel密码箱用于记录您不是经常登录网站的用\n\n"
                                   "户名和密码，以避免您在登录网站时重置密码或者\n\n"
                                   "重新注册。  \n\n"
                                   "        软件初始密码为：%1，您可以在进入软件\n\n"
                                   "后修改密码。\n")));
}

void LayoutTest::texts()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, text);

    QObject *object = find(window, control);
    QVERIFY2(object, "the control exists");
    QCOMPARE(TextOf(object), text);
}

void LayoutTest::fonts_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    // The font may be made smaller than the layout's, never larger.
    QTest::addColumn<bool>("mayShrink");
    // The style is a list of words that fonts() searches for. An empty text is a demand too: the
    // font must then be neither bold, italic nor underlined.
    QTest::addColumn<QString>("style");
    QTest::addColumn<QColor>("colour");

    const auto row = [](const char *window, const char *control, const char *family, int pixelSize,
                        const char *style, const QColor &colour, bool mayShrink = false,
                        const char *why = nullptr) {
        QByteArray name = QByteArray(window) + '/' + control;
        if (why)
            name += QByteArray(" (") + why + ')';
        // The family is read as UTF-8 because several font names are Chinese; the other texts in a
        // row are plain ASCII.
        QTest::newRow(name.constData())
            << QString::fromLatin1(window) << QString::fromLatin1(control)
            << QString::fromUtf8(family) << pixelSize << mayShrink << QString::fromLatin1(style)
            << colour;
    };
    // The signatures' script face and the about window's title face are the
    // implementer's choice: "" leaves the family out.

    row("main", "window", "MS Sans Serif", 11, "", NotFixed);
    row("main", "ListView1", "宋体", 16, "", NotFixed);

    row("entry", "window", "MS Sans Serif", 11, "", NotFixed);
    for (const char *label : {"Label1", "Label2", "Label3", "Label4", "Label5"})
        row("entry", label, "隶书", 20, "", Green);

    row("login", "window", "MS Sans Serif", 11, "", NotFixed);
    row("login", "Label1", "经典繁方篆", 37, "bold", Green);
    row("login", "Label2", "文鼎行楷碑体", 16, "bold underlined", Green);
    row("login", "Label4", "Adobe Caslon Pro", 21, "bold italic underlined", Purple, true,
        "shrinks to fit the host name");
    row("login", "LE_Password", "MS Sans Serif", 19, "", NotFixed);
    row("login", "LE_PasswordLabel", "文鼎行楷碑体", 16, "bold", Green);
    row("login", "Bt_OK", "隶书", 21, "", Green);
    // With no family and a size of 0, the row still holds the label to bold italic and to its
    // colour.
    row("login", "Label3", "", 0, "bold italic", Purple);

    row("help", "window", "MS Sans Serif", 11, "", NotFixed);
    row("help", "Label1", "隶书", 21, "", NotFixed);
    row("help", "Label2", "MS Sans Serif", 11, "", NotFixed);
    row("help", "Label3", "MS Sans Serif", 13, "underlined", Green, true,
        "shrinks to fit the host name");
    row("help", "Label4", "", 0, "bold italic", Green);

    row("password", "window", "MS Sans Serif", 11, "", NotFixed);
    for (const char *label : {"Label4", "Label5", "Label6", "LabeledEdit1Label",
                              "LabeledEdit2Label", "LabeledEdit3Label"})
        row("password", label, "宋体", 19, "bold", NotFixed);

    row("about", "window", "MS Sans Serif", 11, "", NotFixed);
    // The family is left open but the size is not: the title has to be set at 27 pixels.
    row("about", "Label1", "", 27, "", Green);
    row("about", "Label3", "宋体", 12, "", NotFixed);
    row("about", "Label2", "", 0, "bold italic", Green);
}

void LayoutTest::fonts()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, mayShrink);
    QFETCH(QString, style);
    QFETCH(QColor, colour);

    auto *w = qobject_cast<QWidget *>(find(window, control));
    QVERIFY2(w, "the control exists");
    // family() returns the name that was asked for, not the face that was found for it, so the
    // rows can name fonts that are not installed.
    const QFont font = w->font();
    int actualSize = font.pixelSize();
    // A smaller size is raised to the layout's so that it compares equal: 17 against 21 becomes
    // 21, while 24 stays and fails. pixelSize() is -1 for a font set in points; the test for > 0
    // keeps that from passing as a shrunken size.
    if (mayShrink && actualSize > 0 && actualSize <= pixelSize)
        actualSize = pixelSize;
    // The colour is read through the widget's own foreground role, since labels and buttons draw
    // their text with different palette entries.
    const QColor actualColour =
        colour.isValid() ? w->palette().color(w->foregroundRole()) : NotFixed;
    // Whatever the row leaves open is blanked here just as it is in the expected text below, so
    // the two descriptions contain the same parts.
    const QString actual =
        DescribeFont(family.isEmpty() ? QString() : font.family(), pixelSize > 0 ? actualSize : 0,
                     font.bold(), font.italic(), font.underline(), actualColour);
    const QString expected = DescribeFont(family, pixelSize, style.contains(QLatin1String("bold")),
                                          style.contains(QLatin1String("italic")),
                                          style.contains(QLatin1String("underlined")), colour);
    QCOMPARE(actual, expected);
}

void LayoutTest::states_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("state");

    const QString masked = QStringLiteral("shown, masked with *");
    TextRow("login", "Label2", QStringLiteral("hidden"));
    TextRow("login", "LE_Password", masked);
    TextRow("help", "CB_NotShow", QStringLiteral("shown, unchecked"));
    TextRow("password", "Edit4", masked);
    TextRow("password", "Edit5", masked);
    TextRow("password", "Edit6", masked);
    // The parts have to stand in the order StateOf() writes them: visibility, then disabled, then
    // checked.
    TextRow("password", "CheckBox1", QStringLiteral("shown, disabled, unchecked"));
    TextRow("password", "Panel2", QStringLiteral("hidden"));
    // The password shows in the clear only while the eye button in the edit
    // is down.
    TextRow("entry", "PasswordEdit", QStringLiteral("shown, masked with another character"),
            "hidden until the eye button shows it");
    // find() returns the button in the edit for this name, so the state is that of the eye button:
    // visible and not pressed down.
    TextRow("entry", "ShowPasswordAction", QStringLiteral("shown, unchecked"));
}

void LayoutTest::states()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, state);

    auto *w = qobject_cast<QWidget *>(find(window, control));
    QVERIFY2(w, "the control exists");
    QCOMPARE(StateOf(w), state);
}

void LayoutTest::focusOnOpening_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("focused");

    TextRow("main", "window", QStringLiteral("ListView1"));
    TextRow("entry", "window", QStringLiteral("WebsiteEdit"));
    TextRow("entry-edit", "window", QStringLiteral("WebsiteEdit"));
    TextRow("login", "window", QStringLiteral("LE_Password"));
    TextRow("help", "window", QStringLiteral("CB_NotShow"));
    TextRow("password", "window", QStringLiteral("Edit4"));
}

void LayoutTest::focusOnOpening()
{
    QFETCH(QString, window);
    QFETCH(QString, focused);

    QWidget *w = every_->windows.value(window);
    QVERIFY2(w, "the window is open");
    // focusWidget() remembers which child of this window has or would get the focus, even while
    // another window is active. With all the windows open together, asking for the real keyboard
    // focus could answer for one of them at most.
    QWidget *focus = w->focusWidget();
    QCOMPARE(focus ? focus->objectName() : QStringLiteral("<nothing>"), focused);
}

void LayoutTest::buddies_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("buddy");

    TextRow("entry", "Label1", QStringLiteral("WebsiteEdit"));
    TextRow("entry", "Label2", QStringLiteral("AddressEdit"));
    TextRow("entry", "Label3", QStringLiteral("UserEdit"));
    TextRow("entry", "Label4", QStringLiteral("PasswordEdit"));
    TextRow("entry", "Label5", QStringLiteral("RemarkEdit"));
    TextRow("login", "LE_PasswordLabel", QStringLiteral("LE_Password"));
    TextRow("password", "Label4", QStringLiteral("Edit4"));
    TextRow("password", "Label5", QStringLiteral("Edit5"));
    TextRow("password", "Label6", QStringLiteral("Edit6"));
    TextRow("password", "LabeledEdit1Label", QStringLiteral("LabeledEdit1"));
    TextRow("password", "LabeledEdit2Label", QStringLiteral("LabeledEdit2"));
    TextRow("password", "LabeledEdit3Label", QStringLiteral("LabeledEdit3"));
}

void LayoutTest::buddies()
{
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QString, buddy);

    auto *l = qobject_cast<QLabel *>(find(window, label));
    QVERIFY2(l, "the label exists");
    QCOMPARE(l->buddy() ? l->buddy()->objectName() : QStringLiteral("<none>"), buddy);
}

void LayoutTest::accessibleNames_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");

    const auto row = [](const char *window, const char *control, const QString &value) {
        TextRow(window, control, value);
    };
    // Windows are announced by their captions, buttons by theirs; edits by
    // their labels, without the spaces and the colon.
    row("main", "window", QStringLiteral("Zandrel密码箱V1.0"));
    row("main", "ListView1", QStringLiteral("网站列表"));
    row("main", "MainMenu1", QStringLiteral("菜单栏"));

    row("entry", "window", QStringLiteral("添加记录"));
    row("entry", "WebsiteEdit", QStringLiteral("网站"));
    row("entry", "AddressEdit", QStringLiteral("网址"));
    row("entry", "UserEdit", QStringLiteral("用户名"));
    row("entry", "PasswordEdit", QStringLiteral("密码"));
    row("entry", "RemarkEdit", QStringLiteral("备注"));
    // The eye button shows no caption of its own in the edit, so the name is what tells a screen
    // reader user its purpose.
    row("entry", "ShowPasswordAction", QStringLiteral("显示密码"));
    row("entry", "Button1", QStringLiteral("添加"));
    row("entry", "Button2", QStringLiteral("清空"));
    // The edit command renames the dialog and its button; the names follow.
    row("entry-edit", "window", QStringLiteral("编辑"));
    row("entry-edit", "Button1", QStringLiteral("修改"));

    row("login", "window", QStringLiteral("Zandrel密码箱V1.0"));
    row("login", "Image1", QStringLiteral("背景"));
    row("login", "Label1", QStringLiteral("Zandrel密码箱"));
    row("login", "LE_Password", QStringLiteral("请输入密码"));
    row("login", "Bt_OK", QStringLiteral("确定"));
    // The label shows the bare host name; the announced name puts 论坛 and a space before it.
    row("login", "Label4", QStringLiteral("论坛 ") + ForumHost());

    row("help", "window", QStringLiteral("帮助"));
    row("help", "Label1", QStringLiteral("欢迎使用Zandrel密码箱"));
    row("help", "CB_NotShow", QStringLiteral("不在提示"));
    row("help", "Bt_CloseHelp", QStringLiteral("关闭"));
    row("help", "Label3", QStringLiteral("论坛 ") + ForumHost());

    row("password", "window", QStringLiteral("修改密码"));
    // The label reads 原 密 码：, with spaces and a full-width colon; the edit is announced as 原密码.
    row("password", "Edit4", QStringLiteral("原密码"));
    row("password", "Edit5", QStringLiteral("新密码"));
    row("password", "Edit6", QStringLiteral("再次输入"));
    row("password", "CheckBox1", QStringLiteral("是否设置密保"));
    row("password", "Button1", QStringLiteral("确定"));
    row("password", "LabeledEdit1", QStringLiteral("密保问题"));
    row("password", "LabeledEdit2", QStringLiteral("密保答案"));
    row("password", "LabeledEdit3", QStringLiteral("密保邮箱"));
    row("password", "Button2", QStringLiteral("确定"));

    row("about", "window", QStringLiteral("关于"));
    row("about", "Label1", QStringLiteral("Zandrel密码箱V1.0"));
}

void LayoutTest::accessibleNames()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);

    QObject *object = find(window, control);
    QVERIFY2(object, "the control exists");
    // Qt keeps the interface in its own cache, so it must not be deleted here. Null means that Qt
    // has no accessible interface for the object.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
    QVERIFY2(accessible, "the control is known to screen readers");
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// Makes a main() with an application object, which widgets need, and runs the slots of the class.
// The moc file is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
