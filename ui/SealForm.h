#pragma once
#include <QPoint>
#include <QSize>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the master password once more before the notebook is sealed
// ("加密保存…") or unsealed ("取消加密保存…"), after saying what that means.
class TSealForm : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { Seal, Unseal };
    explicit TSealForm(Mode mode, QWidget *parent = nullptr);

    void OKButtonClick();

    // The client width; the height follows from the warning's lines.
    static constexpr int Width = 380;
    // Where the window opens, for its client size.
    static QPoint Place(QSize clientSize);

    static const QString SealWarningText;
    static const QString UnsealWarningText;

private:
    Mode mode_;
    QLabel *Warning;
    QLineEdit *PasswordEdit;
    QPushButton *OKButton;
    QPushButton *CancelButton;
};
