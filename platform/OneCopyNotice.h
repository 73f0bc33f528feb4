#pragma once
#include "OneCopy.h"

namespace onecopy
{

// The window program's way in is `lock.Take()`, without waiting. Anything but
// Taken means the program must end: another running program holds the lock,
// or it cannot be had at all. This tells the user which: the running copy's
// window is brought forward, then the notice box is shown and answered.
void TellLockRefused(const DataFolderLock &lock, LockResult result);

} // namespace onecopy
