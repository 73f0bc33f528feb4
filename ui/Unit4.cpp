#include "Unit4.h"
#include "WindowFrame.h"

#include "lockbox_config.h"

TAboutForm::TAboutForm(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    SetUpFixedWindow(this, FrameKind::Dialog, {297, 152});

    Label3->setText(Label3->text().arg(QLatin1String(LOCKBOX_INITIAL_PASSWORD)));

    // The face that stands in for the title's may run wider than the one the
    // layout was made with: the title then grows to both sides of its place.
    const int grow = Label1->sizeHint().width() - Label1->width();
    if (grow > 0)
        Label1->setGeometry(Label1->geometry().adjusted(-(grow + 1) / 2, 0, grow / 2, 0));
}
