/*
 * Sorts a stored address into usable or not, adding https where no scheme is found. The url is
 * filled in only after the empty and scheme tests pass, so callers must check `problem` first.
 */
#include "WebAddress.h"

#include <QRegularExpression>

namespace web
{

Address FromStored(const QString &stored)
{
    Address a;
    a.text = stored.trimmed();
    if (a.text.isEmpty()) {
        a.problem = Problem::Empty;
        return a;
    }
    // "name:" begins a scheme, unless what follows is a port number
    // ("example.com:8080/login").
    static const QRegularExpression schemed(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d+(?:[/?#]|$))"));
    const QRegularExpressionMatch scheme = schemed.match(a.text);
    if (!scheme.hasMatch()) {
        a.text.prepend(QStringLiteral("https://"));
    } else if (scheme.captured(1).compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 &&
               scheme.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        a.problem = Problem::NotWeb;
        return a;
    }
    a.url = QUrl(a.text, QUrl::TolerantMode);
    if (!a.url.isValid() || a.url.host().isEmpty())
        a.problem = Problem::Invalid;
    return a;
}

} // namespace web
