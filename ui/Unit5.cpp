#include "Unit5.h"
#include "WindowFrame.h"

#include "Globals.h"
#include "TextField.h"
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

    connect(Button1, &QPushButton::clicked, this,
            GuardedSlot(this, &TChangePasswordForm::Button1Click));

    Edit4->setFocus();
}

void TChangePasswordForm::Button1Click()
{
    // The boxes are owned by no window: this one may be closed while one is up.
    const QPointer<TChangePasswordForm> self(this);
    const std::optional<QByteArray> old = cp936::Encode(Edit4->text());
    TConfigRecord changed = ConfigRecord;
    if (!old || !settings::PasswordMatches(ConfigRecord.MasterPassword.Text(), *old)) {
        ShowMessageBox(QStringLiteral("原密码错误！！！"), QStringLiteral("错误"),
                       MessageIcon::Error);
    } else if (Edit5->text() != Edit6->text()) {
        ShowMessageBox(QStringLiteral("两次输入不一致！！！"), QStringLiteral("错误"),
                       MessageIcon::Error);
    } else {
        changed.MasterPassword.Assign(ToStored(Edit5->text()));
    }
    // The main window may have been closed while a box was up: the program
    // is ending and its files are closed, so there is nothing to save to.
    if (MainForm.isNull())
        return;
    // A failed save leaves the dialog open, memory and file on the old
    // password, so that a retry is a first try.
    SaveConfigRecord(changed);
    if (self)
        close();
}
