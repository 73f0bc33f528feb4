/*
 * Picks Chinese or English by reading the locale variables on each call; the first non-empty one
 * decides, even against later ones.
 */
#include "Texts.h"

namespace cli
{

bool Chinese()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value.startsWith("zh");
    }
    return false;
}

QString Tr(const char *zh, const char *en)
{
    return QString::fromUtf8(Chinese() ? zh : en);
}

} // namespace cli
