// Which edits an input method may type into: every one but the passwords.
// Asked the way Qt asks before it hands the focused edit to fcitx5 or ibus
// (an input method query for ImEnabled), so that an edit answering no here
// never sees a Chinese input method on a desktop. The typing itself, through
// the real input methods, is tested end to end (tests/e2e/ime_e2e.py).
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "ui/SealForm.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QTreeView>

#include <memory>

namespace
{
bool TakesInputMethod(QWidget *edit)
{
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(edit, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// What an input method sends when the chosen candidate is committed.
void Commit(QWidget *edit, const QString &text)
{
    QInputMethodEvent preedit(QStringLiteral("zhifubao"), {});
    QCoreApplication::sendEvent(edit, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(edit, &commit);
}
} // namespace

class InputMethodTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void passwordsOnly_data();
    void passwordsOnly();
    void shownPasswordStaysOff();
    void passwordAfterReadOnlyStaysOff();
    void sealPasswordIsOff();
    void renameEditorTakesChinese();

private:
    QLineEdit *edit(const QString &window, const char *name) const;

    std::unique_ptr<kit::EveryWindow> every_;
};

void InputMethodTest::initTestCase()
{
    fonts::InstallSubstitutions();
    every_ = std::make_unique<kit::EveryWindow>();
    const QString failed = every_->Open();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The find bar is made on the first find.
    kit::Trigger(qobject_cast<TMainForm *>(every_->windows.value(QStringLiteral("main"))), "N8");
}

void InputMethodTest::cleanupTestCase()
{
    QVERIFY2(kit::EndProgram(), "every window closes");
    every_.reset();
}

QLineEdit *InputMethodTest::edit(const QString &window, const char *name) const
{
    QWidget *w = every_->windows.value(window);
    return w ? w->findChild<QLineEdit *>(QLatin1String(name)) : nullptr;
}

// Rows: a window and one of its edits. Every edit of every window is in the
// table: one left out fails the row "every edit listed".
void InputMethodTest::passwordsOnly_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("takes");

    const struct {
        const char *window;
        const char *name;
        bool takes;
    } rows[] = {
        {"entry", "WebsiteEdit", true},
        {"entry", "AddressEdit", true},
        {"entry", "UserEdit", true},
        {"entry", "RemarkEdit", true},
        {"entry", "PasswordEdit", false},
        {"entry-edit", "WebsiteEdit", true},
        {"entry-edit", "AddressEdit", true},
        {"entry-edit", "UserEdit", true},
        {"entry-edit", "RemarkEdit", true},
        {"entry-edit", "PasswordEdit", false},
        {"main", "FindEdit", true},
        {"login", "LE_Password", false},
        {"password", "Edit4", false},
        {"password", "Edit5", false},
        {"password", "Edit6", false},
        // The security question and its answer, kept from the layout and
        // never shown: typed, they would be Chinese.
        {"password", "LabeledEdit1", true},
        {"password", "LabeledEdit2", true},
        {"password", "LabeledEdit3", true},
    };
    QStringList listed;
    for (const auto &row : rows) {
        QTest::addRow("%s %s", row.window, row.name)
            << QString::fromLatin1(row.window) << QString::fromLatin1(row.name) << row.takes;
        listed << QStringLiteral("%1 %2").arg(QLatin1String(row.window), QLatin1String(row.name));
    }
    QStringList unlisted;
    for (auto it = every_->windows.cbegin(); it != every_->windows.cend(); ++it)
        if (it.value())
            for (const QLineEdit *e : it.value()->findChildren<QLineEdit *>())
                if (!listed.contains(it.key() + QLatin1Char(' ') + e->objectName()))
                    unlisted << it.key() + QLatin1Char(' ') + e->objectName();
    // The row checks the list of edits no row names.
    QTest::addRow("every edit listed") << unlisted.join(QLatin1Char(',')) << QString() << true;
}

void InputMethodTest::passwordsOnly()
{
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(bool, takes);
    if (name.isEmpty())
        QVERIFY2(window.isEmpty(), qPrintable(QStringLiteral("no row for ") + window));
    else {
        QLineEdit *e = edit(window, name.toLatin1().constData());
        QVERIFY2(e, "the edit exists");
        QVERIFY2(TakesInputMethod(e) == takes,
                 takes ? "the edit turns the input method away" : "a password edit takes it");
        if (!takes)
            QVERIFY2(e->echoMode() == QLineEdit::Password, "a password edit shows dots");
    }
}

void InputMethodTest::shownPasswordStaysOff()
{
    QLineEdit *password = edit(QStringLiteral("entry"), "PasswordEdit");
    auto *show = every_->windows.value(QStringLiteral("entry"))
                     ->findChild<QAction *>(QStringLiteral("ShowPasswordAction"));
    QVERIFY(password && show);
    show->setChecked(true);
    QVERIFY2(password->echoMode() == QLineEdit::Normal, "the eye shows the password");
    QVERIFY2(!TakesInputMethod(password), "shown, the password takes the input method");
    show->setChecked(false);
    QVERIFY2(password->echoMode() == QLineEdit::Password, "the eye hides it again");
    QVERIFY2(!TakesInputMethod(password), "hidden again, the password takes the input method");
}

void InputMethodTest::passwordAfterReadOnlyStaysOff()
{
    // The login window makes its edit read-only while the password is
    // checked; Qt turns the input method back on when that ends.
    QLineEdit *password = edit(QStringLiteral("login"), "LE_Password");
    QVERIFY(password);
    password->setReadOnly(true);
    password->setReadOnly(false);
    QVERIFY2(!TakesInputMethod(password), "after the check the password takes the input method");
}

void InputMethodTest::sealPasswordIsOff()
{
    TSealForm form(TSealForm::Mode::Seal);
    auto *password = form.findChild<QLineEdit *>(QStringLiteral("PasswordEdit"));
    QVERIFY(password);
    QVERIFY2(!TakesInputMethod(password), "the sealing password takes the input method");
}

void InputMethodTest::renameEditorTakesChinese()
{
    auto *main = qobject_cast<TMainForm *>(every_->windows.value(QStringLiteral("main")));
    QVERIFY(main);
    QTreeView *list = kit::ListOf(main);
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    list->edit(list->currentIndex());
    auto *editor = list->viewport()->findChild<QLineEdit *>();
    QVERIFY2(editor && editor->isVisible(), "the rename editor opens");
    QVERIFY2(TakesInputMethod(editor), "the rename editor turns the input method away");
    editor->selectAll();
    Commit(editor, QStringLiteral("支付宝"));
    QCOMPARE(editor->text(), QStringLiteral("支付宝"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(kit::RowTexts(main, 0).value(0), QStringLiteral("支付宝"));
    QCOMPARE(kit::EntriesOf(every_->data.readVault()).value(0).value(0), QStringLiteral("支付宝"));
}

QTEST_MAIN(InputMethodTest)
#include "tst_inputmethod.moc"
