#include "OneCopyNotice.h"

#include "MessageBox.h"

namespace onecopy
{

LockResult TakeLock(DataFolderLock &lock)
{
    const LockResult result = lock.Take();
    switch (result) {
    case LockResult::Taken:
        break;
    case LockResult::HeldByRunningCopy:
        ShowMessageBox(AlreadyRunningText, QStringLiteral("提示"), MessageIcon::None);
        break;
    case LockResult::Unavailable:
        ShowMessageBox(UnavailableText(lock.Path(), lock.Error()), QStringLiteral("警告"),
                       MessageIcon::Warning);
        break;
    }
    return result;
}

} // namespace onecopy
