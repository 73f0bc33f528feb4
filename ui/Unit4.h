#pragma once
#include "ui_Unit4.h"

#include <QWidget>

// The about window: the program's name and version and what it is for.
class TAboutForm : public QWidget, private Ui::TAboutForm
{
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);
};
