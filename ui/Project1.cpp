#include "Globals.h"
#include "Notebook.h"
#include "platform/CoreDumps.h"
#include "platform/Fonts.h"
#include "platform/MessageBox.h"
#include "platform/OneCopyNotice.h"
#include "platform/QtTexts.h"
#include "platform/StandardFiles.h"
#include "store/DataDir.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char *argv[])
{
    OpenMissingStandardFiles();
    DisableCoreDumps();
    QApplication app(argc, argv);
    // The program ends with its main window, not with whichever window
    // happens to close last (a message box while the main window is hidden).
    app.setQuitOnLastWindowClosed(false);
    fonts::InstallSubstitutions();
    InstallChineseQtTexts();
    app.setWindowIcon(QIcon(QStringLiteral(":/lockbox/lockbox.ico")));

    // The data folder may be chosen for this run (LOCKBOX_DATA_DIR); a
    // choice that cannot be followed ends the program before anything is
    // made or opened.
    const datadir::Choice folder = datadir::Choose();
    if (folder.path.isEmpty()) {
        ShowMessageBox(datadir::RefusedText(folder.refused), QStringLiteral("警告"),
                       MessageIcon::Warning);
        return 1;
    }
    // The lock is the data folder's own, so the folder is made first (the
    // main window's start-up finds it there). Another copy running ends this
    // one as the user was told (status 0); a folder that cannot be locked at
    // all (missing, unreadable) is a failure to start. A folder that can be
    // read but not written is locked all the same and opens read-only.
    datadir::Ensure(folder.path, folder.isDefault);
    onecopy::DataFolderLock lock(folder.path);
    switch (onecopy::TakeLock(lock)) {
    case onecopy::LockResult::Taken:
        break;
    case onecopy::LockResult::HeldByRunningCopy:
        return 0;
    case onecopy::LockResult::Unavailable:
        return 1;
    }

    // Created hidden; the start-up gate shows the first window. The main
    // window deletes itself when closed, and that ends the program.
    TNotebook *notebook = TNotebook::Start();
    QObject::connect(notebook, &QObject::destroyed, &app, &QCoreApplication::quit);
    return app.exec();
}
