/*
 * Runs the main window for a test and drives it from outside. A Session resets the globals the
 * window starts from, opens it, and on finish closes it with whatever else is visible, so a
 * restart or the next test begins without old windows. The free functions work on the window that
 * start returned. RowTexts gives the list in memory and EntriesOf the vault file in the same
 * five-text shape, so a test can compare the two directly.
 */
#include "MainWindowKit.h"

#include "platform/Cp936.h"
#include "ui/Globals.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

Session::Session() = default;

Session::~Session()
{
    finish();
}

TMainForm *Session::start()
{
    // Globals outlive a window: values left by an earlier run are reset before the new form is
    // constructed.
    ConfigRecordSound = false;
    CurrentIndex = 0;
    form = new TMainForm();
    form->show();
    form->activateWindow();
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
    // A deletion put off by close is delivered here, since the event loop may not run again before
    // the next window starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A window that start-up left half done must not leave a file open for
    // the next test.
    for (RecordFile *file : {&ConfigFile, &LockboxFile})
        if (file->IsOpen())
            file->Close();
}

TMainForm *Session::restart()
{
    finish();
    return start();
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

QList<QStringList> EntriesOf(const QByteArray &vault)
{
    // Where the length byte of each text lies; the text follows it. The gaps give the room: 72 -
    // 21 = 51 is one length byte and 50 of text.
    static const int offsets[] = {0, 21, 72, 93, 114};
    QList<QStringList> entries;
    // 400 bytes give two entries, at 0 and 165; the 70 left over are skipped.
    for (qsizetype at = 0; at + 165 <= vault.size(); at += 165) {
        QStringList texts;
        for (int offset : offsets) {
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
    QTreeView *list = kit::Find<QTreeView>(form, "ListView1");
    QItemSelectionModel *selection = list->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(list->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current row and leaves the selection alone. Rows {2, 1} make row 2
    // current.
    if (!rows.isEmpty())
        selection->setCurrentIndex(list->model()->index(rows.first(), 0),
                                   QItemSelectionModel::NoUpdate);
}

void TypeInto(QLineEdit *edit, const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    // One character outside ASCII, as in "密码123", sends the whole text as a single commit.
    if (ascii) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(edit, &commit);
}

void Trigger(TMainForm *form, const char *actionName)
{
    auto *action = form->findChild<QAction *>(QLatin1String(actionName));
    if (!action)
        qFatal("no action %s", actionName);
    action->trigger();
}

namespace sample
{
using fixture::Gbk;
QByteArray Entry0()
{
    return fixture::Entry("mail", "https://mail.example.com", "alice", "pw0", "");
}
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
