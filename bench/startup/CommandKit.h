#pragma once
// Driving the main window's commands in the benches, as a person would.
#include "support/Controls.h"
#include "support/TempDataDir.h"
#include "ui/Unit3.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QList>
#include <QTreeView>

#include <algorithm>
#include <functional>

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

// Rounds of each figure: LOCKBOX_BENCH_ROUNDS, else `fallback`.
inline int rounds(int fallback = 7)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("LOCKBOX_BENCH_ROUNDS", &ok);
    return ok && n > 0 ? n : fallback;
}

// The median and the range of a figure's rounds, in milliseconds.
struct Timing {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Timing TimingOf(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const qsizetype n = ms.size();
    if (n == 0)
        return {};
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.first(), ms.last()};
}

// Times `step` `count` times, `before` run untimed ahead of each; both end
// once the view has settled.
inline Timing timed(int count, const std::function<void()> &before,
                    const std::function<void()> &step)
{
    QList<double> ms;
    for (int round = 0; round < count; ++round) {
        before();
        settle();
        QElapsedTimer timer;
        timer.start();
        step();
        settle();
        ms << double(timer.nsecsElapsed()) / 1e6;
    }
    return TimingOf(ms);
}

// `entries` entries numbered k: "site k", "https://www.example k.com",
// "user k", "pw k" and "备注 k", as the vault stores them.
inline QByteArray NumberedVault(int entries)
{
    QByteArray vault;
    vault.reserve(qsizetype(entries) * 165);
    for (int k = 0; k < entries; ++k)
        vault += fixture::Entry("site" + QByteArray::number(k),
                                "https://www.example" + QByteArray::number(k) + ".com",
                                "user" + QByteArray::number(k), "pw" + QByteArray::number(k),
                                fixture::Gbk("备注 ") + QByteArray::number(k));
    return vault;
}

} // namespace benchkit
