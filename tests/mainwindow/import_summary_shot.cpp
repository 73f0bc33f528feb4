// Takes docs/import-summary.png: the main window on a few example entries,
// 导入… answered with a CSV file through the real file dialog, and the
// summary box as the program shows it, saved once it is drawn. Not a test;
// run it on an X server (xvfb-run) with the path of the picture.
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "platform/QtTexts.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: %s PICTURE.png", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    fonts::InstallSubstitutions();
    InstallChineseQtTexts();

    Session s;
    s.data.writeVault(sample::Vault());
    TMainForm *form = s.start();
    // The real boxes from here on.
    SetMessagePresenter(nullptr);
    const QString csv = s.data.base() + QStringLiteral("/chrome-passwords.csv");
    {
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("name,url,username,password,note\r\n"
                ",https://news.example.net/login,frank,pw7,\r\n"
                "shop,https://shop.example.com,carol,Sh0p!2024,\r\n"
                "forum,https://forum.example.org,bob,pw2,note\r\n"
                "a-very-long-website-name-here,https://long.example.com,dave,pw8,\r\n"
                "video,https://video.example.com,erin,0123456789012345678901234,\r\n");
    }
    int result = 1;
    auto *poll = new QTimer(&app);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                name->setText(csv);
                QTest::keyClick(name, Qt::Key_Return);
                return;
            }
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                poll->stop();
                // Over the main window, as a window manager would place it.
                box->move(form->geometry().center() - box->rect().center());
                QTest::qWait(300);
                // The main window with the box over it, as the user sees them.
                const QRect both = form->frameGeometry().united(box->frameGeometry());
                QPixmap shot(both.size());
                shot.fill(QColor(0x30, 0x30, 0x30));
                QPainter p(&shot);
                p.drawPixmap(form->geometry().topLeft() - both.topLeft(), form->grab());
                p.drawPixmap(box->geometry().topLeft() - both.topLeft(), box->grab());
                p.end();
                result = shot.save(picture) ? 0 : 1;
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QStringLiteral("取消"))
                        b->click();
                return;
            }
        }
    });
    poll->start();
    kit::Find<QAction>(form, "ImportAction")->trigger();
    s.finish();
    return result;
}
