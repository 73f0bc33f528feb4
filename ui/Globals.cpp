#include "Globals.h"

#include "Unit1.h"
#include "Unit3.h"

#include <QApplication>
#include <QIcon>

#include "notebook/FileStamp.h"
#include "platform/FileServices.h"

#include "platform/IoError.h"
#include "platform/MessageBox.h"
#include "platform/OneCopyChannel.h"
#include "platform/OneCopyNotice.h"
#include "store/DataDir.h"
#include "store/Sealed.h"

ConfigRecordFile ConfigFile;
LockboxRecordFile LockboxFile;
TConfigRecord ConfigRecord;
bool ConfigRecordSound = false;
bool SettingsNotCreated = false;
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
            try {
                file->Close();
            } catch (const EInOutError &) {
            }
        }
    }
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
    QObject::connect(requests, &onecopy::FrontRequests::frontRequested, qApp, BringToFront);
    if (requests->Listen(dataDir))
        return true;
    delete requests;
    return false;
}

void BringToFront()
{
    QWidget *window = QApplication::activeModalWidget();
    if (!window && MainForm && MainForm->isVisible())
        window = MainForm;
    if (!window && LoginForm && LoginForm->isVisible())
        window = LoginForm;
    if (!window) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = w->windowType();
            if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog)) {
                window = w;
                break;
            }
        }
    }
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

QString ConfigFilePath()
{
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

void RefreshConfigRecord()
{
    if (!ConfigRecordSound || !ConfigFile.IsOpen())
        return;
    const QString path = ConfigFilePath();
    // Gone from the folder: what was read last stays the record.
    if (!fs::FileExists(path))
        return;
    try {
        if (!notebook::StillNamed(ConfigFile.Descriptor(), path)) {
            try {
                ConfigFile.Close();
            } catch (const EInOutError &) {
            }
            ConfigFile.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
        }
        TConfigRecord now;
        ConfigFile.Seek(0);
        ConfigFile.Read(now);
        ConfigRecord = now;
    } catch (const EInOutError &failure) {
        // Cut short by a sync tool in the middle of its write: the record
        // read last stays. Any other failure is the user's to know.
        if (failure.ErrorCode() != io::ReadBeyondEnd)
            throw;
    }
}

void SaveConfigRecord(const TConfigRecord &changed)
{
    // Into the config.ini in the folder now, never one a sync tool has
    // renamed another over.
    if (ConfigFile.IsOpen() && !notebook::StillNamed(ConfigFile.Descriptor(), ConfigFilePath())) {
        try {
            ConfigFile.Close();
        } catch (const EInOutError &) {
        }
        ConfigFile.Open(ConfigFilePath(), UntypedRecordFile::Access::ReadWriteOrRead);
    }
    try {
        settings::Save(ConfigFile, changed);
    } catch (const EInOutError &) {
        // The write may have got to the file before the failure (a failing
        // flush comes after it): the next start must not find a password
        // this run never accepted.
        try {
            settings::Save(ConfigFile, ConfigRecord);
        } catch (const EInOutError &) {
        }
        throw;
    }
    ConfigRecord = changed;
}
