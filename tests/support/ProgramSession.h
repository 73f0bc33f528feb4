#pragma once
// The program inside a test: started as its entry starts it, passed through
// the start-up gate, driven as a person would, and ended; and the bytes of
// its vault read back.
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Globals.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "ui/Unit5.h"
#include "ui/Unit6.h"

#include <QApplication>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTest>

class QLineEdit;
class QTreeView;

namespace kit
{

// Creates the main window, hidden, as a fresh process would, and lets the
// start-up gate run. True once the gate has opened its first window and the
// entries read behind it are in the list (the login would wait for them).
bool StartProgram();
// The same, the entries left to be read behind the first window, as in a
// real start: they come, and a failed read is told, at the login.
bool StartProgramReadingBehind();
// Closes every window the program left open and waits until they are gone.
bool EndProgram();
// Types text into a control as a person would: ASCII as key presses, every
// other run of characters as one commit of an input method, the way a
// Chinese input method delivers a phrase.
void Type(QWidget *widget, const QString &text);
// Types the password into the open login window and presses Enter.
void TypePassword(const QString &password);
// Starts the program with these settings and logs in. True once the main
// window shows.
bool StartAndLogIn(const TempDataDir &data, const QByteArray &settings, const QString &password);

// The five texts of row `row` as stored (the password in the clear).
QStringList RowTexts(TMainForm *form, int row);
QList<QStringList> AllRows(TMainForm *form);
// Decodes a vault file into entries of five texts each, whole records only.
QList<QStringList> EntriesOf(const QByteArray &vault);
// The main window's list, and the find bar's edit and count.
QTreeView *ListOf(TMainForm *form);
QLineEdit *FindEditOf(TMainForm *form);
QString FindCountText(TMainForm *form);
// The websites of the rows the list shows, top to bottom.
QStringList ShownWebsites(TMainForm *form);
// Selects exactly these rows, as ctrl-clicks would.
void SelectRows(TMainForm *form, const QList<int> &rows);
// Triggers a menu action of the main window by its layout name.
void Trigger(TMainForm *form, const char *actionName);
// Opens every window of the program the way the program opens it, on the
// data folder as it is: the main window and its commands (add, edit of row
// 0, change password, about) and the start-up gate's help and login windows.
// Keyed "main", "entry", "entry-edit", "password", "about", "help", "login".
QMap<QString, QPointer<QWidget>> OpenEveryWindow();

// Every window open at once (OpenEveryWindow) on a data folder of its own
// that holds one entry, message boxes recorded: for the suites that look at
// all the windows alike.
struct EveryWindow {
    // Opens them and waits until each shows. Empty when every window shows
    // and no message box came up; otherwise what went wrong.
    QString Open();

    TempDataDir data;
    MessageRecorder boxes;
    QMap<QString, QPointer<QWidget>> windows;
};

} // namespace kit

// One run of the main window for a test, past the login: a temporary data
// folder, message boxes recorded and answered, and the main window created
// (FormCreate runs) and shown. Whatever is still open is closed at the end.
class Session
{
public:
    Session() = default;
    ~Session();

    // Shows the main window and waits until it is active with the list
    // focused.
    TMainForm *start();
    // Closes the main window and every other one, and lets them be deleted.
    void finish();
    // Closes the main window and starts the program anew on the same files.
    TMainForm *restart();

    TempDataDir data;
    MessageRecorder boxes;
    QPointer<TMainForm> form;
};

// Three entries, the second in Chinese.
namespace sample
{
QByteArray Entry0();
QByteArray Entry1();
QByteArray Entry2();
inline QByteArray Vault()
{
    return Entry0() + Entry1() + Entry2();
}
} // namespace sample
