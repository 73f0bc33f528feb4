#pragma once
#include <QString>

// The check before every write of the notebook that the data folder is still
// the one this program locked at start-up (platform/OneCopy.h): a folder
// renamed away and another put at its path (a restore, a sync tool, a user)
// is not this program's, and a second copy may hold its lock now. Once the
// check fails the notebook turns read-only for the rest of the run.
namespace notebook
{

// Whether the data folder that holds the file `path` was replaced or moved
// since this process locked it. One stat call; false where no lock of this
// process is taken on the folder.
bool FolderReplaced(const QString &path);

// The notice of the read-only notebook then: the folder, and that nothing
// more is written until the program starts again.
QString FolderReplacedText(const QString &path, bool english = false);

} // namespace notebook
