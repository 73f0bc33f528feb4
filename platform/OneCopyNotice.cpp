#include "OneCopyNotice.h"

#include "MessageBox.h"
#include "OneCopyChannel.h"

namespace onecopy
{

void TellLockRefused(const DataFolderLock &lock, LockResult result)
{
    switch (result) {
    case LockResult::Taken:
        break;
    case LockResult::HeldByRunningCopy:
        // The running copy's window comes to the front first, so that the
        // notice, shown after, lies over it.
        AskForFront(lock.Path());
        ShowMessageBox(AlreadyRunningText, QStringLiteral("提示"), MessageIcon::None);
        break;
    case LockResult::Unavailable:
        ShowMessageBox(UnavailableText(lock.Path(), lock.Error()), QStringLiteral("警告"),
                       MessageIcon::Warning);
        break;
    }
}

} // namespace onecopy
