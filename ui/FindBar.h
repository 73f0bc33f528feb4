#pragma once
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

// The find bar at the bottom of the main window: an edit for what to find,
// how many entries are shown of how many, and a button to close it. Hidden
// until the user asks to find something.
class TFindBar : public QWidget
{
    Q_OBJECT
public:
    explicit TFindBar(QWidget *parent = nullptr);

    // Shows the bar with the focus in its edit, what it holds selected.
    void Open();
    // Empties the edit and hides the bar.
    void Close();
    QString Text() const;
    void ShowCount(int shown, int total);
    void ShowCountText(const QString &text);
    // A line under the bar, about the selected entry; hidden when empty.
    void ShowDetail(const QString &text);
    QString Detail() const;
    // What the label before the edit says: what the bar is finding in.
    void SetCaption(const QString &caption);
    static inline const QString FindCaption = QStringLiteral("查找：");
    static inline const QString CheckCaption = QStringLiteral("密码体检：");

    static QString CountText(int shown, int total);

signals:
    void textChanged(const QString &text);
    // Esc or the close button.
    void closeRequested();
    // Enter or the down arrow in the edit: on to the list.
    void toList();

private:
    QLabel *FindLabel;
    QLineEdit *FindEdit;
    QLabel *FindCount;
    QLabel *FindDetail;
    QToolButton *FindClose;
    QAction *FindCloseAction;
};
