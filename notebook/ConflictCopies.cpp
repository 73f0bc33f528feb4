/*
 * Finds sync tools' conflict copies by file name and renames them out of the way once they are
 * merged. FindConflictCopies lists the folder and passes each name to IsConflictCopyName, which
 * tries the patterns in turn. MoveAside gets a free name from MergedName and renames to it. The
 * patterns are anchored at both ends, so a name with ".merged" appended no longer matches and the
 * next search passes it over.
 */
#include "ConflictCopies.h"

#include "platform/FileServices.h"
#include "platform/IoError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace notebook
{
namespace
{

struct Pattern {
    const char *tool;
    QRegularExpression expression;
};

const QList<Pattern> &Patterns()
{
    // The data file's name, then the tool's mark, then the extension.
    static const QList<Pattern> patterns = {
        {"Syncthing", QRegularExpression(QStringLiteral(
                          R"(^LockboxF\.sync-conflict-\d{8}-\d{6}-[0-9A-Z]{7}\.(qxe|sealed)$)"))},
        {"Nextcloud",
         QRegularExpression(QStringLiteral(
             R"(^LockboxF \(conflicted copy \d{4}-\d{2}-\d{2} \d{6}\)\.(qxe|sealed)$)"))},
        {"Dropbox",
         QRegularExpression(QStringLiteral(
             R"(^LockboxF \([^()/]+'s conflicted copy \d{4}-\d{2}-\d{2}(?: \(\d+\))?\)\.(qxe|sealed)$)"))},
    };
    return patterns;
}

bool Taken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

} // namespace

bool IsConflictCopyName(const QString &fileName, bool *sealed, QString *tool)
{
    for (const Pattern &p : Patterns()) {
        const QRegularExpressionMatch m = p.expression.match(fileName);
        if (!m.hasMatch())
            continue;
        // Both outputs are written only on a match; after a false return they hold what the caller
        // put there.
        if (sealed)
            *sealed = m.captured(1) == QLatin1String("sealed");
        if (tool)
            *tool = QString::fromLatin1(p.tool);
        return true;
    }
    return false;
}

QList<ConflictCopy> FindConflictCopies(const QString &dataDir)
{
    QList<ConflictCopy> copies;
    DIR *dir = ::opendir(QFile::encodeName(dataDir).constData());
    if (!dir)
        return copies;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        ConflictCopy copy;
        if (!IsConflictCopyName(name, &copy.sealed, &copy.tool))
            continue;
        struct stat st;
        // Looked up relative to the open folder, without following links: a link reports its own
        // type and fails the regular-file test, as a folder with a matching name does.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        copy.path = dataDir + QLatin1Char('/') + name;
        copies.append(copy);
    }
    ::closedir(dir);
    // readdir gives names in no particular order; sorting makes the result repeatable.
    std::sort(copies.begin(), copies.end(),
              [](const ConflictCopy &a, const ConflictCopy &b) { return a.path < b.path; });
    return copies;
}

QString MergedName(const QString &path)
{
    QString name = path + QLatin1String(".merged");
    for (int n = 2; Taken(name); ++n)
        name = path + QLatin1String(".merged-") + QString::number(n);
    return name;
}

void MoveAside(const QString &path)
{
    const QByteArray from = QFile::encodeName(path);
    for (;;) {
        const QString to = MergedName(path);
        // Never over a name that appeared since it was looked at.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                        RENAME_NOREPLACE) == 0)
            break;
        // Another process took the name between the check and the rename. The next round calls
        // MergedName again, which now sees that name and goes on to the next number.
        if (errno == EEXIST)
            continue;
        throw EInOutError::FromErrno(errno);
    }
    fs::SyncDir(QFileInfo(path).absolutePath());
}

} // namespace notebook
