#pragma once
#include "LockboxList.h"
#include "notebook/ConflictCopies.h"
#include "notebook/FileStamp.h"
#include "ui_Unit3.h"

#include <QHash>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QStyledItemDelegate>

#include <chrono>
#include <memory>

namespace notebook
{
class Session;
}

class QLabel;
class QMenu;
class QTimer;
class QFileSystemWatcher;
class TEntryFilter;
class TFindBar;
class THealthCheck;
class TMainForm;
class TNotebookLock;
class TSecretClipboard;

// Editing a row's caption in place: the editor keeps within the field's
// capacity; the list saves what it accepts. It shows as an editor from the
// moment it opens: framed, at least as tall as an edit, in the list's own
// colours (its text selected in the selection colour, never in the colours
// the list takes while the focus is elsewhere).
class TCaptionDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    // The colours the editor takes: the list's while it has the focus.
    void SetEditorPalette(const QPalette &palette) { palette_ = palette; }

    // While held, an open editor keeps what was typed, unsaved and open,
    // whatever happens to its window: the lock hides the window, and closing
    // the program drops the text, as it drops an open entry dialog's.
    void Hold(bool held) { held_ = held; }

protected:
    bool eventFilter(QObject *editor, QEvent *event) override;

private:
    bool held_ = false;
    QPalette palette_;
};

// The main window: owns the open data files, shows the vault's entries in
// ListView1 and runs the commands. ListView1 shows the entry list through the
// find bar's filter: a row of the view is mapped to its entry before any
// command acts on it.
class TMainForm : public QMainWindow, private Ui::TMainForm
{
    Q_OBJECT
public:
    // When the entries are read: at once, or on a worker thread behind the
    // login window (the program's start; the notebook finishes the read
    // before the list is first shown).
    enum class EntriesRead { AtOnce, BehindLogin };
    explicit TMainForm(QWidget *parent = nullptr, EntriesRead read = EntriesRead::AtOnce);
    ~TMainForm() override;

    // Starts the start-up gate: the first window opens once the event loop
    // runs.
    void StartGate();
    // The notebook's lock: the clipboard and the caption editor follow it.
    void SetNotebookLock(TNotebookLock *lock);

    TLockboxList *Entries() const { return entries_; }
    // The notebook's session: its files, its login, its forms. It lives as
    // long as this window.
    notebook::Session *Session() const { return session_.get(); }

signals:
    // The start-up gate is due: the window has hidden itself, and the first
    // window of the program (the help or the login) is to open.
    void gateDue();

public:
    // Makes the window's controls before it is first shown.
    void setVisible(bool visible) override;

    void FormCreate(EntriesRead read = EntriesRead::AtOnce);
    // The data folder changed (a file written, renamed over or removed by
    // a sync tool, a restore, lockbox-cli): once no dialog, editor or box
    // is open, the list shows what the files hold now.
    void DataFolderChanged();
    // The notebook has just been opened: the conflict copies in the folder
    // now parted from it before, at a state this run never saw.
    void RememberCopiesAtOpen();
    // Offers to merge the sync tools' conflict copies in the data folder
    // that the user has not declined in this run.
    void OfferConflictCopies();
    void FormClose();
    void FormResize();
    void Timer1Timer();
    void N1Click();
    void N6Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N8Click();
    void CopyUserNameActionTriggered();
    void CopyPasswordActionTriggered();
    void OpenAddressActionTriggered();
    void SealActionTriggered();
    void UnsealActionTriggered();
    void ImportActionTriggered();
    void ExportActionTriggered();
    void UndoActionTriggered();
    void RedoActionTriggered();
    void FindBarTextChanged(const QString &text);
    void FindBarCloseRequested();
    void FindBarToList();
    void HealthCheckActionTriggered();
    void ListView1ContextPopup(const QPoint &pos);

    // The entry of the first selected row in list order, or -1.
    int FirstSelectedRow() const;

    static inline const QString NothingSelectedText = QStringLiteral("你未选中任何内容！！！");
    static inline const QString CopiedUserNameText = QStringLiteral("用户名已复制");
    static QString CopiedPasswordText(std::chrono::milliseconds clearDelay);
    static inline const QString NoAddressText = QStringLiteral("这条记录没有网址！！！");
    static inline const QString NotWebAddressText =
        QStringLiteral("只能打开 http 或 https 网址！！！");
    static inline const QString BadAddressText = QStringLiteral("网址无效，无法打开！！！");
    static inline const QString BrowserFailedText = QStringLiteral("没能打开浏览器！！！");
    // The address handed to the browser for a stored one, or an empty text
    // and the notice that says why it cannot be opened.
    static QString BrowserAddress(const QString &stored, QString *refusal);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMenu *PopupMenu1;
    QTimer *Timer1;
    QAction *CopyUserNameAction;
    QAction *CopyPasswordAction;
    QAction *OpenAddressAction;
    QAction *SealAction;
    QAction *UnsealAction;
    QAction *HealthCheckAction;
    QAction *ImportAction;
    QAction *ExportAction;
    QAction *UndoAction;
    QAction *RedoAction;
    TFindBar *FindBar = nullptr;
    // Says what was copied, for a few seconds, over the list's bottom left.
    QLabel *CopyTip = nullptr;
    QTimer *CopyTipTimer = nullptr;

    void buildWindow();
    void listFocusChanged();
    // See TCaptionDelegate::Hold.
    void holdEditors(bool held);
    TFindBar *findBar();
    void showFindCount();
    // Under the find bar, while the passwords are checked: why the selected
    // entry is listed.
    void showReasons();
    // The find bar's password check (密码体检): the list shows only the
    // entries whose password is empty, weak or reused, and follows changes.
    bool inHealthCheck() const;
    void leaveHealthCheck();
    void healthFindingsChanged();
    void showTip(const QString &text);
    // Undo and redo name the change they would act on, greyed with none.
    void showHistory();
    // Selects the entry an undo or redo changed, when the list shows it.
    void showChangedEntry(int row);
    // The row the edit and delete commands act on: the first selected one.
    // With none selected, tells the user so and returns -1.
    int commandRow();
    // Watches the data folder and the file the entries are read from.
    void watchDataFolder();
    // Whether the user is in the middle of something the rows must not
    // change under: an entry dialog, an in-place rename, a box, the lock.
    bool busyWithEntries() const;
    bool hasNewConflictCopy() const;
    QFileSystemWatcher *folderWatch_ = nullptr;
    // Conflict copies found when the notebook was opened, and those the
    // user declined to merge in this run.
    QStringList copiesAtOpen_;
    QStringList copiesDeclined_;
    // Copies that could not be merged (too large, unreadable, another key
    // not given), named once: not offered again until they change.
    QHash<QString, notebook::FileStamp> copiesLeft_;
    bool offeredBefore(const notebook::ConflictCopy &copy) const;
    QTimer *folderSettle_ = nullptr;

    std::unique_ptr<notebook::Session> session_;
    TLockboxList *entries_;
    TEntryFilter *shown_ = nullptr;
    THealthCheck *health_ = nullptr;
    TCaptionDelegate *captions_ = nullptr;
    TSecretClipboard *clipboard_;
    QPointer<TNotebookLock> lock_;
    QPalette listPalette_;
    // Whether the controls of the layout have been made; see buildWindow().
    bool built_ = false;
};
