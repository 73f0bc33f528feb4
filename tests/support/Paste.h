#pragma once
// Pasting into an edit the ways a user pastes: the clipboard holds the text,
// and the edit is told by its keys or its context menu.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

namespace kit
{

enum class PasteWay { CtrlV, ShiftInsert, ContextMenu };

inline const char *PasteWayName(PasteWay way)
{
    switch (way) {
    case PasteWay::CtrlV:
        return "Ctrl+V";
    case PasteWay::ShiftInsert:
        return "Shift+Insert";
    case PasteWay::ContextMenu:
        return "context menu";
    }
    return "?";
}

// False when the way is not there (no 粘贴 in the context menu).
inline bool Paste(QLineEdit *edit, const QString &text, PasteWay way)
{
    QApplication::clipboard()->setText(text);
    switch (way) {
    case PasteWay::CtrlV:
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        return true;
    case PasteWay::ShiftInsert:
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        return true;
    case PasteWay::ContextMenu: {
        // The menu the edit shows on a right click, its 粘贴 item chosen.
        const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        for (QAction *action : menu->actions()) {
            // Named from Qt 6.5 on; before, known by its text, in English or
            // in Chinese.
            if (action->objectName() == QLatin1String("edit-paste") ||
                action->text().contains(QLatin1String("Paste")) ||
                action->text().contains(QStringLiteral("粘贴"))) {
                action->trigger();
                return true;
            }
        }
        return false;
    }
    }
    return false;
}

} // namespace kit
