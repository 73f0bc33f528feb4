#include "Unit5.h"

#include "WindowFrame.h"
#include "notebook/PasswordChoice.h"

#include "Globals.h"
#include "TextField.h"
#include "Unit3.h"
#include "WaitCursor.h"
#include "platform/Cp936.h"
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
    // Nothing is written from a list that may not be changed: its notice
    // says why.
    if (MainForm && MainForm->Entries()->ReadOnly()) {
        ShowMessageBox(MainForm->Entries()->ReadOnlyNotice(), QStringLiteral("警告"),
                       MessageIcon::Warning);
        return;
    }
    const std::optional<QByteArray> old = cp936::Encode(Edit4->text());
    // A sealed notebook keeps no password in config.ini: the old one is
    // checked by deriving its key again, and the new one seals the entries
    // anew under a new salt.
    TLockboxList *sealedEntries =
        MainForm && MainForm->Entries()->IsSealed() ? MainForm->Entries() : nullptr;
    if (sealedEntries) {
        const TWaitCursor busy;
        if (!old || !sealedEntries->SealedPasswordMatches(*old)) {
            busy.Restore();
            ShowMessageBox(QStringLiteral("原密码错误！！！"), QStringLiteral("错误"),
                           MessageIcon::Error);
        } else if (Edit5->text() != Edit6->text()) {
            busy.Restore();
            ShowMessageBox(QStringLiteral("两次输入不一致！！！"), QStringLiteral("错误"),
                           MessageIcon::Error);
        } else if (const QString refusal = notebook::SealingRefusal(ToStored(Edit5->text()));
                   !refusal.isEmpty()) {
            busy.Restore();
            ShowMessageBox(refusal, QStringLiteral("错误"), MessageIcon::Error);
        } else if (const QString weak = notebook::WeakPasswordWarning(Edit5->text());
                   !weak.isEmpty() &&
                   (busy.Restore(), !AskQuestion(weak, QStringLiteral("警告")))) {
            // Kept as it was: the user chose another try.
        } else if (MainForm && MainForm->Entries() == sealedEntries) {
            sealedEntries->ResealUnder(ToStored(Edit5->text()));
        }
    } else if (RefreshConfigRecord();
               !old || !settings::PasswordMatches(ConfigRecord.MasterPassword.Text(), *old)) {
        ShowMessageBox(QStringLiteral("原密码错误！！！"), QStringLiteral("错误"),
                       MessageIcon::Error);
    } else if (Edit5->text() != Edit6->text()) {
        ShowMessageBox(QStringLiteral("两次输入不一致！！！"), QStringLiteral("错误"),
                       MessageIcon::Error);
    } else if (Edit5->text().isEmpty() &&
               !AskQuestion(EmptyPasswordQuestion, QStringLiteral("警告"))) {
        // Kept as it was.
    } else if (self) {
        TConfigRecord changed = ConfigRecord;
        changed.MasterPassword.Assign(ToStored(Edit5->text()));
        // A failed save leaves the dialog open, memory and file on the old
        // password, so that a retry is a first try.
        SaveConfigRecord(changed);
    }
    if (self)
        close();
}
