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

    // Asked once before the master password of a notebook in the clear is
    // set to nothing.
    static inline const QString EmptyPasswordQuestion = QStringLiteral(
        "新的主密码是空的：谁打开程序都能看到所有记录，不用输入任何密码。确定要这样吗？");
};
