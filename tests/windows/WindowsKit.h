#pragma once
// Starting and ending the program inside a test, as its entry does.
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

namespace kit
{

// Creates the main window, hidden, and lets the start-up gate run. True once
// the gate has opened its first window.
inline bool StartProgram()
{
    // What a fresh process starts with.
    ConfigRecord = TConfigRecord{};
    ConfigRecordSound = false;
    CurrentIndex = 0;
    auto *form = new TMainForm();
    form->StartGate();
    return QTest::qWaitFor([] { return !HelpForm.isNull() || !LoginForm.isNull(); });
}

// Closes every window the program left open and waits until they are gone.
inline bool EndProgram()
{
    if (MainForm)
        MainForm->close();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->testAttribute(Qt::WA_DeleteOnClose))
            w->close();
    return QTest::qWaitFor([] {
        return MainForm.isNull() && LoginForm.isNull() && HelpForm.isNull() && AboutForm.isNull() &&
               ChangePasswordForm.isNull();
    });
}

// Types the text character by character, as a keyboard or input method
// would; also characters outside Latin-1, which QTest::keyClicks cannot send.
inline void Type(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, width);
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, ch, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, ch, Qt::NoModifier);
        i += width;
    }
}

// Types the password into the open login window and presses Enter.
inline void TypePassword(const QString &password)
{
    Type(kit::Find<QLineEdit>(LoginForm, "LE_Password"), password);
    QTest::keyClick(kit::Find<QLineEdit>(LoginForm, "LE_Password"), Qt::Key_Return);
}

// Starts the program with these settings and logs in. True once the main
// window shows.
inline bool StartAndLogIn(const TempDataDir &data, const QByteArray &settings,
                          const QString &password)
{
    data.writeConfig(settings);
    if (!StartProgram() || !LoginForm)
        return false;
    TypePassword(password);
    return QTest::qWaitFor([] { return MainForm && MainForm->isVisible() && !LoginForm; });
}

} // namespace kit
