#pragma once
#include <QString>

// Hands a web address to the desktop's default browser. Returns whether the
// desktop accepted it.
bool OpenWebAddress(const QString &address);
