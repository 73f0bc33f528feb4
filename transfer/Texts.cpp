/*
 * Chooses the Chinese or English wording of messages and escapes control characters for display.
 * The choice is made anew at each Tr call, so SpeakChinese affects only texts made after it.
 */
#include "Texts.h"

namespace transfer
{

namespace
{
// Once set it stays set for the rest of the run.
bool alwaysChinese = false;
} // namespace

void SpeakChinese()
{
    alwaysChinese = true;
}

bool Chinese()
{
    if (alwaysChinese)
        return true;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        // The first non-empty variable decides alone: LC_ALL=C with LANG=zh_CN.UTF-8 gives
        // English.
        if (!value.isEmpty())
            return value.startsWith("zh");
    }
    return false;
}

QString Tr(const char *zh, const char *en)
{
    return QString::fromUtf8(Chinese() ? zh : en);
}

QString Visible(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n')
            shown += QLatin1String("\\n");
        else if (u == '\r')
            shown += QLatin1String("\\r");
        else if (u == '\t')
            shown += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7F)
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u >= 0x80 && u < 0xA0)
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace transfer
