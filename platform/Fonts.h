#pragma once
#include <QString>

class QWidget;

// The layouts name Windows font faces. They are mapped to free fonts from
// Debian's packages so that the names can stay as the layouts give them.
namespace fonts
{

// The running-script face of the layouts (the login window's signature).
inline const QString RunningScript = QStringLiteral("华文行楷");

// Registers the substitutions; call once after the application object exists.
void InstallSubstitutions();

// The layouts measure fonts in pixels at 96 dots per inch, but Designer files
// keep point sizes. Turns every explicitly set point size in the window's
// widget tree into the pixel size it stood for (12 pt -> 16 px), so that the
// text is the same size whatever the screen's resolution.
void UseLayoutPixelSizes(QWidget *window);

} // namespace fonts
