#include "MemoryScan.h"

#include "platform/Cp936.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kit
{

namespace
{
// Clears a scratch copy of one character of the secret.
void scrub(QByteArray &bytes)
{
    ::explicit_bzero(bytes.data(), std::size_t(bytes.size()));
}

// The text of `shifted` in `form`, every byte plus one.
QByteArray shiftedPattern(const QString &shifted, TextForm form)
{
    QByteArray pattern;
    for (const QChar c : shifted) {
        const QChar real(char16_t(c.unicode() - 1));
        QByteArray bytes;
        switch (form) {
        case TextForm::Utf16:
            bytes.append(char(real.unicode() & 0xff));
            bytes.append(char(real.unicode() >> 8));
            break;
        case TextForm::Utf8:
            bytes = QString(real).toUtf8();
            break;
        case TextForm::Stored:
            bytes = cp936::Encode(QString(real)).value_or(QByteArray());
            break;
        }
        for (const char b : bytes)
            pattern.append(char(b + 1));
        scrub(bytes);
    }
    return pattern;
}
} // namespace

bool InMemory(const QString &shifted, TextForm form)
{
    QByteArray pattern = shiftedPattern(shifted, form);
    const bool found = !pattern.isEmpty() && InMemory(pattern);
    scrub(pattern);
    return found;
}

QString FormsInMemory(const QString &shifted)
{
    QStringList forms;
    if (InMemory(shifted, TextForm::Stored))
        forms << QStringLiteral("code page 936");
    if (InMemory(shifted, TextForm::Utf16))
        forms << QStringLiteral("UTF-16");
    if (InMemory(shifted, TextForm::Utf8))
        forms << QStringLiteral("UTF-8");
    return forms.join(QStringLiteral(", "));
}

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
