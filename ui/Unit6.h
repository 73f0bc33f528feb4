#pragma once
#include "store/Vault.h"
#include "ui_Unit6.h"

#include <QColor>
#include <QPersistentModelIndex>
#include <QWidget>

class QAction;

// The entry dialog: types a new entry (add mode) or changes the one it was
// opened for (edit mode, when Button1 reads "修改").
class TAddLockboxForm : public QWidget, private Ui::TAddLockboxForm
{
    Q_OBJECT
public:
    explicit TAddLockboxForm(QWidget *parent = nullptr);

    // Turns the dialog to edit mode for the entry of the list's row `entry`,
    // its edits filled from the row. The dialog keeps that row: it follows
    // its entry when rows above it go, and turns invalid when its entry goes.
    void OpenForEdit(const QPersistentModelIndex &entry);
    QPersistentModelIndex Entry() const { return entry_; }

    void Add();
    void Edit();
    void Button1Click();
    void Button2Click();
    void ShowPasswordActionToggled(bool shown);
    void PasswordEditContextPopup(const QPoint &pos);
    void GeneratePasswordActionTriggered();
    void PasswordEditChanged(const QString &password);

    // The password edit's frame while it holds a weak, fair or strong password.
    static const QColor WeakColor;
    static const QColor FairColor;
    static const QColor StrongColor;

    static inline const QString EntryGoneText =
        QStringLiteral("这条记录已被删除，无法保存修改！！！");

private:
    // Shows or hides the password in PasswordEdit; a button inside the edit.
    QAction *ShowPasswordAction;
    // Fills PasswordEdit with a password made for the user; in the edit's
    // context menu, and Ctrl+G while the edit has the focus.
    QAction *GeneratePasswordAction;

    TLockboxRecord recordFromEdits() const;

    QPersistentModelIndex entry_;
};
