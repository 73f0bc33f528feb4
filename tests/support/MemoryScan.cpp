#include "MemoryScan.h"

#include "platform/Cp936.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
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
    // Large, as the search's buffers: see InMemory.
    pattern.reserve(256 << 10);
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
    // UTF-16 first: building the other patterns takes small pieces of the
    // heap.
    const bool utf16 = InMemory(shifted, TextForm::Utf16);
    const bool utf8 = InMemory(shifted, TextForm::Utf8);
    // Plain ASCII is the same bytes in both: searched once.
    QByteArray utf8Pattern = shiftedPattern(shifted, TextForm::Utf8);
    QByteArray storedPattern = shiftedPattern(shifted, TextForm::Stored);
    const bool stored = storedPattern == utf8Pattern ? utf8 : InMemory(storedPattern);
    scrub(utf8Pattern);
    scrub(storedPattern);
    QStringList forms;
    if (stored)
        forms << QStringLiteral("code page 936");
    if (utf16)
        forms << QStringLiteral("UTF-16");
    if (utf8)
        forms << QStringLiteral("UTF-8");
    return forms.join(QStringLiteral(", "));
}

bool InMemory(const QByteArray &shifted)
{
    // Nothing here takes memory from the heap's small sizes: a secret's
    // freed copy lies in one of them, and a search that took it again
    // would write over what it looks for. The buffers are large enough to
    // be mapped on their own.
    if (shifted.isEmpty())
        return false;
    const int mapsFile = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (mapsFile < 0)
        return false;
    QByteArray maps(4 << 20, Qt::Uninitialized);
    qsizetype length = 0;
    for (ssize_t n; length < maps.size() && (n = ::read(mapsFile, maps.data() + length,
                                                        std::size_t(maps.size() - length))) > 0;)
        length += n;
    ::close(mapsFile);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    bool found = false;
    for (qsizetype at = 0; at < length && !found;) {
        qsizetype end = at;
        while (end < length && maps[end] != '\n')
            ++end;
        // "from-to perms ...", the numbers in hexadecimal.
        char *cursor = maps.data() + at;
        quint64 from = std::strtoull(cursor, &cursor, 16);
        const quint64 to = *cursor == '-' ? std::strtoull(cursor + 1, &cursor, 16) : 0;
        const bool readable = cursor + 1 < maps.data() + end && cursor[1] == 'r';
        at = end + 1;
        if (!readable)
            continue;
        for (; from < to && !found; from += quint64(chunk.size()) - quint64(shifted.size())) {
            const ssize_t got = ::pread(
                mem, chunk.data(), std::size_t(std::min<quint64>(quint64(chunk.size()), to - from)),
                off_t(from));
            if (got <= 0)
                break;
            // Each place that starts with the needle's first byte, found by
            // memchr, is compared on byte by byte.
            const char *data = chunk.constData();
            const char first = char(shifted[0] - 1);
            const qsizetype starts = qsizetype(got) - shifted.size() + 1;
            for (const char *p = data; !found && p < data + starts; ++p) {
                p = static_cast<const char *>(
                    std::memchr(p, first, std::size_t(data + starts - p)));
                if (!p)
                    break;
                qsizetype k = 1;
                while (k < shifted.size() && p[k] == char(shifted[k] - 1))
                    ++k;
                found = k == shifted.size();
            }
            if (got < chunk.size())
                break;
        }
    }
    ::close(mem);
    // The buffer held copies of the memory it read, the needle among them
    // when it was there: left in the freed heap, the next search would find
    // the needle in it.
    ::explicit_bzero(chunk.data(), std::size_t(chunk.size()));
    return found;
}

} // namespace kit
