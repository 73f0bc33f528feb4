/*
 * Holds the program's shared state and the steps that claim the data folder, answer a second start
 * and bring a window forward. The files and settings live in one object, and the global names are
 * references into it, so a change through either is seen through both. TakeDataFolder comes first,
 * since ListenForSecondStarts expects the folder's lock to be held; a request that arrives later
 * reaches BringToFront through a signal.
 */
#include "Globals.h"

#include "Unit1.h"
#include "Unit3.h"

#include <QApplication>
#include <QIcon>

#include "platform/FileServices.h"

#include "platform/IoError.h"
#include "platform/MessageBox.h"
#include "platform/OneCopyChannel.h"
#include "platform/OneCopyNotice.h"
#include "store/DataDir.h"
#include "store/Sealed.h"

notebook::Files &ProgramFiles()
{
    // Built on the first call, so the references below bind to a finished object whichever source
    // file is initialised first.
    static notebook::Files files;
    return files;
}

ConfigRecordFile &ConfigFile = ProgramFiles().config;
LockboxRecordFile &LockboxFile = ProgramFiles().vault;
TConfigRecord &ConfigRecord = ProgramFiles().settings;
bool &ConfigRecordSound = ProgramFiles().settingsRead;
bool &SettingsNotCreated = ProgramFiles().settingsNotCreated;
int CurrentIndex = 0;

QPointer<TMainForm> MainForm;
QPointer<TLoginForm> LoginForm;
QPointer<THelpForm> HelpForm;
QPointer<TAboutForm> AboutForm;
QPointer<TChangePasswordForm> ChangePasswordForm;
QPointer<TAddLockboxForm> AddLockboxForm;

std::array<UntypedRecordFile *, 2> DataFiles()
{
    return {&ConfigFile, &LockboxFile};
}

void ResetProgramState()
{
    // A start-up that was left half done must not leave a file open for the
    // next run.
    for (UntypedRecordFile *file : DataFiles()) {
        if (file->IsOpen()) {
            // A failed close is swallowed so that the other file still gets its turn and the
            // resets below still run.
            try {
                file->Close();
            } catch (const EInOutError &) {
            }
        }
    }
    // Assigns through the reference, so the record inside ProgramFiles() itself is overwritten.
    ConfigRecord = TConfigRecord{};
    ConfigRecordSound = false;
    SettingsNotCreated = false;
    CurrentIndex = 0;
}

QString DataDirPath()
{
    return datadir::Path();
}

int TakeDataFolder(std::unique_ptr<onecopy::DataFolderLock> &lock)
{
    const datadir::Choice folder = datadir::Choose();
    if (folder.path.isEmpty()) {
        ShowProgramIcon();
        ShowMessageBox(datadir::RefusedText(folder.refused), QStringLiteral("警告"),
                       MessageIcon::Warning);
        return 1;
    }
    // The lock is the folder's own, so the folder is made first (the main
    // window's start-up finds it there).
    datadir::Ensure(folder.path, folder.isDefault);
    // Stored in the caller's variable before Take, so `lock` is set even when the lock is refused.
    lock = std::make_unique<onecopy::DataFolderLock>(folder.path);
    const onecopy::LockResult result = lock->Take();
    if (result != onecopy::LockResult::Taken) {
        ShowProgramIcon();
        onecopy::TellLockRefused(*lock, result);
    }
    switch (result) {
    case onecopy::LockResult::Taken:
        return -1;
    case onecopy::LockResult::HeldByRunningCopy:
        // Not a failure: the user started a copy that is already there.
        return 0;
    case onecopy::LockResult::Unavailable:
        break;
    }
    return 1;
}

void ShowProgramIcon()
{
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/lockbox/lockbox.ico")));
}

bool ListenForSecondStarts(const QString &dataDir)
{
    auto *requests = new onecopy::FrontRequests(qApp);
    requests->setObjectName(QStringLiteral("FrontRequests"));
    // Connected before Listen, so no request can arrive without a receiver.
    QObject::connect(requests, &onecopy::FrontRequests::frontRequested, qApp, BringToFront);
    if (requests->Listen(dataDir))
        return true;
    delete requests;
    return false;
}

void BringToFront()
{
    // A modal window goes first because it blocks input to the others.
    QWidget *window = QApplication::activeModalWidget();
    if (!window && MainForm && MainForm->isVisible())
        window = MainForm;
    if (!window && LoginForm && LoginForm->isVisible())
        window = LoginForm;
    if (!window) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = w->windowType();
            // Tooltips and popups are top-level widgets too; their window types differ, so they
            // are passed over.
            if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog)) {
                window = w;
                break;
            }
        }
    }
    if (!window)
        return;
    // Clears only the minimised bit: a window both minimised and maximised (1 | 2 = 3) becomes 2
    // and comes back maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

QString ConfigFilePath()
{
    // No separator is added here, so the folder path has to bring its own.
    return DataDirPath() + QLatin1String(settings::FileName);
}
QString LockboxFilePath()
{
    return DataDirPath() + QLatin1String(vault::FileName);
}

QString SealedFilePath()
{
    return DataDirPath() + QLatin1String(sealed::FileName);
}
