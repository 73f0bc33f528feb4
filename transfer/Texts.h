#pragma once
#include <QString>

// lockbox-cli speaks Chinese where the locale's language is Chinese
// (LC_ALL, then LC_MESSAGES, then LANG, as the C library reads them), and
// English elsewhere; --help shows both. The window speaks Chinese always.
namespace transfer
{

bool Chinese();
// From now on Chinese whatever the locale: the window's texts are Chinese.
void SpeakChinese();
// The text in the language of the locale; both given as UTF-8.
QString Tr(const char *zh, const char *en);

// Stored or imported text made safe to print on a terminal: control
// characters (C0, DEL, C1), which could move the cursor, retitle the window
// or hide what follows, are shown as escapes: \n, \r, \t, \x1b, \u009b.
// Everything else, a backslash included, is shown as it is.
QString Visible(const QString &text);

} // namespace transfer
