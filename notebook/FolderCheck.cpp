/*
 * Passes both questions on to onecopy: the check with the file's path, the notice with its
 * folder's.
 */
#include "FolderCheck.h"

#include "platform/OneCopy.h"

#include <QFileInfo>

namespace notebook
{

bool FolderReplaced(const QString &path)
{
    return onecopy::FolderReplaced(path);
}

QString FolderReplacedText(const QString &path, bool english)
{
    return onecopy::FolderReplacedText(QFileInfo(path).path(), english);
}

} // namespace notebook
