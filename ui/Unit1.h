#pragma once
#include "ui_Unit1.h"

#include <QWidget>

class QLabel;

// Shows the forum's host name whole on a link label within `room` pixels of
// width, the font made smaller if the name would not fit otherwise.
void ShowForumLink(QLabel *link, int room);

// The login window: asks for the master password and shows the main window
// (after a lock, every window the lock hid) when it is typed right. Closing
// it before that ends the program.
class TLoginForm : public QWidget, private Ui::TLoginForm
{
    Q_OBJECT
public:
    explicit TLoginForm(QWidget *parent = nullptr);

    // Hands the typed password to the notebook, which answers.
    void Authentication();
    // While the notebook checks a password (a sealed one takes a moment):
    // busy, and no second password.
    void SetChecking(bool checking);
    // The password `refused` was not the right one: the edit is emptied for
    // the next, unless the next has been typed already.
    void PasswordRefused(const QString &refused);
    // Settings that could not be read: no password can be checked, and the
    // owner learns which file to remove to get the notebook back.
    void TellSettingsUnreadable();

    void Bt_OKClick();
    void Bt_OKMouseMove();
    void LE_PasswordKeyDown(int key);
    void Label2MouseMove();
    void Label2MouseLeave();
    void Label4Click();
    void Label4MouseMove();
    void Label4MouseLeave();
    void FormClose();

protected:
    void closeEvent(QCloseEvent *event) override;
};
