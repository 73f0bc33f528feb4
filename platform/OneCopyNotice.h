#pragma once
#include "OneCopy.h"

namespace onecopy
{

// The window program's way in: takes `lock` without waiting. False when
// another running program holds it: the notice box has then been shown and
// answered, and the program should end. A lock that cannot be taken for any
// other reason does not stop the program (see LockResult::Unavailable).
bool TakeLock(QLockFile &lock);

} // namespace onecopy
