#pragma once
#include <QCursor>
#include <QGuiApplication>

// The busy cursor over every window of the program while a slow step runs
// (a key derivation takes about half a second); put back when it ends, or
// before a box comes up.
class TWaitCursor
{
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TWaitCursor() { Restore(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
    void Restore() const
    {
        if (!restored_) {
            restored_ = true;
            QGuiApplication::restoreOverrideCursor();
        }
    }

private:
    mutable bool restored_ = false;
};
