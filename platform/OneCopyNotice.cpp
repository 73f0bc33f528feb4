#include "OneCopyNotice.h"

#include "MessageBox.h"

namespace onecopy
{

bool TakeLock(DataFolderLock &lock)
{
    switch (lock.Take()) {
    case LockResult::Taken:
        return true;
    case LockResult::HeldByRunningCopy:
        ShowMessageBox(AlreadyRunningText, QStringLiteral("提示"), MessageIcon::None);
        return false;
    case LockResult::Unavailable:
        break;
    }
    ShowMessageBox(UnavailableText(lock.Path(), lock.Error()), QStringLiteral("警告"),
                   MessageIcon::Warning);
    return false;
}

} // namespace onecopy
