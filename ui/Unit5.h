#pragma once
#include "ui_Unit5.h"

#include <QWidget>

// Replaces the master password: the old one once, the new one twice.
class TChangePasswordForm : public QWidget, private Ui::TChangePasswordForm
{
    Q_OBJECT
public:
    explicit TChangePasswordForm(QWidget *parent = nullptr);

    void Button1Click();
};
