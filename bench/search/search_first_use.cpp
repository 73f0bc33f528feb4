// The reading table's first use in a fresh process: the program has loaded
// 100,000 entries, then the first keystroke in the find bar compiles a query
// (building the index of the reading table) and filters every entry. Prints
// the times, the growth of resident memory, and the table's size.
#include "SampleEntries.h"
#include "search/Query.h"
#include "search/ReadingTable.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace
{
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

int countFound(const std::vector<TLockboxRecord> &entries, const search::Query &query)
{
    int found = 0;
    for (const TLockboxRecord &r : entries)
        for (const QByteArrayView text : sample::SearchedTexts(r))
            if (query.Matches(text)) {
                ++found;
                break;
            }
    return found;
}
} // namespace

int main()
{
    const std::vector<TLockboxRecord> entries = sample::Entries(100000);
    const long before = statusKiB("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    const search::Query first(QStringLiteral("z"));
    const qint64 compiled = timer.nsecsElapsed();
    const int found = countFound(entries, first);
    const qint64 keystroke = timer.nsecsElapsed();
    const long after = statusKiB("VmRSS:");

    timer.restart();
    const int again = countFound(entries, search::Query(QStringLiteral("z")));
    const qint64 second = timer.nsecsElapsed();

    std::printf("first query compiled (index built): %.3f ms\n", double(compiled) / 1e6);
    std::printf("first keystroke, 100,000 entries:   %.3f ms (%d found)\n", double(keystroke) / 1e6,
                found);
    std::printf("same keystroke again:               %.3f ms (%d found)\n", double(second) / 1e6,
                again);
    std::printf("resident memory growth:             %ld KiB\n", after - before);
    std::printf("reading table in the program:       %zu bytes\n",
                search::readings::Generated().bytes);
    return 0;
}
