#pragma once
#include "support/Controls.h"
#include "support/MessageRecorder.h"
#include "support/TempDataDir.h"
#include "ui/Unit3.h"
#include "ui/Unit6.h"

#include <QPointer>
#include <QStringList>

class QLineEdit;

// One run of the program for a test: a temporary data folder, message boxes
// recorded and answered, and the main window started on them. Whatever is
// still open is closed at the end.
class Session
{
public:
    Session();
    ~Session();

    // Creates the main window (FormCreate runs), shows it and waits until it
    // is active with the list focused.
    TMainForm *start();
    // Closes the main window and every other one, and lets them be deleted.
    void finish();
    // Closes the main window and starts the program anew on the same files.
    TMainForm *restart();

    TempDataDir data;
    MessageRecorder boxes;
    QPointer<TMainForm> form;
};

// The five texts of row `row` as stored (the password in the clear).
QStringList RowTexts(TMainForm *form, int row);
QList<QStringList> AllRows(TMainForm *form);
// Decodes a vault file into entries of five texts each, whole records only.
QList<QStringList> EntriesOf(const QByteArray &vault);
// Selects exactly these rows of the list as shown, as ctrl-clicks would.
void SelectRows(TMainForm *form, const QList<int> &rows);
// Types text into an edit: key presses for ASCII, an input method's commit
// for the rest, as a Chinese input method delivers it.
void TypeInto(QLineEdit *edit, const QString &text);
// Triggers a menu action of the main window by its layout name.
void Trigger(TMainForm *form, const char *actionName);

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
