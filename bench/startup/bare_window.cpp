// The yardstick of the start-up figures: a bare Qt window of the login
// window's size, shown as soon as the event loop runs. With
// --chinese-label it shows one label of Chinese text in the default font.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(343, 216);
    if (app.arguments().contains(QStringLiteral("--chinese-label")))
        (new QLabel(QStringLiteral("请输入密码："), &window))->move(71, 83);
    window.show();
    return app.exec();
}
