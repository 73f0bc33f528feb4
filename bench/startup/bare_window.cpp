// The yardsticks of the start-up figures: a bare Qt window of the login
// window's size, shown as soon as the event loop runs. With --chinese-label
// it shows one label of Chinese text in the default font; with --text, the
// text floor, that label, a one-line edit and a button, the least a window
// that asks for a password shows.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(343, 216);
    const bool text = app.arguments().contains(QStringLiteral("--text"));
    if (text || app.arguments().contains(QStringLiteral("--chinese-label")))
        (new QLabel(QStringLiteral("请输入密码："), &window))->move(71, 83);
    if (text) {
        auto *edit = new QLineEdit(&window);
        edit->setGeometry(71, 105, 200, 21);
        (new QPushButton(QStringLiteral("确定"), &window))->setGeometry(134, 140, 75, 25);
        edit->setFocus();
    }
    window.show();
    return app.exec();
}
