#include "Globals.h"
#include "Unit3.h"
#include "platform/Fonts.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The program ends with its main window, not with whichever window
    // happens to close last (a message box while the main window is hidden).
    app.setQuitOnLastWindowClosed(false);
    fonts::InstallSubstitutions();
    app.setWindowIcon(QIcon(QStringLiteral(":/lockbox/lockbox.ico")));

    // Created hidden; the start-up gate shows the first window. The main
    // window deletes itself when closed, and that ends the program.
    auto *form = new TMainForm();
    QObject::connect(form, &QObject::destroyed, &app, &QCoreApplication::quit);
    form->Timer1->start();
    return app.exec();
}
