/*
 * Opens addresses through Qt's desktop services, parsing strictly without repairing mistakes.
 */
#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

bool OpenWebAddress(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}
