#include "Fonts.h"

#include <QFont>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <system_error>

namespace fonts
{

void InstallSubstitutions()
{
    const QString ming = QStringLiteral("AR PL UMing CN");
    const QString kai = QStringLiteral("AR PL UKai CN");
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString serif = QStringLiteral("DejaVu Serif");
    // Each face also falls back to the other Chinese face, so a character
    // missing from one still shows.
    QFont::insertSubstitutions(QStringLiteral("宋体"), {ming, kai});
    QFont::insertSubstitutions(QStringLiteral("隶书"), {kai, ming});
    QFont::insertSubstitutions(QStringLiteral("经典繁方篆"), {kai, ming});
    QFont::insertSubstitutions(QStringLiteral("文鼎行楷碑体"), {kai, ming});
    QFont::insertSubstitutions(RunningScript, {kai, ming});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), {sans, ming});
    QFont::insertSubstitutions(QStringLiteral("Adobe Caslon Pro"), {serif, ming});
}

std::jthread StartFontSystem()
{
    try {
        return std::jthread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: Qt starts it when it first needs a font, as it would.
        return {};
    }
}

void UseLayoutPixelSizes(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *w : widgets) {
        // Only fonts the layout set on this widget; inherited ones follow
        // their parent.
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont f = w->font();
        if (f.pointSizeF() <= 0)
            continue;
        f.setPixelSize(int(std::lround(f.pointSizeF() * 96.0 / 72.0)));
        w->setFont(f);
    }
}

} // namespace fonts
