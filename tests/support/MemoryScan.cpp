#include "MemoryScan.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kit
{

bool InMemory(const QByteArray &shifted)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return false;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    bool found = false;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith('r'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        quint64 from = range[0].toULongLong(nullptr, 16);
        const quint64 to = range.value(1).toULongLong(nullptr, 16);
        for (; from < to && !found; from += quint64(chunk.size()) - quint64(shifted.size())) {
            const ssize_t got = ::pread(
                mem, chunk.data(), std::size_t(std::min<quint64>(quint64(chunk.size()), to - from)),
                off_t(from));
            if (got <= 0)
                break;
            for (ssize_t i = 0; i + shifted.size() <= got && !found; ++i) {
                qsizetype k = 0;
                while (k < shifted.size() && chunk[i + k] == char(shifted[k] - 1))
                    ++k;
                found = k == shifted.size();
            }
            if (got < chunk.size())
                break;
        }
        if (found)
            break;
    }
    ::close(mem);
    // The buffer held copies of the memory it read, the needle among them
    // when it was there: left in the freed heap, the next search would find
    // the needle in it.
    ::explicit_bzero(chunk.data(), std::size_t(chunk.size()));
    return found;
}

} // namespace kit
