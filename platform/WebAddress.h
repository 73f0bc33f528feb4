#pragma once
#include <QString>
#include <QUrl>

// A stored address as a web address: what the browser is given, and what an
// export to a browser writes. Only http and https are web addresses; one
// without a scheme is taken as https.
namespace web
{

enum class Problem {
    None,
    // Nothing but spaces.
    Empty,
    // Another scheme: a file, a program or a script is never opened.
    NotWeb,
    // No host, or not a URL at all.
    Invalid,
};

struct Address {
    Problem problem = Problem::None;
    // The stored text, trimmed, with "https://" put before it when it had no
    // scheme.
    QString text;
    QUrl url;
};

Address FromStored(const QString &stored);

} // namespace web
