#include "OneCopyNotice.h"

#include "MessageBox.h"

namespace onecopy
{

bool TakeLock(QLockFile &lock)
{
    if (TryLock(lock) != LockResult::HeldByRunningCopy)
        return true;
    ShowMessageBox(AlreadyRunningText, QStringLiteral("提示"), MessageIcon::None);
    return false;
}

} // namespace onecopy
