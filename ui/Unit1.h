#pragma once
#include "ui_Unit1.h"

#include <QWidget>

class QLabel;

// Shows the forum's host name whole on a link label within `room` pixels of
// width, the font made smaller if the name would not fit otherwise.
void ShowForumLink(QLabel *link, int room);

// The login window: asks for the master password, and says so when it is
// typed; the gate answers, showing the main window (after a lock, every
// window the lock hid) when it is right. Closing it before that ends the
// program.
class TLoginForm : public QWidget, private Ui::TLoginForm
{
    Q_OBJECT
public:
    explicit TLoginForm(QWidget *parent = nullptr);

    // Tells the typed password (passwordTyped), which the gate answers.
    void Authentication();
    // While the notebook checks a password (a sealed one takes a moment):
    // busy, and no second password.
    void SetChecking(bool checking);
    // The password `refused` was not the right one: the edit is emptied for
    // the next, unless the next has been typed already.
    void PasswordRefused(const QString &refused);

    void Bt_OKClick();
    void Bt_OKMouseMove();
    void LE_PasswordKeyDown(int key);
    void Label2MouseMove();
    void Label2MouseLeave();
    void Label4Click();
    void Label4MouseMove();
    void Label4MouseLeave();
    void FormClose();

signals:
    // The password typed: the gate checks it, and answers with
    // SetChecking, PasswordRefused, or by closing the window.
    void passwordTyped(const QString &typed);
    // The window is closing.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};
