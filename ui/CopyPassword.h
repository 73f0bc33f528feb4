#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

// Asks for the master password of a sealed conflict copy that does not open
// with the notebook's own: the code page 936 bytes typed, or nullopt when the
// user cancelled (or typed what code page 936 cannot hold, which is no
// master password).
std::optional<QByteArray> AskCopyPassword(QWidget *parent, const QString &path);
