#include "WidgetEvents.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

TWidgetEvents *TWidgetEvents::Of(QWidget *widget)
{
    auto *events = new TWidgetEvents(widget);
    widget->installEventFilter(events);
    return events;
}

bool TWidgetEvents::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        emit hovered();
        break;
    case QEvent::Leave:
        emit left();
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const auto *widget = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton &&
            widget->rect().contains(mouse->position().toPoint()))
            emit clicked();
        break;
    }
    case QEvent::KeyPress: {
        // A handler may close and delete the window, and this watcher with
        // it, before the signal returns: then the key has been dealt with,
        // and nothing of either may be touched on the way out.
        const QPointer<TWidgetEvents> self(this);
        emit keyPressed(static_cast<QKeyEvent *>(event)->key());
        if (!self)
            return true;
        break;
    }
    default:
        break;
    }
    return false;
}

void SetLabelColor(QLabel *label, QRgb rgb)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(rgb));
    label->setPalette(palette);
}
