#pragma once
#include "LockboxList.h"
#include "ui_Unit3.h"

#include <QMainWindow>
#include <QPalette>
#include <QStyledItemDelegate>

class QMenu;
class QTimer;
class TMainForm;

// Editing a row's caption in place: the editor keeps within the field's
// capacity; the list saves what it accepts.
class TCaptionDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};

// The main window: owns the open data files, shows every vault entry in
// ListView1 and runs the commands. The controls of the layout are public
// members under their layout names.
class TMainForm : public QMainWindow, private Ui::TMainForm
{
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Starts the start-up gate: the first window opens once the event loop
    // runs.
    void StartGate();

    TLockboxList *Entries() const { return entries_; }

    void FormCreate();
    void FormClose();
    void FormResize();
    void Timer1Timer();
    void N1Click();
    void N6Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void ListView1ContextPopup(const QPoint &pos);

    // The first selected row in list order, or -1.
    int FirstSelectedRow() const;

    static inline const QString NothingSelectedText = QStringLiteral("你未选中任何内容！！！");

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMenu *PopupMenu1;
    QTimer *Timer1;

    void listFocusChanged();
    // The row the edit and delete commands act on: the first selected one.
    // With none selected, tells the user so and returns -1.
    int commandRow();

    TLockboxList *entries_;
    QPalette listPalette_;
};
