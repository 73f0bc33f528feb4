#pragma once
// The windows keep their controls to themselves; tests find them by the names
// the layouts give them, as a screen reader or a person would find them by
// their captions.
#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtGlobal>

namespace kit
{

// The control of that name and kind in the window. A control that is not
// there ends the test run loudly: the layout lost it.
template <typename T> T *Find(const QObject *window, const char *name)
{
    if (!window)
        qFatal("looking for %s in a window that is gone", name);
    T *control = window->findChild<T *>(QLatin1String(name));
    if (!control)
        qFatal("%s has no %s named %s", qPrintable(window->objectName()),
               T::staticMetaObject.className(), name);
    return control;
}

} // namespace kit
