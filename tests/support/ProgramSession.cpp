/*
 * Drives the program's windows for tests, in two ways. StartProgram and StartAndLogIn go through
 * the window gate and the login, and EndProgram waits for the windows to be gone; Session and
 * OpenEveryWindow build the main window directly, with no login. Both ways share the global form
 * pointers, so each start begins with ResetProgramState. The remaining helpers type, select,
 * trigger actions and read rows back for comparison.
 */
#include "ProgramSession.h"

#include "platform/Cp936.h"
#include "ui/WindowGate.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

namespace kit
{

bool StartProgram()
{
    ResetProgramState();
    TWindowGate::Start();
    if (!QTest::qWaitFor([] { return !HelpForm.isNull() || !LoginForm.isNull(); }))
        return false;
    // The entries are read behind the first window and handed over at the
    // login; done here, the read's boxes and rows are there at once, in the
    // order a start-up tells them.
    if (MainForm)
        MainForm->Entries()->FinishReading();
    return true;
}

bool StartProgramReadingBehind()
{
    ResetProgramState();
    TWindowGate::Start();
    return QTest::qWaitFor([] { return !HelpForm.isNull() || !LoginForm.isNull(); });
}

bool EndProgram()
{
    if (MainForm)
        MainForm->close();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->testAttribute(Qt::WA_DeleteOnClose))
            w->close();
    // Closing only schedules the deletion of a delete-on-close window; the wait runs the event
    // loop until the global pointers have gone null.
    return QTest::qWaitFor([] {
        return MainForm.isNull() && LoginForm.isNull() && HelpForm.isNull() && AboutForm.isNull() &&
               ChangePasswordForm.isNull();
    });
}

// ASCII characters go in as key clicks, and each unbroken run of other characters as one input
// method commit, since keyClick takes a single Latin-1 character. For "ab银行1" that is two keys,
// one commit of "银行", then one key.
void Type(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].unicode() < 0x80) {
            QTest::keyClick(widget, text[i].toLatin1());
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end].unicode() >= 0x80)
            ++end;
        QInputMethodEvent commit;
        commit.setCommitString(text.mid(i, end - i));
        QCoreApplication::sendEvent(widget, &commit);
        i = end;
    }
}

void TypePassword(const QString &password)
{
    auto *edit = Find<QLineEdit>(LoginForm, "LE_Password");
    Type(edit, password);
    QTest::keyClick(edit, Qt::Key_Return);
}

bool StartAndLogIn(const TempDataDir &data, const QByteArray &settings, const QString &password)
{
    data.writeConfig(settings);
    // A start that brings up the help window without a login counts as a failure here, as there is
    // nothing to type the password into.
    if (!StartProgram() || !LoginForm)
        return false;
    TypePassword(password);
    return QTest::qWaitFor([] { return MainForm && MainForm->isVisible() && !LoginForm; });
}

QStringList RowTexts(TMainForm *form, int row)
{
    QStringList texts;
    for (int c = 0; c < 5; ++c)
        texts << form->Entries()->Text(row, c);
    return texts;
}

QList<QStringList> AllRows(TMainForm *form)
{
    QList<QStringList> rows;
    for (int r = 0; r < form->Entries()->rowCount(); ++r)
        rows << RowTexts(form, r);
    return rows;
}

// Reads the vault bytes directly, without the program's own model, so that a test can compare the
// two. Each 165-byte record holds five fields, each a length byte followed by its text: the second
// has its length at 21 and its text from 22. An incomplete record at the end is left out, so 340
// bytes give two entries.
QList<QStringList> EntriesOf(const QByteArray &vault)
{
    static const int offsets[] = {0, 21, 72, 93, 114};
    QList<QStringList> entries;
    for (qsizetype at = 0; at + 165 <= vault.size(); at += 165) {
        QStringList texts;
        for (int offset : offsets) {
            // Through quint8, as a plain char may be signed and would turn a length above 127
            // negative.
            const int length = quint8(vault[at + offset]);
            texts << cp936::Decode(vault.mid(at + offset + 1, length));
        }
        entries << texts;
    }
    return entries;
}

void SelectRows(TMainForm *form, const QList<int> &rows)
{
    // The rows of the list as shown: every entry while nothing is being found.
    QTreeView *list = Find<QTreeView>(form, "ListView1");
    QItemSelectionModel *selection = list->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(list->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Moving the current index would normally change the selection too; NoUpdate keeps the rows
    // just selected.
    if (!rows.isEmpty())
        selection->setCurrentIndex(list->model()->index(rows.first(), 0),
                                   QItemSelectionModel::NoUpdate);
}

void Trigger(TMainForm *form, const char *actionName)
{
    Find<QAction>(form, actionName)->trigger();
}

// Needs a vault with at least one entry, because row 0 is selected before N6 is triggered.
QMap<QString, QPointer<QWidget>> OpenEveryWindow()
{
    QMap<QString, QPointer<QWidget>> windows;
    ResetProgramState();
    auto *main = new TMainForm();
    main->show();
    windows[QStringLiteral("main")] = main;
    Trigger(main, "N1");
    windows[QStringLiteral("entry")] = AddLockboxForm.data();
    SelectRows(main, {0});
    Trigger(main, "N6");
    // The same global is read again after N6, so each key keeps the window it pointed to at that
    // moment.
    windows[QStringLiteral("entry-edit")] = AddLockboxForm.data();
    Trigger(main, "N3");
    windows[QStringLiteral("password")] = ChangePasswordForm.data();
    Trigger(main, "N4");
    windows[QStringLiteral("about")] = AboutForm.data();
    HelpForm = new THelpForm();
    HelpForm->show();
    windows[QStringLiteral("help")] = HelpForm.data();
    LoginForm = new TLoginForm();
    LoginForm->show();
    windows[QStringLiteral("login")] = LoginForm.data();
    return windows;
}

// Returns an empty string on success, otherwise the reason. Message boxes recorded while the
// windows opened count as a reason too, which is why their texts are the final result.
QString EveryWindow::Open()
{
    if (!data.isValid())
        return QStringLiteral("no temporary data folder");
    data.writeConfig(fixture::Config(0, "pw"));
    data.writeVault(fixture::Entry("zandrel", "zandrel.org", "me", "secret", "note"));
    windows = OpenEveryWindow();
    for (auto it = windows.cbegin(); it != windows.cend(); ++it) {
        if (!it.value())
            return it.key() + QStringLiteral(" window did not open");
        if (!QTest::qWaitForWindowExposed(it.value()))
            return it.key() + QStringLiteral(" window did not show");
    }
    return boxes.texts().join(QLatin1Char('\n'));
}

QTreeView *ListOf(TMainForm *form)
{
    return Find<QTreeView>(form, "ListView1");
}

QLineEdit *FindEditOf(TMainForm *form)
{
    return Find<QLineEdit>(form, "FindEdit");
}

QString FindCountText(TMainForm *form)
{
    return Find<QLabel>(form, "FindCount")->text();
}

// Goes through the view's model, so it gives the rows now on display in their shown order, while
// AllRows asks the entries themselves.
QStringList ShownWebsites(TMainForm *form)
{
    QStringList sites;
    const QAbstractItemModel *shown = ListOf(form)->model();
    for (int r = 0; r < shown->rowCount(); ++r)
        sites << shown->index(r, 0).data().toString();
    return sites;
}

} // namespace kit

Session::~Session()
{
    finish();
}

TMainForm *Session::start()
{
    ResetProgramState();
    form = new TMainForm();
    form->show();
    form->activateWindow();
    // Not becoming active is only a warning, since a desktop may refuse activation; the test goes
    // on with the window it has.
    if (!QTest::qWaitForWindowActive(form))
        qWarning("main window did not become active");
    kit::Find<QTreeView>(form, "ListView1")->setFocus();
    return form;
}

void Session::finish()
{
    if (form)
        form->close();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    // Deferred deletions are otherwise left to the event loop; sending them here destroys the
    // closed windows before finish returns, so restart builds its new window after the old ones
    // are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TMainForm *Session::restart()
{
    finish();
    return start();
}

namespace sample
{
using fixture::Gbk;
// The sample with an empty last field.
QByteArray Entry0()
{
    return fixture::Entry("mail", "https://mail.example.com", "alice", "pw0", "");
}
// The sample with Chinese text: three fields pass through Gbk, the address and the password are
// plain ASCII.
QByteArray Entry1()
{
    return fixture::Entry(Gbk("银行"), "https://bank.example.cn", Gbk("张三"), "secret1",
                          Gbk("工资卡"));
}
QByteArray Entry2()
{
    return fixture::Entry("forum", "https://forum.example.org", "bob", "pw2", "note");
}
} // namespace sample
