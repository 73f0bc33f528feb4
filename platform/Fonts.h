#pragma once
#include <QString>

#include <thread>

class QWidget;

// The layouts name Windows font faces. They are mapped to free fonts from
// Debian's packages so that the names can stay as the layouts give them.
namespace fonts
{

// The running-script face of the layouts (the login window's signature).
inline const QString RunningScript = QStringLiteral("华文行楷");

// Registers the substitutions; call once after the application object exists.
void InstallSubstitutions();

// Starts the font system (fontconfig reading its configuration and caches,
// a few milliseconds) on a thread of its own, so that it runs while the
// window system starts: the first window needs both. Join the thread before
// anything lays out text; a font system started twice at once would do the
// work twice.
std::jthread StartFontSystem();

// The layouts measure fonts in pixels at 96 dots per inch, but Designer files
// keep point sizes. Turns every explicitly set point size in the window's
// widget tree into the pixel size it stood for (12 pt -> 16 px), so that the
// text is the same size whatever the screen's resolution.
void UseLayoutPixelSizes(QWidget *window);

} // namespace fonts
