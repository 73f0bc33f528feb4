#pragma once
// Looking for a secret in the memory of the test's own process.
#include <QByteArray>

namespace kit
{
// Whether `needle`, kept in memory only with every byte plus one, is in the
// readable memory of this process. Compared byte by byte, so that the
// search itself never holds the needle.
bool InMemory(const QByteArray &shifted);
} // namespace kit
