#include "WindowGate.h"

#include "Globals.h"
#include "NotebookLock.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "notebook/Session.h"
#include "platform/Guard.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"

#include <QScopeGuard>
#include <QTimer>

#include <exception>

QPointer<TWindowGate> WindowGate;

TWindowGate::TWindowGate(QObject *parent) : QObject(parent)
{
    WindowGate = this;
    lock_ = new TNotebookLock(this);
    connect(lock_, &TNotebookLock::windowsHidden, this, &TWindowGate::openLogin);
}

TWindowGate::~TWindowGate() = default;

notebook::Session *TWindowGate::session() const
{
    return form_ ? form_->Session() : nullptr;
}

bool TWindowGate::IsChecking() const
{
    return session() && session()->Checking();
}

TWindowGate *TWindowGate::Start()
{
    auto *gate = new TWindowGate();
    auto *form = new TMainForm(nullptr, TMainForm::EntriesRead::BehindLogin);
    gate->form_ = form;
    form->SetNotebookLock(gate->lock_);
    // The entries are wiped after the windows have let go of what they show
    // of them (the password check, an edit under way, the selection), as
    // at the lock of the legacy form: a check left after the wipe would
    // filter zeroed rows and drop them.
    connect(gate->lock_, &TNotebookLock::locking, gate, &TWindowGate::locking);
    // The gate ends with its main window: the program's end.
    connect(form, &QObject::destroyed, gate, &QObject::deleteLater);
    connect(form, &TMainForm::gateDue, gate, &TWindowGate::gate);
    // Sealed again under another password on another computer: the lock
    // asks for it, and the login reads the file anew.
    connect(form->Entries(), &TLockboxList::passwordChangedOnDisk, gate->lock_,
            &TNotebookLock::Lock, Qt::QueuedConnection);
    // Conflict copies a sync tool left while the notebook was closed are
    // offered once it is open.
    connect(gate, &TWindowGate::opened, form, [form = QPointer<TMainForm>(form)] {
        form->RememberCopiesAtOpen();
        QTimer::singleShot(0, form, [form] {
            if (form)
                Guarded([&] { form->OfferConflictCopies(); });
        });
    });
    form->StartGate();
    return gate;
}

void TWindowGate::gate()
{
    // Settings that could not be read leave the notebook locked: the login
    // then accepts no password.
    notebook::Session *s = session();
    if (s && s->SettingsRead() && s->Settings().ShowHelp == 1) {
        auto *help = new THelpForm();
        HelpForm = help;
        connect(help, &THelpForm::done, this, &TWindowGate::helpDone);
        connect(help, &THelpForm::closedByFrame, this, &TWindowGate::helpClosed);
        connect(help, &THelpForm::helpNotWanted, this, [this] {
            if (notebook::Session *s = session())
                Guarded([s] { s->StopShowingHelp(); });
        });
        help->show();
        afterFirstPaint(help);
        return;
    }
    openLogin();
    afterFirstPaint(LoginForm);
    if (s && !s->SettingsRead() && LoginForm)
        ShowMessageBox(s->SettingsUnreadableText(), QStringLiteral("警告"), MessageIcon::Warning);
}

namespace
{
// Runs `then` from the event loop once `window` has been painted the first
// time; never when the window goes first.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, std::function<void()> then)
        : QObject(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(then_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> then_;
};
} // namespace

void TWindowGate::afterFirstPaint(QWidget *window)
{
    // The entries are needed only after the login: read on a worker thread
    // once the first window is on the screen, so that reading them does not
    // hold it up. So is the windows' icon, which the first window gets then.
    if (window)
        new AfterFirstPaint(window, [] {
            ShowProgramIcon();
            if (MainForm)
                MainForm->Entries()->StartReading();
        });
}

void TWindowGate::helpDone()
{
    openLogin();
}

void TWindowGate::helpClosed()
{
    // Without a login the hidden main window would leave the program running
    // with no window at all.
    if (MainForm && !MainForm->isVisible())
        openLogin();
}

void TWindowGate::openLogin()
{
    auto *login = new TLoginForm();
    LoginForm = login;
    const QPointer<TLoginForm> from(login);
    connect(login, &TLoginForm::passwordTyped, this, [this, from](const QString &typed) {
        if (from)
            passwordTyped(from, typed);
    });
    connect(login, &TLoginForm::closed, this, &TWindowGate::loginClosed);
    login->show();
}

void TWindowGate::loginClosed()
{
    // Closed before a successful login: the program ends, and with it every
    // window, those the lock hid too.
    if (MainForm && !MainForm->isVisible())
        MainForm->close();
}

void TWindowGate::refuse(const QPointer<TLoginForm> &login, const QString &typed,
                         const QString &why)
{
    // The box is owned by no window: the login window may be closed, or
    // given another try, while it is up.
    ShowMessageBox(why, QStringLiteral("警告"), MessageIcon::Warning);
    if (login)
        login->PasswordRefused(typed);
}

void TWindowGate::passwordTyped(TLoginForm *login, const QString &typed)
{
    notebook::Session *s = session();
    if (!s || s->Checking())
        return;
    const QPointer<TLoginForm> from(login);
    // The check holds a copy of the text until it is answered: the last one
    // once the login window has let go of it, wiped then.
    auto held = std::make_shared<QString>(typed);
    s->LogIn(typed, [this, from, held](const notebook::Opening &opening) {
        Guarded([&] { answered(from, *held, opening); });
    });
    // The key of a sealed notebook takes a second or so to derive, on a
    // thread of its own: the login window stays responsive meanwhile, and
    // closing it ends the program at once. A notebook in the clear was
    // answered already, and its boxes may have outlived the session.
    s = session();
    if (s && s->Checking() && from)
        from->SetChecking(true);
}

void TWindowGate::answered(const QPointer<TLoginForm> &login, QString &typed,
                           const notebook::Opening &opening)
{
    // The login window's own copy goes with its field, cleared or closed
    // below; this one is wiped once it is the last.
    const auto forget = qScopeGuard([&] { mem::Wipe(typed); });
    if (login)
        login->SetChecking(false);
    if (opening.status == notebook::Opening::Status::Error) {
        if (login)
            login->PasswordRefused(typed);
        std::rethrow_exception(opening.error);
    }
    if (!opening.Opened()) {
        const notebook::Session *s = session();
        refuse(login, typed, s ? s->RefusalText(opening) : QString());
        return;
    }
    // The main window first: a login window closed over no window of the
    // program ends it.
    passwordRight();
    if (login)
        login->close();
    // The windows may have gone meanwhile, the session with them.
    const notebook::Session *s = session();
    if (!s)
        return;
    for (const notebook::Message &message : s->AfterOpening(opening))
        ShowMessageBox(message.text, QStringLiteral("警告"), MessageIcon::Warning);
}

bool TWindowGate::Tell(const notebook::Outcome &outcome)
{
    using Tone = notebook::Message::Tone;
    for (const notebook::Message &message : outcome.messages) {
        switch (message.tone) {
        case Tone::Notice:
            ShowMessageBox(message.text, QStringLiteral("提示"), MessageIcon::None);
            break;
        case Tone::Warning:
            ShowMessageBox(message.text, QStringLiteral("警告"), MessageIcon::Warning);
            break;
        case Tone::Error:
            ShowMessageBox(message.text, QStringLiteral("错误"), MessageIcon::Error);
            break;
        case Tone::Failure:
            ShowErrorBox(message.text);
            break;
        }
    }
    if (outcome.result == notebook::Outcome::Result::Failed)
        throw CommandEnded();
    return outcome.Done();
}

bool TWindowGate::Seal(const QByteArray &password)
{
    notebook::Session *s = session();
    if (!s)
        return false;
    if (s->IsSealed())
        return true;
    const notebook::Outcome check = s->CheckSeal(password);
    if (!Tell(check))
        return false;
    if (!check.question.isEmpty() && !AskQuestion(check.question, QStringLiteral("警告")))
        return false;
    s = session();
    return s && Tell(s->Seal(password));
}

bool TWindowGate::Unseal(const QByteArray &password)
{
    notebook::Session *s = session();
    if (!s)
        return false;
    if (!s->IsSealed())
        return true;
    return Tell(s->Unseal(password));
}

void TWindowGate::passwordRight()
{
    lock_->Unlock();
    if (MainForm)
        MainForm->Entries()->FinishReading();
    if (MainForm && !MainForm->isVisible())
        MainForm->show();
    emit opened();
}

void TWindowGate::locking()
{
    // Locked means gone from memory: a sealed notebook's entries and key are
    // zeroed now, and read again at the next login.
    if (notebook::Session *s = session())
        s->Lock();
}
