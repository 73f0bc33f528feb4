// The yardstick of the start-up figures: a bare Qt window of the login
// window's size, shown as soon as the event loop runs.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(343, 216);
    window.show();
    return app.exec();
}
