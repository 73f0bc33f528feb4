// The keyboard paths people know from the first version of the program: the
// menu key and the arrow keys in the entry list's context menu, and Tab
// through each window, pressed on the real windows.
#include "support/ProgramSession.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeView>

namespace
{
QTreeView *listView(TMainForm *form)
{
    return kit::Find<QTreeView>(form, "ListView1");
}

// The menu key on the list: the window system sends the focused widget a
// keyboard context menu event at its cursor rectangle.
QMenu *pressMenuKey(TMainForm *form)
{
    QTreeView *list = listView(form);
    const QPoint at = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
    QCoreApplication::sendEvent(list, &key);
    auto *menu = kit::Find<QMenu>(form, "PopupMenu1");
    return QTest::qWaitFor([&] { return menu->isVisible(); }) ? menu : nullptr;
}

QString nameOf(const QObject *o)
{
    return o ? o->objectName() : QStringLiteral("(none)");
}
} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void menuKeyThenDownsReachTheOriginalItems_data();
    void menuKeyThenDownsReachTheOriginalItems();
    void tabGoesThroughEachWindowInItsOrder_data();
    void tabGoesThroughEachWindowInItsOrder();
};

// Menu, n times ↓, Enter, with the second of three rows selected.
void TestKeyboard::menuKeyThenDownsReachTheOriginalItems_data()
{
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("ran");
    QTest::newRow("↓ Enter: 添加") << 1 << "N7"
                                   << "add";
    QTest::newRow("↓↓ Enter: 查找") << 2 << "N8"
                                    << "find";
    QTest::newRow("↓↓↓ Enter: 编辑") << 3 << "N9"
                                     << "edit";
    QTest::newRow("↓↓↓↓ Enter: 删除") << 4 << "N10"
                                      << "delete";
    // 撤销 and 重做 are greyed with nothing to undo: the arrow passes them.
    QTest::newRow("↓×5 Enter: below the separator, 复制用户名") << 5 << "CopyUserNameAction"
                                                                << "copy user name";
}

void TestKeyboard::menuKeyThenDownsReachTheOriginalItems()
{
    QFETCH(int, downs);
    QFETCH(QString, item);
    QFETCH(QString, ran);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    kit::SelectRows(form, {1});
    QTRY_VERIFY(listView(form)->hasFocus());

    QMenu *menu = pressMenuKey(form);
    QVERIFY2(menu, "the menu key opened the context menu");
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(nameOf(menu->activeAction()), item);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());

    QString what;
    if (AddLockboxForm && AddLockboxForm->isVisible())
        what = AddLockboxForm->windowTitle() == QStringLiteral("编辑") ? "edit" : "add";
    else if (const auto *find = form->findChild<QLineEdit *>(QStringLiteral("FindEdit"));
             find && find->isVisible())
        what = "find";
    else if (s.data.readVault() == sample::Entry0() + sample::Entry2())
        what = "delete";
    else if (QGuiApplication::clipboard()->text() == QStringLiteral("张三"))
        what = "copy user name";
    QCOMPARE(what, ran);
    if (ran == QLatin1String("edit"))
        QCOMPARE(kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->text(),
                 QStringLiteral("银行"));
    if (ran != QLatin1String("delete"))
        QCOMPARE(s.data.readVault(), sample::Vault());
}

// The controls Tab reaches, from the one focused when the window opens,
// until Tab comes back to it.
void TestKeyboard::tabGoesThroughEachWindowInItsOrder_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("login") << "login" << QStringList{"LE_Password", "Bt_OK"};
    QTest::newRow("help") << "help" << QStringList{"CB_NotShow", "Bt_CloseHelp"};
    // The check box is disabled and Panel2 hidden: Tab passes them by.
    QTest::newRow("change password")
        << "password" << QStringList{"Edit4", "Edit5", "Edit6", "Button1"};
    const QStringList entry{"WebsiteEdit", "AddressEdit", "UserEdit", "PasswordEdit",
                            "RemarkEdit",  "Button1",     "Button2"};
    QTest::newRow("entry, add") << "entry" << entry;
    QTest::newRow("entry, edit") << "entry-edit" << entry;
    QTest::newRow("main") << "main" << QStringList{"ListView1"};
}

void TestKeyboard::tabGoesThroughEachWindowInItsOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    kit::EveryWindow every;
    const QString failed = every.Open();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QWidget *w = every.windows.value(window);
    QVERIFY(w);
    w->activateWindow();
    w->raise();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(nameOf(QApplication::focusWidget()), order.constFirst());

    QStringList reached{nameOf(QApplication::focusWidget())};
    for (int i = 0; i < order.size() + 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString now = nameOf(QApplication::focusWidget());
        if (now == order.constFirst())
            break;
        reached << now;
    }
    QCOMPARE(reached, order);
    kit::EndProgram();
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
