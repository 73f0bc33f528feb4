#pragma once

// Qt's own texts (the message box's button, the edits' context menus) in
// Simplified Chinese, whatever the user's locale: the whole interface is
// Chinese. Returns whether the translation was found and installed; without
// it those few texts stay in English.
bool InstallChineseQtTexts();
