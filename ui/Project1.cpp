#include "Globals.h"
#include "Notebook.h"
#include "platform/CoreDumps.h"
#include "platform/Fonts.h"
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

    // The lock lives in the data folder, so the folder is made first (the
    // main window's start-up finds it there). Without the lock nothing is
    // opened: the notice names the lock file and why.
    datadir::Ensure(DataDirPath());
    onecopy::DataFolderLock lock(onecopy::LockPath(DataDirPath()));
    if (!onecopy::TakeLock(lock))
        return 0;

    // Created hidden; the start-up gate shows the first window. The main
    // window deletes itself when closed, and that ends the program.
    TNotebook *notebook = TNotebook::Start();
    QObject::connect(notebook, &QObject::destroyed, &app, &QCoreApplication::quit);
    return app.exec();
}
