#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The frame of the program's small windows: a dialog frame, or a tool-window
// frame with a small caption bar; either way a close button only.
enum class FrameKind { Dialog, Tool };

// Sets up a window fresh from its layout: fonts in the layout's pixel sizes,
// deleted when closed, the frame, a fixed client size (the laid-out size when
// none is given) and its place on screen (see PlaceOnScreen).
void SetUpFixedWindow(QWidget *window, FrameKind kind, QPoint place, QSize clientSize = {});

// Puts a top-level window at its layout's place. The layouts assume a large
// screen; on a small one (800 x 600, or a laptop at 125 %) a window there
// would hang off the edge. So when the window is first shown, with its frame
// included, it keeps the place if it lies whole inside the available area of
// its screen and is otherwise moved as little as makes it fit (see
// FitOnScreen). Its size is never changed.
void PlaceOnScreen(QWidget *window, QPoint place);

// Where the top-left corner of a window whose frame is `frameSize` goes when
// its layout puts it at `place` and it must lie inside `area`: `place` when
// it fits; otherwise moved the least distance that makes it fit. Along a side
// where the window is larger than the area, it starts at the area's start.
QPoint FitOnScreen(QPoint place, QSize frameSize, const QRect &area);
