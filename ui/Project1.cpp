#include "Globals.h"
#include "WindowGate.h"
#include "platform/CoreDumps.h"
#include "platform/Fonts.h"
#include "platform/QtTexts.h"
#include "platform/StandardFiles.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    OpenMissingStandardFiles();
    DisableCoreDumps();
    std::jthread fontSystem = fonts::StartFontSystem();
    QApplication app(argc, argv);
    // The program ends with its main window, not with whichever window
    // happens to close last (a message box while the main window is hidden).
    app.setQuitOnLastWindowClosed(false);
    fonts::InstallSubstitutions();
    InstallChineseQtTexts();
    // Started by now (it takes less than the window system): nothing has
    // laid out text yet.
    if (fontSystem.joinable())
        fontSystem.join();
    // The windows' icon comes once the first window is painted (ShowProgramIcon).

    // Nothing is opened without the data folder's lock; the notice tells
    // why not.
    std::unique_ptr<onecopy::DataFolderLock> lock;
    if (const int status = TakeDataFolder(lock); status >= 0)
        return status;
    ListenForSecondStarts(lock->Path());

    // Created hidden; the start-up gate shows the first window. The main
    // window deletes itself when closed, and that ends the program.
    TWindowGate *gate = TWindowGate::Start();
    QObject::connect(gate, &QObject::destroyed, &app, &QCoreApplication::quit);
    return app.exec();
}
