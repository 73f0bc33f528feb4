#include "WindowFrame.h"

#include "platform/Fonts.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace
{

int fitAlong(int start, int extent, int areaStart, int areaExtent)
{
    if (extent >= areaExtent)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaExtent - extent);
}

// The frame the window manager will draw around `window`. It is known for
// certain only once the window is on screen; before that, the frame of
// another window of the program that is, or else a generous guess.
QMargins expectedFrame(QWidget *window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return {};
    if (const QWindow *handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    QMargins seen;
    for (const QWindow *other : QGuiApplication::topLevelWindows()) {
        if (other->isVisible() && !other->frameMargins().isNull()) {
            const QMargins m = other->frameMargins();
            seen = QMargins(std::max(seen.left(), m.left()), std::max(seen.top(), m.top()),
                            std::max(seen.right(), m.right()), std::max(seen.bottom(), m.bottom()));
        }
    }
    if (!seen.isNull())
        return seen;
    // A caption bar and thin borders, on the large side of what window
    // managers draw: a guess too small would leave the frame's edge off the
    // screen, one too large only moves a window that nearly fits.
    return {5, 40, 5, 5};
}

// Moves the window into its screen's available area as it is shown, when
// its frame can be known best, and only that once: after that the user
// places it.
class FitWhenShown : public QObject
{
public:
    FitWhenShown(QWidget *window, QPoint place) : QObject(window), place_(place)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto *window = static_cast<QWidget *>(watched);
            QScreen *screen = QGuiApplication::screenAt(place_);
            if (!screen)
                screen = window->screen();
            if (screen) {
                const QSize frame = window->size().grownBy(expectedFrame(window));
                window->move(FitOnScreen(place_, frame, screen->availableGeometry()));
            }
            window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPoint place_;
};

} // namespace

QPoint FitOnScreen(QPoint place, QSize frameSize, const QRect &area)
{
    return {fitAlong(place.x(), frameSize.width(), area.x(), area.width()),
            fitAlong(place.y(), frameSize.height(), area.y(), area.height())};
}

void PlaceOnScreen(QWidget *window, QPoint place)
{
    window->move(place);
    new FitWhenShown(window, place);
}

void SetUpFixedWindow(QWidget *window, FrameKind kind, QPoint place, QSize clientSize)
{
    fonts::UseLayoutPixelSizes(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags((kind == FrameKind::Tool ? Qt::Tool : Qt::Dialog) |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    window->setFixedSize(clientSize.isValid() ? clientSize : window->size());
    PlaceOnScreen(window, place);
}
