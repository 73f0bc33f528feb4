#pragma once
#include "store/Vault.h"
#include "ui_Unit3.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMainWindow>
#include <QPalette>
#include <QStyledItemDelegate>

#include <functional>

class QMenu;
class QTimer;
class TMainForm;

// The rows of ListView1: the in-memory copy of the vault, record k in row k,
// kept as stored and decoded only for showing.
class TLockboxList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { WebsiteColumn, AddressColumn, UserNameColumn, PasswordColumn, RemarkColumn };
    static inline const QString PasswordMask = QStringLiteral("******");

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const TLockboxRecord &Record(int row) const { return rows_[row]; }
    // The text of a cell as stored, decoded.
    QString Text(int row, int column) const;

    void AppendRecords(const QList<TLockboxRecord> &records);
    void SetRecord(int row, const TLockboxRecord &record);
    void RemoveRecord(int row);
    // Takes the file's records as the rows, row for row. Rows that stay keep
    // their identity, so an open edit dialog keeps its row.
    void ReplaceRecords(const QList<TLockboxRecord> &records);

    // Which rows show their password instead of the mask.
    void SetRevealed(std::function<bool(int row)> revealed) { revealed_ = std::move(revealed); }
    // Tells the views that the password column must be drawn anew.
    void PasswordsChanged();

private:
    QList<TLockboxRecord> rows_;
    std::function<bool(int row)> revealed_;
};

// Editing a row's caption in place: the editor keeps within the field's
// capacity, and an accepted text goes to the vault.
class TCaptionDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TCaptionDelegate(TMainForm *form);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

private:
    TMainForm *form_;
};

// The main window: owns the open data files, shows every vault entry in
// ListView1 and runs the commands. The controls of the layout are public
// members under their layout names.
class TMainForm : public QMainWindow, public Ui::TMainForm
{
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    QMenu *PopupMenu1;
    QTimer *Timer1;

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
    // An in-place edit of row `row`'s caption was accepted.
    void ListView1Edited(int row, const QString &caption);

    // Fills ListView1 with the vault's records from the current position on.
    void ShowLockbox();
    void DeleteLockbox(int index);
    // Reads the whole vault again into ListView1.
    void ReloadLockbox();

    // Runs a change to the vault. Should it fail, the change may have got part
    // way, so the list is read again from the file before the failure goes
    // on to the guard: row k stays entry k.
    template <typename F> void ChangeLockbox(F &&change)
    {
        try {
            std::forward<F>(change)();
        } catch (...) {
            ReloadLockbox();
            throw;
        }
    }

    // The first selected row in list order, or -1.
    int FirstSelectedRow() const;

    static inline const QString NothingSelectedText = QStringLiteral("你未选中任何内容！！！");

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadRecords(const std::function<void(const QList<TLockboxRecord> &)> &take);
    void listFocusChanged();
    // The row the edit and delete commands act on: the first selected one.
    // With none selected, tells the user so and returns -1.
    int commandRow();

    TLockboxList *entries_;
    QPalette listPalette_;
};
