#pragma once
#include "notebook/Session.h"
#include "platform/OneCopy.h"

#include <QPointer>

#include <array>
#include <memory>

class TMainForm;
class TLoginForm;
class THelpForm;
class TAboutForm;
class TChangePasswordForm;
class TAddLockboxForm;

// Program-wide state: the two open data files, the settings record read at
// start-up (the notebook's session works on them), and the position of the
// entry being edited or deleted.
notebook::Files &ProgramFiles();
extern ConfigRecordFile &ConfigFile;   // config.ini, 22-byte records
extern LockboxRecordFile &LockboxFile; // LockboxF.qxe, 165-byte records
// Both, for what is done to either alike (closing them).
std::array<UntypedRecordFile *, 2> DataFiles();
extern TConfigRecord &ConfigRecord;
// True once the settings record has been read or created. While false the
// notebook stays locked: no password opens it.
extern bool &ConfigRecordSound;
// True when the settings file was not there and could not be made: the data
// folder cannot be written. Deleting the file would not help then.
extern bool &SettingsNotCreated;
extern int CurrentIndex;

// Puts every program-wide variable back as a fresh process has it: no data
// file open, no settings record read, no window. For running the program more
// than once in one process, as the tests do.
void ResetProgramState();

// The main window, and the most recently opened window of each other kind.
extern QPointer<TMainForm> MainForm;
extern QPointer<TLoginForm> LoginForm;
extern QPointer<THelpForm> HelpForm;
extern QPointer<TAboutForm> AboutForm;
extern QPointer<TChangePasswordForm> ChangePasswordForm;
extern QPointer<TAddLockboxForm> AddLockboxForm;

// The data folder and the two file paths of this run.
QString DataDirPath();
// The window program's way in to its data folder: the folder chosen for this
// run (LOCKBOX_DATA_DIR or the usual one), made when missing, and its lock
// taken into `lock`. -1 when the program goes on; otherwise the user has been
// told why not, and this is the program's exit status: 0 when another copy
// runs, 1 when the folder cannot be used at all (a relative LOCKBOX_DATA_DIR,
// a folder that is missing or cannot be read). A folder that can be read but
// not written is locked and opens read-only.
int TakeDataFolder(std::unique_ptr<onecopy::DataFolderLock> &lock);
// Gives the program's windows their icon, once: read only when the first
// window has been painted, or before a box that ends the start, since reading
// it would hold up the first window.
void ShowProgramIcon();
// Once the lock of the data folder `dataDir` is held: a second start on the
// same folder, having told its user that this copy runs, asks this copy to
// bring its window to the front (BringToFront). False when it cannot listen
// (no runtime folder fit for it): the second start then only tells.
bool ListenForSecondStarts(const QString &dataDir);
// Brings the window the user works in to the front: a modal window when one
// is open, else the main window when it shows, else the window the start-up
// gate or the lock shows (the login window); unminimised, raised, active.
void BringToFront();
QString ConfigFilePath();
QString LockboxFilePath();
// The sealed notebook's file.
QString SealedFilePath();
