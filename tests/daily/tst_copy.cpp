// Copying an entry's user name or password without showing it, taking the
// password off the clipboard again, and opening the entry's address.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "ui/Globals.h"
#include "ui/SecretClipboard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

using fixture::Gbk;

namespace
{
// Schemes the program must refuse are listed too: a wrong attempt to open one is then recorded
// here and does not reach the real desktop.
const QStringList Schemes{"http", "https", "mailto", "file", "ftp", "javascript"};

// Stands for the desktop's browser and every other handler of addresses:
// records what the program asked to open.
class Desktop : public QObject
{
    Q_OBJECT
public:
    // Qt finds the slot by its name, "open", so renaming the slot means changing this string as
    // well.
    Desktop()
    {
        for (const QString &scheme : Schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // URL handlers belong to the process, not to this object; left registered, they would outlive
    // the test that made it.
    ~Desktop() override
    {
        for (const QString &scheme : Schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // Addresses in the order they were asked for; the tests compare the whole list, so a second
    // opening shows up too.
    QStringList opened;

public slots:
    // toEncoded gives percent-encoded ASCII, so reading it as Latin-1 loses nothing.
    void open(const QUrl &url) { opened << QString::fromLatin1(url.toEncoded()); }
};

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

// Empty both when the clipboard has no data and when the data carries no hint, so "not marked as a
// secret" is one comparison with an empty array.
QByteArray clipboardHint()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(QStringLiteral("x-kde-passwordManagerHint")) : QByteArray();
}

// Selects the row and gives the list the focus, as a click on it would.
void selectRow(TMainForm *form, int row)
{
    kit::SelectRows(form, {row});
    kit::ListOf(form)->setFocus();
    // Focus may arrive only once events are processed, hence the wait. A timeout just warns, and
    // the test goes on to its own checks.
    if (!QTest::qWaitFor([form] { return kit::ListOf(form)->hasFocus(); }))
        qWarning("the list did not take the focus");
}

void press(TMainForm *form, Qt::Key key)
{
    QTest::keyClick(kit::ListOf(form), key, Qt::ControlModifier);
}

QString tip(TMainForm *form)
{
    // Made with the first tip.
    const auto *label = form->findChild<QLabel *>(QStringLiteral("CopyTip"));
    // A tip not yet made and a hidden one both read as an empty string, so callers can test for
    // "no tip" without caring which it is.
    return label && label->isVisible() ? label->text() : QString();
}
} // namespace

// The clipboard and the clear delay outlive a single test, so init and cleanup reset them around
// each row; the rest of a test's state lives in its own Session.
class TestCopy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    // Without this, text copied by one row could satisfy the check of the next.
    void init() { QGuiApplication::clipboard()->clear(); }
    // The delay is static, and one test shortens or lengthens it. Qt Test runs cleanup after a
    // failed check too, so the ten seconds other tests expect in the tip come back either way.
    void cleanup() { TSecretClipboard::SetClearDelay(TSecretClipboard::DefaultClearDelay); }

    void contextMenuOffersTheCommands();
    void copiesTheSelectedEntrysText_data();
    void copiesTheSelectedEntrysText();
    void copyInAnEditCopiesItsText();
    void passwordTakenOffTheClipboard_data();
    void passwordTakenOffTheClipboard();
    void opensWebAddressesOnly_data();
    void opensWebAddressesOnly();
    void nothingSelected_data();
    void nothingSelected();
};

// The menu is flattened to strings: a separator becomes "----", and a shortcut follows its text
// after a tab. One comparison then covers order, wording and keys, so a command added to the menu
// must be added to this list.
void TestCopy::contextMenuOffersTheCommands()
{
    Session s;
    TMainForm *form = s.start();
    QStringList items;
    for (const QAction *a : kit::Find<QMenu>(form, "PopupMenu1")->actions()) {
        QString item = a->isSeparator() ? QStringLiteral("----") : a->text();
        // A shortcut the menu is told not to show is left out, so the list is what the user reads.
        if (!a->shortcut().isEmpty() && a->isShortcutVisibleInContextMenu())
            item += QLatin1Char('\t') + a->shortcut().toString(QKeySequence::PortableText);
        items << item;
    }
    QCOMPARE(items, (QStringList{"添加", "查找\tCtrl+F", "编辑", "删除", "----", "撤销\tCtrl+Z",
                                 "重做\tCtrl+Shift+Z", "复制用户名\tCtrl+B", "复制密码\tCtrl+C",
                                 "打开网址\tCtrl+U", "密码体检", "导入…", "导出…", "加密保存…",
                                 "取消加密保存…"}));
}

// Which command, on which row of the list as shown (after typing `find`
// into the find bar, if anything), what lands on the clipboard, whether it
// is marked as a secret, and the tip.
void TestCopy::copiesTheSelectedEntrysText_data()
{
    QTest::addColumn<QString>("command"); // a key with Ctrl, or an action's name
    QTest::addColumn<QString>("find");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QString>("tip");

    QTest::newRow("Ctrl+B, user name") << "B"
                                       << "" << 0 << "alice" << false << "用户名已复制";
    QTest::newRow("Ctrl+B, Chinese user name") << "B"
                                               << "" << 1 << "张三" << false << "用户名已复制";
    QTest::newRow("Ctrl+C, password") << "C"
                                      << "" << 1 << "secret1" << true << "密码已复制，10秒后清除";
    QTest::newRow("context menu 复制密码") << "CopyPasswordAction"
                                           << "" << 2 << "pw2" << true << "密码已复制，10秒后清除";
    QTest::newRow("context menu 复制用户名") << "CopyUserNameAction"
                                             << "" << 2 << "bob" << false << "用户名已复制";
    // Row 0 of the filtered list must give "secret1", the password of row 1 in the full list.
    // Using the shown row number directly as an entry number would copy the password of alice's
    // entry.
    QTest::newRow("Ctrl+C on a filtered list")
        << "C"
        << "yh" << 0 << "secret1" << true << "密码已复制，10秒后清除";
}

void TestCopy::copiesTheSelectedEntrysText()
{
    QFETCH(QString, command);
    QFETCH(QString, find);
    QFETCH(int, row);
    QFETCH(QString, copied);
    QFETCH(bool, secret);
    QFETCH(QString, tip);
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // The filter comes before the selection because the row is counted in the list as filtered.
    if (!find.isEmpty()) {
        kit::Trigger(form, "N8");
        kit::Type(kit::Find<QLineEdit>(form, "FindEdit"), find);
    }
    // This also takes the focus back from the find bar, where Ctrl+C would copy the bar's own
    // text.
    selectRow(form, row);

    // One letter stands for a key: Qt's codes for letter keys equal the capital's character code,
    // so "B" becomes Qt::Key_B. Longer strings are action names.
    if (command.size() == 1)
        press(form, Qt::Key(command.at(0).unicode()));
    else
        kit::Trigger(form, command.toLatin1().constData());

    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(clipboardText(), copied);
    // Clipboard managers that know this hint keep a copy marked "secret" out of their history.
    // User names must go without it.
    QCOMPARE(clipboardHint(), secret ? QByteArray("secret") : QByteArray());
    // The fetched column named tip hides the function, hence the scope operator.
    QCOMPARE(::tip(form), tip);
}

// An entry with a password is selected first, so that the window's Ctrl+C would have something to
// copy if it took the key from the edit.
void TestCopy::copyInAnEditCopiesItsText()
{
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    selectRow(form, 1);
    kit::Trigger(form, "N8");
    QLineEdit *edit = kit::Find<QLineEdit>(form, "FindEdit");
    kit::Type(edit, "bank");
    // A line edit copies only its selected text.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboardText(), QStringLiteral("bank"));
    // No tip shows that the password command did not run.
    QCOMPARE(tip(form), QString());
}

// When the password is taken off, and what the clipboard holds by then: the
// password as copied, the password taken over by a clipboard manager (which
// owns the clipboard from then on, with data of its own), or something else
// copied since, which then stays.
void TestCopy::passwordTakenOffTheClipboard_data()
{
    QTest::addColumn<bool>("atExit");
    QTest::addColumn<QString>("copiedSince");
    QTest::addColumn<QString>("left");

    // Two moments times three states of the clipboard give six rows.
    for (bool atExit : {false, true}) {
        const char *when = atExit ? "when the program ends" : "after the delay";
        QTest::addRow("%s", when) << atExit << ""
                                  << "";
        // The same text as the password, but set anew and without the hint. It must still be
        // removed, so neither ownership of the clipboard nor the hint can decide that; the text
        // has to.
        QTest::addRow("%s, a clipboard manager took it over", when) << atExit << "secret1"
                                                                    << "";
        QTest::addRow("%s, something else copied since", when) << atExit << "other text"
                                                               << "other text";
    }
}

void TestCopy::passwordTakenOffTheClipboard()
{
    QFETCH(bool, atExit);
    QFETCH(QString, copiedSince);
    QFETCH(QString, left);
    // Ten minutes keep the timer from firing before the program ends, so a cleared clipboard in
    // the exit rows is the work of the exit. 200 ms keep the other rows quick.
    TSecretClipboard::SetClearDelay(atExit ? std::chrono::minutes(10)
                                           : std::chrono::milliseconds(200));
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    selectRow(form, 1);
    press(form, Qt::Key_C);
    QCOMPARE(clipboardText(), QStringLiteral("secret1"));
    // The tip names the delay, in whole seconds.
    QCOMPARE(tip(form), atExit ? QStringLiteral("密码已复制，600秒后清除")
                               : QStringLiteral("密码已复制，1秒后清除"));
    // An empty string means nothing was copied since, and the program's own data stays in place.
    if (!copiedSince.isEmpty()) {
        auto *data = new QMimeData();
        data->setText(copiedSince);
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    }

    if (atExit) {
        s.finish();
        QVERIFY2(!s.form, "the program ended");
    } else {
        // The wait is on the timer, not the clipboard: where other text must stay, the clipboard
        // already holds the expected value, and the check would pass before the delay was over.
        QTRY_VERIFY2(!form->findChild<QTimer *>(QStringLiteral("ClearTimer"))->isActive(),
                     "the delay has passed");
    }
    QCOMPARE(clipboardText(), left);
    // The hint must be gone in each case, whether the clipboard was emptied or holds someone
    // else's text.
    QCOMPARE(clipboardHint(), QByteArray());
}

// The address as stored, what the browser is given, and the notice when
// nothing is opened.
void TestCopy::opensWebAddressesOnly_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("notices");

    // The two helpers fix the shape of a row: one address and no notice, or no address and one
    // notice.
    const auto opens = [](const char *name, const QByteArray &stored, const char *url) {
        QTest::newRow(name) << stored << QStringList{url} << QStringList{};
    };
    const auto refused = [](const char *name, const QByteArray &stored, const QString &notice) {
        QTest::newRow(name) << stored << QStringList{} << QStringList{notice};
    };
    opens("https", "https://bank.example.cn/login", "https://bank.example.cn/login");
    opens("http", "http://old.example.com", "http://old.example.com");
    // Scheme and host are lowered, as QUrl does when it parses an address.
    opens("scheme in capitals", "HTTPS://Mail.Example.com", "https://mail.example.com");
    opens("no scheme", "mail.example.com", "https://mail.example.com");
    // The text before the colon could be taken for a scheme named "example.com"; it must be read
    // as host and port, with https put in front.
    opens("no scheme, a port", "example.com:8080/login", "https://example.com:8080/login");
    opens("spaces around", "  forum.example.org  ", "https://forum.example.org");
    // The stored bytes are in the code page, but the address carries UTF-8: 帮 becomes E5 B8 AE and
    // 助 becomes E5 8A A9.
    opens("Chinese in the path", Gbk("example.cn/帮助"), "https://example.cn/%E5%B8%AE%E5%8A%A9");
    refused("mail address", "mailto:alice@example.com", TMainForm::NotWebAddressText);
    refused("local file", "file:///etc/passwd", TMainForm::NotWebAddressText);
    refused("script", "javascript:alert(1)", TMainForm::NotWebAddressText);
    refused("ftp", "ftp://files.example.com", TMainForm::NotWebAddressText);
    refused("empty", "", TMainForm::NoAddressText);
    refused("only spaces", "   ", TMainForm::NoAddressText);
    // There is a scheme but nothing after it, which is reported differently from an empty address.
    refused("no host", "https://", TMainForm::BadAddressText);
}

void TestCopy::opensWebAddressesOnly()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, notices);
    // Made before the session, so the handlers are in place when the program starts and are
    // removed after the session is destroyed.
    Desktop desktop;
    Session s;
    s.data.writeVault(fixture::Entry("site", stored, "me", "pw", ""));
    TMainForm *form = s.start();
    selectRow(form, 0);
    press(form, Qt::Key_U);
    // Both lists are compared in full: a refusal that opens the address anyway fails, and so does
    // an opening with a notice.
    QCOMPARE(desktop.opened, opened);
    QCOMPARE(s.boxes.texts(), notices);
    for (const ShownMessage &box : s.boxes.shown)
        QCOMPARE(box.title, QStringLiteral("提示"));
}

void TestCopy::nothingSelected_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+B") << int(Qt::Key_B);
    QTest::newRow("Ctrl+C") << int(Qt::Key_C);
    QTest::newRow("Ctrl+U") << int(Qt::Key_U);
}

void TestCopy::nothingSelected()
{
    QFETCH(int, key);
    Desktop desktop;
    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // Known text is set after the start, so both clearing and overwriting the clipboard would be
    // noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    press(form, Qt::Key(key));
    QCOMPARE(s.boxes.texts(), QStringList{TMainForm::NothingSelectedText});
    // The comparison above has returned unless exactly one box was shown, so index 0 exists.
    QCOMPARE(s.boxes.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(clipboardText(), QStringLiteral("before"));
    QCOMPARE(desktop.opened, QStringList{});
}

QTEST_MAIN(TestCopy)
#include "tst_copy.moc"
