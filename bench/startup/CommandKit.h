#pragma once
// Driving the main window's commands in the benches, as a person would.
#include "support/Controls.h"
#include "ui/Unit3.h"

#include <QAction>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTreeView>

namespace benchkit
{

inline void trigger(TMainForm *form, const char *name)
{
    form->findChild<QAction *>(QLatin1String(name))->trigger();
}

inline void selectRow(TMainForm *form, int row)
{
    QTreeView *list = kit::Find<QTreeView>(form, "ListView1");
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
}

// The list shows the change: layout and paint have run.
inline void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace benchkit
