#pragma once
#include <QString>

// The program speaks Chinese where the locale's language is Chinese
// (LC_ALL, then LC_MESSAGES, then LANG, as the C library reads them), and
// English elsewhere; --help shows both.
namespace cli
{

bool Chinese();
// The text in the language of the locale; both given as UTF-8.
QString Tr(const char *zh, const char *en);

} // namespace cli
