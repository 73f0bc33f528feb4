#pragma once
#include "ui_Unit2.h"

#include <QWidget>

// The help window of a first start: what the program is for, the initial
// password, a switch to stop showing it, and the way on to the login.
class THelpForm : public QWidget, private Ui::THelpForm
{
    Q_OBJECT
public:
    explicit THelpForm(QWidget *parent = nullptr);

    void CB_NotShowClick();
    void Bt_CloseHelpClick();
    void Label3Click();
    void Label3MouseMove();
    void Label3MouseLeave();
    void FormClose();

signals:
    // "关闭": on to the login.
    void done();
    // Closed by its title bar instead.
    void closedByFrame();
    // "不再显示" checked: the help is not to open at start-up any more.
    void helpNotWanted();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void OpenLogin();

    bool loginOpened_ = false;
};
