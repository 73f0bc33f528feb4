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

    // A sealed notebook locks: the password edit, while it shows the
    // entry's own password, lets go of it (its text zeroed), and Unlock()
    // fills it again from the entry after the login. A password typed here
    // and not saved yet stays as typed: it is in no file, and nothing typed
    // is lost.
    void Lock();
    void Unlock();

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
    // The entry was changed or went while the dialog was open, by a re-read
    // of the file or a merge with what another computer wrote.
    static inline const QString EntryChangedQuestion =
        QStringLiteral("这条记录已被其他地方修改或删除（另一台电脑、同步软件或撤销）！！！\n"
                       "选“是”把对话框里的内容另存为一条新记录，选“否”不保存。");

private:
    // Shows or hides the password in PasswordEdit; a button inside the edit.
    QAction *ShowPasswordAction;
    // Fills PasswordEdit with a password made for the user; in the edit's
    // context menu, and Ctrl+G while the edit has the focus.
    QAction *GeneratePasswordAction;

    TLockboxRecord recordFromEdits() const;

    QPersistentModelIndex entry_;
    // A keyed hash of the entry as the dialog was filled from it: whether
    // the row still holds it when 修改 is pressed. No copy of the entry is
    // kept, for it may be a sealed notebook's.
    QByteArray opened_;
    // The password edit was emptied by a lock, to be filled again.
    bool refill_ = false;
    // Whether the dialog held its entry when the list's rows began to be
    // replaced by a re-read, and whether the entry went in one: changed or
    // removed elsewhere, not deleted here.
    bool heldBeforeFollow_ = false;
    bool wentElsewhere_ = false;
    QMetaObject::Connection followStarts_;
    QMetaObject::Connection followEnds_;
};
