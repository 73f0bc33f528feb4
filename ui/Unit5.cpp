#include "Unit5.h"

#include "WindowFrame.h"

#include "Globals.h"
#include "TextField.h"
#include "Unit3.h"
#include "WindowGate.h"
#include "platform/Guard.h"
#include "platform/MessageBox.h"

#include <QPointer>

TChangePasswordForm::TChangePasswordForm(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    SetUpFixedWindow(this, FrameKind::Tool, {317, 134});

    // The new password must fit the settings record whole: what would not
    // fit, or could not be stored at all, is refused with a hint as it is
    // typed rather than cut away unseen.
    InstallByteLimit(Edit5, int(decltype(TConfigRecord::MasterPassword)::Capacity));
    InstallByteLimit(Edit6, int(decltype(TConfigRecord::MasterPassword)::Capacity));
    for (QLineEdit *edit : {Edit4, Edit5, Edit6})
        KeepInputMethodOff(edit);

    connect(Button1, &QPushButton::clicked, this,
            GuardedSlot(this, &TChangePasswordForm::Button1Click));

    Edit4->setFocus();
}

void TChangePasswordForm::Button1Click()
{
    // The boxes are owned by no window: while one is up the user may press
    // "确定" again here or in another of these dialogs, and save, or close
    // this dialog or the program. A refusal therefore writes nothing, and the
    // record saved is the one in memory at the moment of saving.
    const QPointer<TChangePasswordForm> self(this);
    const QPointer<TMainForm> form(MainForm);
    notebook::Session *session = form ? form->Session() : nullptr;
    if (!session)
        return;
    const bool sealed = session->IsSealed();
    // The notebook says whether the change may go on: a notebook that may
    // not be changed ends the command here, the dialog open; a refusal is
    // told, and the dialog closes.
    const QByteArray typed = ToStored(Edit5->text());
    const notebook::Outcome check =
        session->CheckPasswordChange(Edit4->text(), Edit5->text(), Edit6->text(), typed);
    if (TWindowGate::Tell(check) &&
        (check.question.isEmpty() || AskQuestion(check.question, QStringLiteral("警告")))) {
        // Made as long as the notebook checked is still open (the boxes may
        // outlive it), and for a password in the clear as long as this
        // dialog is there too. A failed change leaves the dialog open, memory
        // and file on the old password, so that a retry is a first try.
        if (form && form->Session() == session && (sealed || self))
            TWindowGate::Tell(session->ChangePassword(self ? ToStored(Edit5->text()) : typed));
    }
    if (self)
        close();
}
