// The window program as built, driven from inside: the password read from
// standard input is typed into the login window as soon as it shows, and
// once the key is being derived, "checking" is printed and the login window
// closed, as a user who gives up waiting closes it.
#include "ui/Globals.h"
#include "ui/Unit1.h"
#include "ui/WindowGate.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<onecopy::DataFolderLock> lock;
    if (const int status = TakeDataFolder(lock); status >= 0)
        return status;
    char line[256] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    const QString password = QString::fromUtf8(line).trimmed();
    TWindowGate *notebook = TWindowGate::Start();
    QObject::connect(notebook, &QObject::destroyed, &app, &QCoreApplication::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!LoginForm || !LoginForm->isVisible() || !WindowGate)
            return;
        auto *edit = LoginForm->findChild<QLineEdit *>(QStringLiteral("LE_Password"));
        auto *ok = LoginForm->findChild<QPushButton *>(QStringLiteral("Bt_OK"));
        if (!edit || !ok)
            return;
        edit->setText(password);
        ok->click();
        if (!WindowGate->IsChecking())
            return;
        poll.stop();
        std::fputs("checking\n", stdout);
        std::fflush(stdout);
        LoginForm->close();
    });
    poll.start(20);
    return app.exec();
}
