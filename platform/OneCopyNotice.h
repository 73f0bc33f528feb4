#pragma once
#include "OneCopy.h"

namespace onecopy
{

// The window program's way in: takes `lock` without waiting. Anything but
// Taken means the program must end: another running program holds it, or it
// cannot be had at all; the notice box has then been shown and answered.
LockResult TakeLock(DataFolderLock &lock);

} // namespace onecopy
