#pragma once
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

// The system's standard message box: a text, a title, an icon and one OK
// button, owned by no window.
enum class MessageIcon { None, Warning, Error };

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
    // The error box disables every other window while it is up; the other
    // boxes leave them usable.
    bool applicationModal = false;
};

// Seam for tests: a presenter sees each box and "presses OK" by returning.
class MessagePresenter
{
public:
    virtual ~MessagePresenter() = default;
    virtual void Present(const ShownMessage &message) = 0;
    // A question: "presses" 是 (true) or 否 (false).
    virtual bool Ask(const ShownMessage &message)
    {
        Present(message);
        return false;
    }
    // A choice among `buttons`: the index of the one "pressed", or -1 for
    // the box closed.
    virtual int Choose(const ShownMessage &message, const QStringList &buttons)
    {
        Q_UNUSED(buttons);
        Present(message);
        return -1;
    }
};

// Holds back the boxes shown while it lives and shows them, in order, once
// control is back in the event loop, unless `context` is gone by then. For a
// handler that toolkit code calls and goes on with after it returns (a view
// committing its in-place editor): a box there would wait for OK under that
// code's feet, while the user could close the very window it works on.
class DeferredMessageBoxes
{
public:
    explicit DeferredMessageBoxes(QObject *context);
    ~DeferredMessageBoxes();
    DeferredMessageBoxes(const DeferredMessageBoxes &) = delete;
    DeferredMessageBoxes &operator=(const DeferredMessageBoxes &) = delete;

private:
    QPointer<QObject> context_;
    QList<ShownMessage> held_;
    QList<ShownMessage> *outer_;
};

// nullptr restores the real boxes.
void SetMessagePresenter(MessagePresenter *presenter);

// Returns when the user has pressed OK; other windows stay usable meanwhile.
void ShowMessageBox(const QString &text, const QString &title, MessageIcon icon);
// A question with 是 and 否, owned by no window as the box above; true for
// 是. Closing the box answers 否.
bool AskQuestion(const QString &text, const QString &title);
// A choice among `buttons`, left to right, owned by no window as the boxes
// above: the index of the button pressed, or -1 when the box was closed.
// The last button is the one Esc and Enter press until another is chosen.
int AskChoice(const QString &text, const QString &title, MessageIcon icon,
              const QStringList &buttons);
// The error box of a failure that escaped a handler: program title, stop
// icon, modal to the whole program.
void ShowErrorBox(const QString &text);

// The program file's name without its folder and without everything from
// its first "." on, every character after the first in lower case.
QString ProgramTitle();
QString ProgramTitleFrom(const QString &programPath);
