/*
 * Shows message, question and choice boxes, keeping the caller in a nested event loop until the
 * box is destroyed. Plain messages go through present(), which tries the innermost deferral's
 * list, then the installed presenter, then a real QMessageBox. Questions and choices skip that
 * list, because their callers need an answer before going on. The presenter is kept as a raw
 * pointer, so it must stay alive until it is replaced.
 */
#include "MessageBox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace
{
MessagePresenter *g_presenter = nullptr;
// The boxes held back by the innermost DeferredMessageBoxes alive.
QList<ShownMessage> *g_held = nullptr;

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Shows `box`, owned by no window, and returns once it has closed (it
// deletes itself then). The handler waits for the answer while the other
// windows go on working, so it runs its own loop rather than exec(), which
// would make the box modal. `loop` carries the caller's connections to the
// box's answer.
void showAndWait(QMessageBox *box, QEventLoop &loop)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Waits for destruction, not just closing: by then the box has sent its answer signals, so the
    // caller's locals are set.
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->show();
    box->raise();
    box->activateWindow();
    loop.exec();
}

void present(const ShownMessage &m)
{
    // Tested before the presenter, so a held box reaches the presenter only when it is replayed.
    if (g_held) {
        g_held->append(m);
        return;
    }
    if (g_presenter) {
        g_presenter->Present(m);
        return;
    }
    auto *box = new QMessageBox(toQt(m.icon), m.title, m.text, QMessageBox::Ok);
    box->setWindowModality(m.applicationModal ? Qt::ApplicationModal : Qt::NonModal);
    QEventLoop loop;
    showAndWait(box, loop);
}
} // namespace

bool AskQuestion(const QString &text, const QString &title)
{
    const ShownMessage m{text, title, MessageIcon::Warning, false};
    if (g_presenter)
        return g_presenter->Ask(m);
    auto *box =
        new QMessageBox(QMessageBox::Question, m.title, m.text, QMessageBox::Yes | QMessageBox::No);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
    bool yes = false;
    QEventLoop loop;
    // Any result other than Yes, closing included, leaves the answer false.
    QObject::connect(box, &QMessageBox::finished, &loop,
                     [&](int result) { yes = result == QMessageBox::Yes; });
    showAndWait(box, loop);
    return yes;
}

int AskChoice(const QString &text, const QString &title, MessageIcon icon,
              const QStringList &buttons)
{
    const ShownMessage m{text, title, icon, false};
    if (g_presenter)
        return g_presenter->Choose(m, buttons);
    // A choice without an icon gets the information icon here, while present() shows none for the
    // same value.
    auto *box = new QMessageBox(icon == MessageIcon::None ? QMessageBox::Information : toQt(icon),
                                m.title, m.text, QMessageBox::NoButton);
    box->setWindowModality(Qt::NonModal);
    QList<QPushButton *> pushed;
    for (const QString &b : buttons)
        pushed << box->addButton(b, QMessageBox::AcceptRole);
    if (!pushed.isEmpty()) {
        box->setDefaultButton(pushed.last());
        box->setEscapeButton(pushed.last());
    }
    // Stays -1 when the box goes away without a button click; otherwise it becomes the button's
    // position in `buttons`.
    int chosen = -1;
    QEventLoop loop;
    QObject::connect(box, &QMessageBox::buttonClicked, &loop, [&](QAbstractButton *b) {
        chosen = int(pushed.indexOf(qobject_cast<QPushButton *>(b)));
    });
    showAndWait(box, loop);
    return chosen;
}

// Deferrals nest like a stack: outer_ remembers the list in force before, so they must be
// destroyed in reverse order of creation.
DeferredMessageBoxes::DeferredMessageBoxes(QObject *context) : context_(context), outer_(g_held)
{
    g_held = &held_;
}

DeferredMessageBoxes::~DeferredMessageBoxes()
{
    // Restored first, so that g_held never points at the dying list. If an outer deferral is still
    // alive when the queued call runs, present() adds these boxes to its list instead of showing
    // them.
    g_held = outer_;
    if (held_.isEmpty() || !context_)
        return;
    QMetaObject::invokeMethod(
        context_,
        [context = context_, held = held_] {
            // Copies: the call that holds them may go with its context while
            // a box is up.
            const QPointer<QObject> alive = context;
            const QList<ShownMessage> boxes = held;
            for (const ShownMessage &m : boxes) {
                // Tested before every box, since the previous one ran an event loop in which the
                // context could be destroyed.
                if (!alive)
                    return;
                present(m);
            }
        },
        Qt::QueuedConnection);
}

void SetMessagePresenter(MessagePresenter *presenter)
{
    g_presenter = presenter;
}

void ShowMessageBox(const QString &text, const QString &title, MessageIcon icon)
{
    present({text, title, icon, false});
}

void ShowErrorBox(const QString &text)
{
    present({text, ProgramTitle(), MessageIcon::Error, true});
}

QString ProgramTitleFrom(const QString &programPath)
{
    // "/opt/NOTE.bin.x" gives "NOTE", then "Note"; a name starting with a dot gives an empty
    // title.
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ProgramTitle()
{
    return ProgramTitleFrom(QCoreApplication::applicationFilePath());
}
