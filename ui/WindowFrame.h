#pragma once
#include <QPoint>
#include <QSize>

class QWidget;

// The frame of the program's small windows: a dialog frame, or a tool-window
// frame with a small caption bar; either way a close button only.
enum class FrameKind { Dialog, Tool };

// Sets up a window fresh from its layout: fonts in the layout's pixel sizes,
// deleted when closed, the frame, a fixed client size (the laid-out size when
// none is given) and its place on screen.
void SetUpFixedWindow(QWidget *window, FrameKind kind, QPoint place, QSize clientSize = {});
