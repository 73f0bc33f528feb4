#pragma once
#include "notebook/Session.h"
#include "ui_Unit5.h"

#include <QWidget>

// Replaces the master password: the old one once, the new one twice.
class TChangePasswordForm : public QWidget, private Ui::TChangePasswordForm
{
    Q_OBJECT
public:
    explicit TChangePasswordForm(QWidget *parent = nullptr);

    void Button1Click();

    // Asked once before the master password of a notebook in the clear is
    // set to nothing.
    static inline const QString EmptyPasswordQuestion = notebook::Session::EmptyPasswordQuestion;
};
