// The two sealing windows (加密保存 and 取消加密保存): every text whole, at
// the usual font and at twice the scale, and each window placed as the
// layout's windows are, over the main window's place and whole on the
// screen. With LOCKBOX_SHOTS set to a folder, each window is also saved
// there as a picture, to be looked at.
#include "platform/Fonts.h"
#include "ui/SealForm.h"
#include "ui/WindowFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

class TestSealForms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { fonts::InstallSubstitutions(); }
    void everyTextShowsWhole_data();
    void everyTextShowsWhole();
};

void TestSealForms::everyTextShowsWhole_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::newRow("加密保存") << int(TSealForm::Mode::Seal) << QStringLiteral("加密保存");
    QTest::newRow("取消加密保存") << int(TSealForm::Mode::Unseal) << QStringLiteral("取消加密保存");
}

void TestSealForms::everyTextShowsWhole()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QPointer<TSealForm> form = new TSealForm(TSealForm::Mode(mode));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCOMPARE(form->windowTitle(), title);

    const auto *warning = form->findChild<QLabel *>(QStringLiteral("Warning"));
    QVERIFY(warning);
    QVERIFY2(warning->text().endsWith(QStringLiteral("请再输入一次主密码：")),
             "the warning ends with the request");
    for (const QLabel *label : form->findChildren<QLabel *>()) {
        const QSize room = label->size();
        const QString why = QStringLiteral("%1: %2 x %3 for a text of %4 x %5")
                                .arg(label->objectName())
                                .arg(room.width())
                                .arg(room.height())
                                .arg(label->sizeHint().width())
                                .arg(label->wordWrap() ? label->heightForWidth(room.width())
                                                       : label->sizeHint().height());
        if (label->wordWrap())
            QVERIFY2(room.height() >= label->heightForWidth(room.width()), qPrintable(why));
        else
            QVERIFY2(room.width() >= label->sizeHint().width() &&
                         room.height() >= label->sizeHint().height(),
                     qPrintable(why));
        QVERIFY2(form->rect().contains(QRect(label->mapTo(form, QPoint()), room)), qPrintable(why));
    }
    for (const QWidget *control : form->findChildren<QWidget *>()) {
        if (!qobject_cast<const QAbstractButton *>(control) &&
            !qobject_cast<const QLineEdit *>(control))
            continue;
        QVERIFY2(control->width() >= control->minimumSizeHint().width() &&
                     control->height() >= control->minimumSizeHint().height(),
                 qPrintable(control->objectName()));
        QVERIFY2(form->rect().contains(control->geometry()), qPrintable(control->objectName()));
    }

    // Placed as the layout's windows are: over the main window's place,
    // moved only as far as the screen makes it.
    // (Where the window manager's frame is not known before the window
    // shows, it is guessed generously: the window may then lie a little
    // further in than the place, never off the screen.)
    const QRect area = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    const QPoint place = TSealForm::Place(form->size());
    const QRect generous(place, form->size().grownBy({5, 40, 5, 5}));
    const QString where = QStringLiteral("at %1, %2 for the place %3, %4 on a screen of %5 x %6")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(place.x())
                              .arg(place.y())
                              .arg(area.width())
                              .arg(area.height());
    if (area.contains(generous))
        QVERIFY2(frame.topLeft() == place, qPrintable(where));
    else
        QVERIFY2(frame.topLeft() != area.topLeft() || place.x() <= area.x(), qPrintable(where));
    QVERIFY2(area.contains(frame), qPrintable(where));

    if (const QString shots = qEnvironmentVariable("LOCKBOX_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        const QString name =
            QStringLiteral("%1/seal-%2-x%3.png")
                .arg(shots, mode == int(TSealForm::Mode::Seal) ? QStringLiteral("seal")
                                                               : QStringLiteral("unseal"))
                .arg(form->devicePixelRatio());
        QVERIFY(form->grab().save(name));
    }
    form->close();
    QTRY_VERIFY(!form);
}

QTEST_MAIN(TestSealForms)
#include "tst_sealforms.moc"
