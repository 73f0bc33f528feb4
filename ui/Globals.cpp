#include "Globals.h"

#include "store/DataDir.h"

RecordFile ConfigFile(settings::RecordSize);
RecordFile LockboxFile(vault::RecordSize);
TConfigRecord ConfigRecord;
bool ConfigRecordSound = false;
int CurrentIndex = 0;

QPointer<TMainForm> MainForm;
QPointer<TLoginForm> LoginForm;
QPointer<THelpForm> HelpForm;
QPointer<TAboutForm> AboutForm;
QPointer<TChangePasswordForm> ChangePasswordForm;
QPointer<TAddLockboxForm> AddLockboxForm;

QString DataDirPath()
{
    return datadir::Path();
}
QString ConfigFilePath()
{
    return DataDirPath() + QLatin1String(settings::FileName);
}
QString LockboxFilePath()
{
    return DataDirPath() + QLatin1String(vault::FileName);
}
