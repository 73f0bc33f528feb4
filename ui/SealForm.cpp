/*
 * Builds a small window that shows a warning and asks for a password, then hands that password to
 * WindowGate to seal or unseal. The mode given at construction picks the title, the warning and
 * the gate call. The button and the Enter key both lead to OKButtonClick, which closes the window
 * on success and otherwise leaves it open for another try.
 */
#include "SealForm.h"

#include "TextField.h"
#include "WindowFrame.h"
#include "WindowGate.h"
#include "platform/Cp936.h"
#include "platform/Guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

const QString TSealForm::SealWarningText = QStringLiteral(
    "加密保存后，记录只以加密的形式保存在磁盘上（LockboxF.sealed），"
    "只有主密码能打开。\n"
    "没有主密码，谁也打不开这些记录，本程序也不能！！！忘记主密码，记录就再也找不回来了！！！\n"
    "Windows 版的Zandrel密码箱不能打开加密保存的密码箱。\n\n"
    "请再输入一次主密码：");

const QString TSealForm::UnsealWarningText = QStringLiteral(
    "取消加密保存后，记录和主密码又会以明文保存在磁盘上（LockboxF.qxe 和 config.ini），"
    "能读取这些文件的人和程序都能看到所有密码！！！\n\n"
    "请再输入一次主密码：");

// For a client of 380 x 200 this gives x = 225 + 227 / 2 = 338 and y = 148 + 230 / 2 = 263. A
// client larger than the area gets a negative offset and sticks out evenly on both sides.
QPoint TSealForm::Place(QSize clientSize)
{
    // Over the middle of the main window's place (its client area lies at
    // 225, 148 and is 607 x 430), as the layout's other windows lie over it.
    return {225 + (607 - clientSize.width()) / 2, 148 + (430 - clientSize.height()) / 2};
}

TSealForm::TSealForm(Mode mode, QWidget *parent) : QWidget(parent), mode_(mode)
{
    setObjectName(QStringLiteral("SealForm"));
    setWindowTitle(mode == Mode::Seal ? QStringLiteral("加密保存")
                                      : QStringLiteral("取消加密保存"));

    Warning = new QLabel(mode == Mode::Seal ? SealWarningText : UnsealWarningText, this);
    Warning->setObjectName(QStringLiteral("Warning"));
    Warning->setWordWrap(true);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // Has to follow setEchoMode, which sets the edit's input method attribute anew.
    KeepInputMethodOff(PasswordEdit);
    PasswordEdit->setAccessibleName(QStringLiteral("主密码"));
    OKButton = new QPushButton(QStringLiteral("确定"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("取消"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Warning);
    layout->addWidget(PasswordEdit);
    layout->addLayout(buttons);

    // The warning wraps: the window is as tall as its lines need at its
    // width, in whatever font and scale, so that none is cut off.
    ensurePolished();
    // Width is a lower bound: a layout that needs more widens the window, and the height is then
    // worked out for that width.
    const int width = std::max(Width, layout->minimumSize().width());
    const QSize size(width, std::max(heightForWidth(width), layout->minimumSize().height()));
    SetUpFixedWindow(this, FrameKind::Dialog, Place(size), size);

    connect(OKButton, &QPushButton::clicked, this, GuardedSlot(this, &TSealForm::OKButtonClick));
    // A default button answers Enter only inside a QDialog; this is a plain QWidget, so the edit
    // needs its own connection.
    connect(PasswordEdit, &QLineEdit::returnPressed, this,
            GuardedSlot(this, &TSealForm::OKButtonClick));
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
    PasswordEdit->setFocus();
}

void TSealForm::OKButtonClick()
{
    // Turns null if the form is deleted during the gate's call; no member may be touched then.
    const QPointer<TSealForm> self(this);
    const QString typed = PasswordEdit->text();
    // A text that code page 936 cannot hold is no master password.
    const QByteArray password = cp936::Encode(typed).value_or(QByteArray("\xff", 1));
    const bool done = WindowGate && (mode_ == Mode::Seal ? WindowGate->Seal(password)
                                                         : WindowGate->Unseal(password));
    if (!self)
        return;
    // After a refusal only the text that was tried is cleared; anything typed during the call
    // stays.
    if (done)
        close();
    else if (PasswordEdit->text() == typed)
        PasswordEdit->clear();
}
