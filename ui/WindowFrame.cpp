#include "WindowFrame.h"

#include "platform/Fonts.h"

#include <QWidget>

void SetUpFixedWindow(QWidget *window, FrameKind kind, QPoint place, QSize clientSize)
{
    fonts::UseLayoutPixelSizes(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags((kind == FrameKind::Tool ? Qt::Tool : Qt::Dialog) |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    window->setFixedSize(clientSize.isValid() ? clientSize : window->size());
    window->move(place);
}
