#include "Unit1.h"
#include "WindowFrame.h"

#include "Globals.h"
#include "TextField.h"
#include "WidgetEvents.h"
#include "lockbox_config.h"
#include "platform/Guard.h"
#include "platform/Jpeg.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <future>
#include <system_error>

void ShowForumLink(QLabel *link, int room)
{
    const QString host = QUrl(QStringLiteral(LOCKBOX_FORUM_ADDRESS)).host();
    link->setText(host);
    // The address is a build setting, and may be longer than the place the
    // layout gives its label: it then takes the largest pixel size that
    // fits, down to the smallest readable one. Every size measured loads a
    // font, which holds up the login window's first showing. Advances grow
    // in step with the size, so the width at the layout's size gives the
    // size that fits; it is measured once more, and only a font whose
    // hinting widened it is tried a size smaller.
    constexpr int smallestReadable = 9;
    QFont font = link->font();
    // A host name of plain ASCII needs no glyph of another font: saying so
    // spares the font system its search for fallback fonts (a sort of every
    // installed font) for the link's family. Any Latin face has them all.
    const bool plainAscii = std::all_of(host.cbegin(), host.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    if (plainAscii)
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
    const int largest = font.pixelSize();
    if (QFontMetrics(font).horizontalAdvance(host) > room && largest > smallestReadable) {
        const qreal width = QFontMetricsF(font).horizontalAdvance(host);
        int size = std::clamp(int(largest * room / width), smallestReadable, largest - 1);
        const auto fits = [&] {
            font.setPixelSize(size);
            return QFontMetrics(font).horizontalAdvance(host) <= room;
        };
        while (!fits() && size > smallestReadable)
            --size;
    }
    link->setFont(font);
    link->adjustSize();
}

TLoginForm::TLoginForm(QWidget *parent) : QWidget(parent)
{
    // The picture is decoded on a thread of its own while the controls are
    // made: making them starts the font system, the longest step before the
    // window can show. Without a thread it is decoded after them.
    const auto decode = [] { return DecodeJpegFile(QStringLiteral(":/lockbox/background.jpg")); };
    std::future<QImage> decoding;
    try {
        decoding = std::async(std::launch::async, decode);
    } catch (const std::system_error &) {
    }
    setupUi(this);
    // The window's own font ("MS Sans Serif", 8 pt), which no control shows:
    // each sets its own. It is set once the controls are made, not by the
    // form before them, so that the password edit is not laid out in it
    // first: every font a control is laid out in is a font the font system
    // loads before the window can show.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("MS Sans Serif")});
    windowFont.setPointSize(8);
    setFont(windowFont);
    KeepInputMethodOff(LE_Password);

    // The window takes the size of its picture. Without a picture the
    // background stays plain and the window keeps its laid-out size.
    QImage picture = decoding.valid() ? decoding.get() : decode();
    if (!picture.isNull()) {
        const QSize size = picture.size();
        // Handed over whole: in the window system's format it is not copied.
        Image1->setPixmap(QPixmap::fromImage(std::move(picture)));
        Image1->resize(size);
    }
    SetUpFixedWindow(this, FrameKind::Dialog, {334, 244}, Image1->size());

    // Up to the signature in the corner.
    ShowForumLink(Label4, Label3->x() - Label4->x());
    Label4->setAccessibleName(Label4->accessibleName().arg(Label4->text()));

    const TWidgetEvents *forgot = TWidgetEvents::Of(Label2);
    connect(forgot, &TWidgetEvents::hovered, this, GuardedSlot(this, &TLoginForm::Label2MouseMove));
    connect(forgot, &TWidgetEvents::left, this, GuardedSlot(this, &TLoginForm::Label2MouseLeave));
    const TWidgetEvents *link = TWidgetEvents::Of(Label4);
    connect(link, &TWidgetEvents::hovered, this, GuardedSlot(this, &TLoginForm::Label4MouseMove));
    connect(link, &TWidgetEvents::left, this, GuardedSlot(this, &TLoginForm::Label4MouseLeave));
    connect(link, &TWidgetEvents::clicked, this, GuardedSlot(this, &TLoginForm::Label4Click));
    connect(TWidgetEvents::Of(Bt_OK), &TWidgetEvents::hovered, this,
            GuardedSlot(this, &TLoginForm::Bt_OKMouseMove));
    connect(TWidgetEvents::Of(LE_Password), &TWidgetEvents::keyPressed, this,
            GuardedSlot(this, &TLoginForm::LE_PasswordKeyDown));
    connect(Bt_OK, &QPushButton::clicked, this, GuardedSlot(this, &TLoginForm::Bt_OKClick));

    LE_Password->setFocus();
}

void TLoginForm::Authentication()
{
    QString typed = LE_Password->text();
    emit passwordTyped(typed);
    // Zeroed where this is the last copy: a refused password is gone from
    // the field by now; one being checked is held by the check.
    mem::Wipe(typed);
}

void TLoginForm::SetChecking(bool checking)
{
    // The window stays responsive while the key is derived; the password
    // cannot be typed again until the answer is there.
    LE_Password->setReadOnly(checking);
    Bt_OK->setEnabled(!checking);
    if (checking)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TLoginForm::PasswordRefused(const QString &refused)
{
    // The boxes are owned by no window: another try may have been typed
    // while one was up, and that is the user's next try.
    if (LE_Password->text() == refused)
        ClearSecretEdit(LE_Password);
    LE_Password->setFocus();
}

void TLoginForm::Bt_OKClick()
{
    Authentication();
}

void TLoginForm::Bt_OKMouseMove()
{
    Bt_OK->setCursor(Qt::PointingHandCursor);
}

void TLoginForm::LE_PasswordKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Authentication();
}

void TLoginForm::Label2MouseMove()
{
    SetLabelColor(Label2, 0x800080);
    Label2->setCursor(Qt::PointingHandCursor);
}

void TLoginForm::Label2MouseLeave()
{
    SetLabelColor(Label2, 0x008000);
    Label2->unsetCursor();
}

void TLoginForm::Label4Click()
{
    OpenWebAddress(QStringLiteral(LOCKBOX_FORUM_ADDRESS));
}

void TLoginForm::Label4MouseMove()
{
    SetLabelColor(Label4, 0x0000FF);
    Label4->setCursor(Qt::PointingHandCursor);
}

void TLoginForm::Label4MouseLeave()
{
    SetLabelColor(Label4, 0x800080);
    Label4->unsetCursor();
}

void TLoginForm::FormClose()
{
    emit closed();
}

void TLoginForm::closeEvent(QCloseEvent *event)
{
    // Whatever password is in the field, right or wrong, goes with the
    // window.
    ClearSecretEdit(LE_Password);
    Guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}
