#include "Unit2.h"
#include "WindowFrame.h"

#include "Globals.h"
#include "Unit1.h"
#include "WidgetEvents.h"
#include "lockbox_config.h"
#include "platform/Guard.h"
#include "platform/Shell.h"

#include <QCloseEvent>

THelpForm::THelpForm(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    SetUpFixedWindow(this, FrameKind::Dialog, {359, 214});

    Label2->setText(Label2->text().arg(QLatin1String(LOCKBOX_INITIAL_PASSWORD)));
    // Up to the signature in the corner.
    ShowForumLink(Label3, Label4->x() - Label3->x());
    Label3->setAccessibleName(Label3->accessibleName().arg(Label3->text()));
    const TWidgetEvents *link = TWidgetEvents::Of(Label3);
    connect(link, &TWidgetEvents::hovered, this, GuardedSlot(this, &THelpForm::Label3MouseMove));
    connect(link, &TWidgetEvents::left, this, GuardedSlot(this, &THelpForm::Label3MouseLeave));
    connect(link, &TWidgetEvents::clicked, this, GuardedSlot(this, &THelpForm::Label3Click));

    connect(CB_NotShow, &QCheckBox::clicked, this, GuardedSlot(this, &THelpForm::CB_NotShowClick));
    connect(Bt_CloseHelp, &QPushButton::clicked, this,
            GuardedSlot(this, &THelpForm::Bt_CloseHelpClick));

    CB_NotShow->setFocus();
}

void THelpForm::CB_NotShowClick()
{
    // Unchecking again does not bring the help back: a 0 once saved stays.
    if (!CB_NotShow->isChecked())
        return;
    emit helpNotWanted();
}

void THelpForm::OpenLogin()
{
    loginOpened_ = true;
    emit done();
}

void THelpForm::Bt_CloseHelpClick()
{
    OpenLogin();
    close();
}

void THelpForm::Label3Click()
{
    OpenWebAddress(QStringLiteral(LOCKBOX_FORUM_ADDRESS));
}

void THelpForm::Label3MouseMove()
{
    SetLabelColor(Label3, 0xFF0000);
    Label3->setCursor(Qt::PointingHandCursor);
}

void THelpForm::Label3MouseLeave()
{
    SetLabelColor(Label3, 0x008000);
    Label3->unsetCursor();
}

void THelpForm::FormClose()
{
    // Closed by its title bar instead of "关闭": the notebook goes on to the
    // login all the same, unless the program is ending.
    if (!loginOpened_)
        emit closedByFrame();
}

void THelpForm::closeEvent(QCloseEvent *event)
{
    Guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}
