#include "Unit3.h"

#include "CopyPassword.h"
#include "EntryFilter.h"
#include "FindBar.h"
#include "Globals.h"
#include "HealthCheck.h"
#include "ImportExport.h"
#include "NotebookLock.h"
#include "SealForm.h"
#include "SecretClipboard.h"
#include "TextField.h"
#include "Unit4.h"
#include "Unit5.h"
#include "Unit6.h"
#include "WindowFrame.h"
#include "lockbox_config.h"
#include "notebook/ConflictCopies.h"
#include "notebook/Session.h"
#include "platform/FileServices.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "platform/Shell.h"
#include "platform/WebAddress.h"
#include "store/DataDir.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>

QWidget *TCaptionDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        InstallByteLimit(edit, int(decltype(TLockboxRecord::Website)::Capacity));
        // Unframed, in the row's place, the editor looked like the row
        // unselected: users typed into it thinking the row was left.
        edit->setFrame(true);
        edit->setPalette(palette_);
        edit->setAutoFillBackground(true);
    }
    return editor;
}

void TCaptionDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    if (!held_)
        QStyledItemDelegate::setModelData(editor, model, index);
}

void TCaptionDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    // A framed edit needs more height than a row: it grows around the row's
    // middle rather than cut its text.
    const int needed = editor->sizeHint().height();
    QRect place = editor->geometry();
    if (place.height() < needed) {
        place.setTop(place.center().y() - needed / 2);
        place.setHeight(needed);
        editor->setGeometry(place);
    }
}

bool TCaptionDelegate::eventFilter(QObject *editor, QEvent *event)
{
    // The editor saves and closes when it loses the focus, as its window is
    // hidden or closed; a save may raise a box, and nothing may wait on a box
    // then.
    if (held_)
        return false;
    return QStyledItemDelegate::eventFilter(editor, event);
}

TMainForm::TMainForm(QWidget *parent, EntriesRead read) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    MainForm = this;
    session_ = std::make_unique<notebook::Session>(DataDirPath(), ProgramFiles());
    entries_ = new TLockboxList(session_->Entries(), this);
    // The slow steps of the session (a key derivation, a file written whole)
    // show the busy cursor over every window.
    session_->SetBusy([](bool on) {
        if (on)
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });

    clipboard_ = new TSecretClipboard(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, GuardedSlot(this, &TMainForm::Timer1Timer));

    Guarded([this, read] { FormCreate(read); });
}

void TMainForm::setVisible(bool visible)
{
    if (visible)
        buildWindow();
    QMainWindow::setVisible(visible);
}

void TMainForm::buildWindow()
{
    // The window stays hidden until the right master password is typed, so
    // its controls are made when it is first shown: the first window of the
    // program, the login or the help window, opens without waiting for them.
    if (built_)
        return;
    built_ = true;
    setupUi(this);
    fonts::UseLayoutPixelSizes(this);

    // What the view shows of the entries: made with the view, which alone
    // asks it anything.
    shown_ = new TEntryFilter(entries_, this);
    connect(shown_, &TEntryFilter::countsChanged, this, &TMainForm::showFindCount);
    ListView1->setModel(shown_);
    captions_ = new TCaptionDelegate(this);
    ListView1->setItemDelegate(captions_);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    // While the window is built, hidden, the view is not told of the column
    // widths set by FormResize below: told, it would lay out every row of the
    // vault before the first window opens (100,000 rows took longer than
    // loading them). It lays them out when it is first shown.
    const QSignalBlocker hiddenColumns(ListView1->header());
    listPalette_ = ListView1->palette();
    captions_->SetEditorPalette(listPalette_);
    entries_->SetRevealed([this](int row) {
        if (!ListView1->hasFocus())
            return false;
        const QModelIndex shown = shown_->mapFromSource(entries_->index(row, 0));
        return shown.isValid() && ListView1->selectionModel()->isRowSelected(shown.row());
    });
    ListView1->installEventFilter(this);
    ListView1->setFocus();
    listFocusChanged();

    // Find, and copying without showing: shortcuts of the whole window, shown
    // in the context menu below the layout's four items.
    const auto command = [this](QAction *&action, const char *name, const QString &text,
                                QKeyCombination key) {
        action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
    };
    command(CopyUserNameAction, "CopyUserNameAction", QStringLiteral("复制用户名"),
            Qt::CTRL | Qt::Key_B);
    command(CopyPasswordAction, "CopyPasswordAction", QStringLiteral("复制密码"),
            Qt::CTRL | Qt::Key_C);
    command(OpenAddressAction, "OpenAddressAction", QStringLiteral("打开网址"),
            Qt::CTRL | Qt::Key_U);
    // Inside a line edit (the find bar, the caption editor) the keys stay
    // the edit's own undo and redo: it takes them before the window does.
    command(UndoAction, "UndoAction", QStringLiteral("撤销"), Qt::CTRL | Qt::Key_Z);
    command(RedoAction, "RedoAction", QStringLiteral("重做"), Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    N8->setShortcut(Qt::CTRL | Qt::Key_F);
    for (QAction *action :
         {N8, UndoAction, RedoAction, CopyUserNameAction, CopyPasswordAction, OpenAddressAction}) {
        action->setShortcutVisibleInContextMenu(true);
        addAction(action);
    }

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // The layout's four items first, in their order, so that the menu key
    // and the arrow keys reach them as they always did; the commands this
    // program added follow below a separator.
    PopupMenu1->addActions({N7, N8, N9, N10});
    PopupMenu1->addSeparator();
    PopupMenu1->addActions({UndoAction, RedoAction});
    PopupMenu1->addActions({CopyUserNameAction, CopyPasswordAction, OpenAddressAction});

    // Commands of the context menu alone, each run by its handler.
    const auto menuCommand = [this](QAction *&action, const char *name, const QString &text,
                                    void (TMainForm::*handler)()) {
        action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        PopupMenu1->addAction(action);
        connect(action, &QAction::triggered, this, GuardedSlot(this, handler));
    };
    // The password check (it opens the find bar too), import and export, and
    // the sealed form, turned on and off from here: one of the two is greyed.
    menuCommand(HealthCheckAction, "HealthCheckAction", QStringLiteral("密码体检"),
                &TMainForm::HealthCheckActionTriggered);
    menuCommand(ImportAction, "ImportAction", QStringLiteral("导入…"),
                &TMainForm::ImportActionTriggered);
    menuCommand(ExportAction, "ExportAction", QStringLiteral("导出…"),
                &TMainForm::ExportActionTriggered);
    menuCommand(SealAction, "SealAction", QStringLiteral("加密保存…"),
                &TMainForm::SealActionTriggered);
    menuCommand(UnsealAction, "UnsealAction", QStringLiteral("取消加密保存…"),
                &TMainForm::UnsealActionTriggered);
    connect(N1, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N1Click));
    connect(N6, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N6Click));
    connect(N2, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N2Click));
    connect(N3, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N3Click));
    connect(N4, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N4Click));
    connect(N7, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N1Click));
    connect(N9, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N6Click));
    connect(N10, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N2Click));
    connect(N8, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N8Click));
    connect(CopyUserNameAction, &QAction::triggered, this,
            GuardedSlot(this, &TMainForm::CopyUserNameActionTriggered));
    connect(CopyPasswordAction, &QAction::triggered, this,
            GuardedSlot(this, &TMainForm::CopyPasswordActionTriggered));
    connect(OpenAddressAction, &QAction::triggered, this,
            GuardedSlot(this, &TMainForm::OpenAddressActionTriggered));
    connect(UndoAction, &QAction::triggered, this,
            GuardedSlot(this, &TMainForm::UndoActionTriggered));
    connect(RedoAction, &QAction::triggered, this,
            GuardedSlot(this, &TMainForm::RedoActionTriggered));
    connect(entries_, &TLockboxList::historyChanged, this, &TMainForm::showHistory);
    showHistory();
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            GuardedSlot(this, &TMainForm::ListView1ContextPopup));
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                entries_->PasswordsChanged(shown_->SpannedEntries(selected));
                entries_->PasswordsChanged(shown_->SpannedEntries(deselected));
                showReasons();
            });
    connect(ListView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { showReasons(); });

    // The client area below the menu bar is 607 x 430.
    resize(607, 430 + MainMenu1->sizeHint().height());
    PlaceOnScreen(this, {225, 148});
    FormResize();
}

TMainForm::~TMainForm()
{
    // The list goes before the session that owns its notebook.
    delete entries_;
}

void TMainForm::FormCreate(EntriesRead read)
{
    const QString dir = DataDirPath();
    datadir::Ensure(dir);
    // Before either file is read: a notebook copied in from elsewhere may be
    // open to every user of the machine. The program goes on either way.
    if (const QStringList open = datadir::MakePrivate(dir); !open.isEmpty())
        ShowMessageBox(datadir::NotPrivateText(open), QStringLiteral("警告"), MessageIcon::Warning);
    session_->OpenSettings();
    const bool newFile = session_->NewFiles();
    watchDataFolder();
    // A sealed notebook is read after the login, not before.
    if (const std::optional<EInOutError> failure = session_->OpenEntries())
        entries_->TellNotOpened(*failure);
    if (session_->IsSealed())
        return;
    entries_->Opened();
    // A first start (no settings, or no vault) has little or nothing to
    // read: at once, before the folder's flush below.
    if (read == EntriesRead::BehindLogin && !newFile)
        entries_->ReadBehind();
    else
        entries_->ShowLockbox();
    // Last, so that a failure leaves the list loaded: the new files' names
    // reach the disk with their folder.
    if (newFile)
        datadir::Sync(dir);
}

void TMainForm::watchDataFolder()
{
    if (folderWatch_)
        return;
    folderWatch_ = new QFileSystemWatcher(this);
    // Renames over a file, new files and removals show as changes of the
    // folder; writes into a file in place, as changes of the file.
    folderWatch_->addPath(DataDirPath());
    folderSettle_ = new QTimer(this);
    folderSettle_->setSingleShot(true);
    // A sync tool writes a file in steps: the list is read once they have
    // settled, and again while the user is busy, until they are not.
    folderSettle_->setInterval(150);
    connect(folderSettle_, &QTimer::timeout, this,
            GuardedSlot(this, &TMainForm::DataFolderChanged));
    const auto changed = [this] { folderSettle_->start(); };
    connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(folderWatch_, &QFileSystemWatcher::fileChanged, this, changed);
    for (const QString &path : {LockboxFilePath(), SealedFilePath(), ConfigFilePath()})
        if (QFileInfo::exists(path))
            folderWatch_->addPath(path);
}

bool TMainForm::busyWithEntries() const
{
    // Before the first login the list has not been made yet, and while the
    // lock hides it nobody looks at it: the new contents wait for the login.
    if (!built_ || !isVisible() || (lock_ && lock_->IsLocked()))
        return true;
    // An in-place rename: its editor lives on the list's viewport.
    for (const QLineEdit *editor : ListView1->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            return true;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return true;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() &&
            (qobject_cast<TAddLockboxForm *>(w) || qobject_cast<TChangePasswordForm *>(w) ||
             qobject_cast<QMessageBox *>(w)))
            return true;
    return false;
}

void TMainForm::DataFolderChanged()
{
    // The vault file is the reader's until it is done.
    entries_->FinishReading();
    // A file renamed over another is a new file to watch.
    for (const QString &path : {LockboxFilePath(), SealedFilePath(), ConfigFilePath()})
        if (QFileInfo::exists(path) && !folderWatch_->files().contains(path))
            folderWatch_->addPath(path);
    if (!entries_->ChangedOnDisk() && !hasNewConflictCopy())
        return;
    if (busyWithEntries()) {
        folderSettle_->start(400);
        return;
    }
    folderSettle_->setInterval(150);
    if (entries_->ChangedOnDisk()) {
        entries_->CatchUp();
        // Shown, not told, unless what another computer wrote had to be
        // merged with the rows and the merge written.
        entries_->TellWrittenMerge();
        showFindCount();
        const QModelIndex current = ListView1->currentIndex();
        if (current.isValid())
            ListView1->scrollTo(current);
    }
    OfferConflictCopies();
}

bool TMainForm::offeredBefore(const notebook::ConflictCopy &copy) const
{
    if (copiesDeclined_.contains(copy.path))
        return true;
    const auto left = copiesLeft_.constFind(copy.path);
    return left != copiesLeft_.constEnd() && *left == notebook::StampOf(copy.path, copy.sealed);
}

bool TMainForm::hasNewConflictCopy() const
{
    for (const notebook::ConflictCopy &c : notebook::FindConflictCopies(DataDirPath()))
        if (!offeredBefore(c))
            return true;
    return false;
}

void TMainForm::RememberCopiesAtOpen()
{
    copiesAtOpen_.clear();
    for (const notebook::ConflictCopy &c : notebook::FindConflictCopies(DataDirPath()))
        copiesAtOpen_.append(c.path);
}

void TMainForm::OfferConflictCopies()
{
    const QList<notebook::ConflictCopy> found = notebook::FindConflictCopies(DataDirPath());
    QList<notebook::ConflictCopy> offered;
    QStringList paths;
    for (const notebook::ConflictCopy &c : found)
        if (!offeredBefore(c)) {
            offered.append(c);
            paths.append(c.path);
        }
    if (offered.isEmpty() || entries_->ReadOnly() || entries_->IsWiped())
        return;
    const QPointer<TMainForm> self(this);
    if (!AskQuestion(TLockboxList::CopyOfferText(paths), QStringLiteral("提示"))) {
        if (self)
            copiesDeclined_.append(paths);
        return;
    }
    for (const notebook::ConflictCopy &c : offered) {
        if (!self || entries_->ReadOnly())
            return;
        const notebook::FileStamp stamp = notebook::StampOf(c.path, c.sealed);
        notebook::Notebook::CopyOutcome outcome = notebook::Notebook::CopyOutcome::Left;
        const QString told = entries_->MergeCopy(
            c.path, c.sealed, !copiesAtOpen_.contains(c.path),
            [self](const QString &path) -> std::optional<QByteArray> {
                if (!self)
                    return std::nullopt;
                return AskCopyPassword(self, path);
            },
            &outcome);
        if (!self)
            return;
        // Named once: offered again only once it has changed.
        if (outcome == notebook::Notebook::CopyOutcome::Left)
            copiesLeft_.insert(c.path, stamp);
        ShowMessageBox(told, QStringLiteral("提示"), MessageIcon::None);
    }
}

void TMainForm::FormClose()
{
    // A file that start-up never opened is passed over, and a close that
    // fails is reported but does not keep the program from ending: otherwise
    // the window could never be closed.
    for (const notebook::Message &failure : session_->CloseFiles())
        ShowErrorBox(failure.text);
}

void TMainForm::FormResize()
{
    if (!built_)
        return;
    const double w = width();
    const int widths[] = {int(w * 9 / 50), int(w * 9 / 50), int(w * 8 / 50), int(w * 10 / 50),
                          // Below a width of 31 the rule would give a negative width.
                          std::max(0, int(w * 13 / 50 - 8))};
    for (int c = 0; c < 5; ++c)
        ListView1->header()->resizeSection(c, widths[c]);
}

void TMainForm::SetNotebookLock(TNotebookLock *lock)
{
    lock_ = lock;
    lock->SetFirstWindow(this);
    // Reading the clipboard may wait on the program that holds it: not
    // before the windows are hidden.
    connect(lock, &TNotebookLock::locked, clipboard_, &TSecretClipboard::ClearSecret);
    connect(lock, &TNotebookLock::locking, this, [this] {
        holdEditors(true);
        if (AddLockboxForm)
            AddLockboxForm->Lock();
        // Nothing of the passwords outlives the lock, hashes included: the
        // password check ends and is not taken up again at the unlock.
        if (inHealthCheck())
            FindBarCloseRequested();
    });
    connect(lock, &TNotebookLock::unlocked, this, [this] {
        holdEditors(false);
        if (AddLockboxForm)
            AddLockboxForm->Unlock();
    });
}

void TMainForm::StartGate()
{
    Timer1->start();
}

void TMainForm::Timer1Timer()
{
    hide();
    Timer1->stop();
    emit gateDue();
}

void TMainForm::N1Click()
{
    auto *form = new TAddLockboxForm();
    AddLockboxForm = form;
    form->show();
}

void TMainForm::N6Click()
{
    const int row = commandRow();
    if (row < 0)
        return;
    auto *form = new TAddLockboxForm();
    AddLockboxForm = form;
    form->OpenForEdit(QPersistentModelIndex(entries_->index(row, 0)));
    form->show();
}

void TMainForm::N2Click()
{
    const int row = commandRow();
    if (row < 0)
        return;
    CurrentIndex = row;
    entries_->Remove(CurrentIndex);
}

void TMainForm::N3Click()
{
    ChangePasswordForm = new TChangePasswordForm();
    ChangePasswordForm->show();
}

void TMainForm::N4Click()
{
    AboutForm = new TAboutForm();
    AboutForm->show();
}

TFindBar *TMainForm::findBar()
{
    // Made on the first find: a window that never finds pays nothing for it.
    if (!FindBar) {
        FindBar = new TFindBar(centralwidget);
        centralLayout->addWidget(FindBar);
        connect(FindBar, &TFindBar::textChanged, this,
                GuardedSlot(this, &TMainForm::FindBarTextChanged));
        connect(FindBar, &TFindBar::closeRequested, this,
                GuardedSlot(this, &TMainForm::FindBarCloseRequested));
        connect(FindBar, &TFindBar::toList, this, GuardedSlot(this, &TMainForm::FindBarToList));
    }
    return FindBar;
}

void TMainForm::N8Click()
{
    // Find starts afresh over every entry.
    if (inHealthCheck()) {
        leaveHealthCheck();
        FindBar->Close();
    }
    findBar()->Open();
    showFindCount();
}

void TMainForm::FindBarTextChanged(const QString &text)
{
    shown_->SetFindText(text);
    showFindCount();
    const QModelIndex current = ListView1->currentIndex();
    if (current.isValid())
        ListView1->scrollTo(current);
    else
        ListView1->scrollToTop();
}

void TMainForm::FindBarCloseRequested()
{
    // Every entry shows again; the selected ones stay selected, in sight.
    leaveHealthCheck();
    FindBar->Close();
    ListView1->setFocus();
    if (ListView1->currentIndex().isValid())
        ListView1->scrollTo(ListView1->currentIndex());
}

void TMainForm::FindBarToList()
{
    ListView1->setFocus();
    if (!ListView1->selectionModel()->hasSelection() && shown_->rowCount() > 0)
        ListView1->selectionModel()->setCurrentIndex(
            shown_->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::showFindCount()
{
    if (!FindBar || !FindBar->isVisible())
        return;
    // The check's counts are the whole notebook's: what is typed narrows
    // the rows, not what is left to mend. Until the worker is done, the weak
    // ones are not all known: the bar says how far it is instead.
    if (inHealthCheck() && health_->IsEstimating())
        FindBar->ShowCountText(
            THealthCheck::ProgressText(health_->Estimated(), health_->ToEstimate()));
    else if (inHealthCheck())
        FindBar->ShowCountText(THealthCheck::CountsText(health_->Count()));
    else
        FindBar->ShowCount(shown_->ShownCount(), entries_->rowCount());
    showReasons();
}

void TMainForm::showReasons()
{
    if (!FindBar)
        return;
    if (!inHealthCheck()) {
        FindBar->ShowDetail({});
        return;
    }
    // The current row, when it is selected: one entry, the one the user
    // looks at.
    const QModelIndex current = ListView1->currentIndex();
    QString reasons;
    if (current.isValid() && ListView1->selectionModel()->isRowSelected(current.row())) {
        const int row = shown_->mapToSource(current).row();
        const QString why = health_->Reasons(row);
        if (!why.isEmpty())
            reasons =
                QStringLiteral("%1：%2").arg(entries_->Text(row, TLockboxList::WebsiteColumn), why);
    }
    FindBar->ShowDetail(reasons);
}

bool TMainForm::inHealthCheck() const
{
    return health_ && health_->IsRunning();
}

void TMainForm::HealthCheckActionTriggered()
{
    if (!health_) {
        health_ = new THealthCheck(entries_, this);
        health_->setObjectName(QStringLiteral("HealthCheck"));
        connect(health_, &THealthCheck::findingsChanged, this,
                GuardedSlot(this, &TMainForm::healthFindingsChanged));
        connect(health_, &THealthCheck::progressChanged, this, &TMainForm::showFindCount);
    }
    if (!inHealthCheck()) {
        // The check starts over every entry, whatever was being found.
        if (FindBar)
            FindBar->Close();
        health_->Start();
        shown_->SetOnly([this](int row) { return health_->Findings(row) != 0; });
        // Each row says why it is listed, and so does the bar for the
        // selected one.
        shown_->SetToolTips([this](int row) { return health_->Reasons(row); });
    }
    findBar()->Open();
    findBar()->SetCaption(TFindBar::CheckCaption);
    showFindCount();
    ListView1->scrollToTop();
}

void TMainForm::leaveHealthCheck()
{
    if (!inHealthCheck())
        return;
    health_->Stop();
    shown_->SetOnly({});
    shown_->SetToolTips({});
    FindBar->ShowDetail({});
    FindBar->SetCaption(TFindBar::FindCaption);
}

void TMainForm::healthFindingsChanged()
{
    // A selected entry whose password was mended leaves the rows: the row
    // that takes its place is selected, the next one to mend.
    const QItemSelectionModel *selection = ListView1->selectionModel();
    const bool hadSelection = selection->hasSelection();
    const int at = ListView1->currentIndex().row();
    shown_->OnlyChanged();
    if (hadSelection && !selection->hasSelection() && at >= 0 && shown_->rowCount() > 0)
        ListView1->selectionModel()->setCurrentIndex(
            shown_->index(std::min(at, shown_->rowCount() - 1), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    showFindCount();
}

QString TMainForm::CopiedPasswordText(std::chrono::milliseconds clearDelay)
{
    const auto seconds = (clearDelay.count() + 999) / 1000;
    return QStringLiteral("密码已复制，%1秒后清除").arg(seconds);
}

void TMainForm::CopyUserNameActionTriggered()
{
    const int row = commandRow();
    if (row < 0)
        return;
    clipboard_->CopyText(entries_->Text(row, TLockboxList::UserNameColumn));
    showTip(CopiedUserNameText);
}

void TMainForm::CopyPasswordActionTriggered()
{
    const int row = commandRow();
    if (row < 0)
        return;
    clipboard_->CopySecret(entries_->Text(row, TLockboxList::PasswordColumn));
    showTip(CopiedPasswordText(TSecretClipboard::ClearDelay()));
}

QString TMainForm::BrowserAddress(const QString &stored, QString *refusal)
{
    const web::Address address = web::FromStored(stored);
    switch (address.problem) {
    case web::Problem::None:
        return address.url.toString(QUrl::FullyEncoded);
    case web::Problem::Empty:
        *refusal = NoAddressText;
        break;
    case web::Problem::NotWeb:
        *refusal = NotWebAddressText;
        break;
    case web::Problem::Invalid:
        *refusal = BadAddressText;
        break;
    }
    return {};
}

void TMainForm::OpenAddressActionTriggered()
{
    const int row = commandRow();
    if (row < 0)
        return;
    QString refusal;
    const QString address =
        BrowserAddress(entries_->Text(row, TLockboxList::AddressColumn), &refusal);
    if (address.isEmpty())
        ShowMessageBox(refusal, QStringLiteral("提示"), MessageIcon::None);
    else if (!OpenWebAddress(address))
        ShowMessageBox(BrowserFailedText, QStringLiteral("提示"), MessageIcon::None);
}

void TMainForm::showTip(const QString &text)
{
    if (!CopyTip) {
        CopyTip = new QLabel(centralwidget);
        CopyTip->setObjectName(QStringLiteral("CopyTip"));
        CopyTip->setPalette(QToolTip::palette());
        CopyTip->setAutoFillBackground(true);
        CopyTip->setFrameShape(QFrame::Box);
        CopyTip->setMargin(3);
        CopyTipTimer = new QTimer(this);
        CopyTipTimer->setObjectName(QStringLiteral("CopyTipTimer"));
        CopyTipTimer->setSingleShot(true);
        CopyTipTimer->setInterval(3000);
        connect(CopyTipTimer, &QTimer::timeout, CopyTip, &QWidget::hide);
    }
    CopyTip->setText(text);
    CopyTip->adjustSize();
    const QRect area(ListView1->viewport()->mapTo(centralwidget, QPoint(0, 0)),
                     ListView1->viewport()->size());
    CopyTip->move(area.left() + 8, area.bottom() - CopyTip->height() - 8);
    CopyTip->raise();
    CopyTip->show();
    CopyTipTimer->start();
}

void TMainForm::SealActionTriggered()
{
    if (entries_->IsSealed())
        return;
    // Anyone who has seen the help window knows the initial password: it
    // must not be what guards the sealed entries.
    if (session_->HoldsInitialPassword()) {
        ShowMessageBox(notebook::Session::InitialPasswordText, QStringLiteral("提示"),
                       MessageIcon::None);
        return;
    }
    (new TSealForm(TSealForm::Mode::Seal))->show();
}

void TMainForm::UnsealActionTriggered()
{
    if (entries_->IsSealed())
        (new TSealForm(TSealForm::Mode::Unseal))->show();
}

void TMainForm::ImportActionTriggered()
{
    importexport::Import(*entries_, this);
}

void TMainForm::ExportActionTriggered()
{
    importexport::Export(*entries_, this);
}

void TMainForm::UndoActionTriggered()
{
    showChangedEntry(entries_->Undo());
}

void TMainForm::RedoActionTriggered()
{
    showChangedEntry(entries_->Redo());
}

void TMainForm::showHistory()
{
    const auto show = [](QAction *action, const QString &verb,
                         const TChangeHistory::Change *change) {
        action->setEnabled(change != nullptr);
        action->setText(change ? verb + TChangeHistory::Name(change->kind) : verb);
    };
    show(UndoAction, QStringLiteral("撤销"), entries_->NextUndo());
    show(RedoAction, QStringLiteral("重做"), entries_->NextRedo());
}

void TMainForm::showChangedEntry(int row)
{
    // The find bar may hide the entry: the change is made all the same.
    if (row < 0)
        return;
    const QModelIndex shown = shown_->mapFromSource(entries_->index(row, 0));
    if (!shown.isValid())
        return;
    ListView1->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    ListView1->scrollTo(shown);
}

void TMainForm::ListView1ContextPopup(const QPoint &pos)
{
    SealAction->setEnabled(!entries_->IsSealed());
    UnsealAction->setEnabled(entries_->IsSealed());
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
}

int TMainForm::commandRow()
{
    const int row = FirstSelectedRow();
    if (row < 0)
        ShowMessageBox(NothingSelectedText, QStringLiteral("提示"), MessageIcon::None);
    return row;
}

int TMainForm::FirstSelectedRow() const
{
    if (!built_)
        return -1;
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex &i : rows) {
        const int entry = shown_->mapToSource(i).row();
        if (entry >= 0 && (first < 0 || entry < first))
            first = entry;
    }
    return first;
}

void TMainForm::holdEditors(bool held)
{
    if (captions_)
        captions_->Hold(held);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Before the files close: a caption being renamed would be saved as the
    // window goes, into a closed file.
    holdEditors(true);
    Guarded([this] { FormClose(); });
    event->accept();
    // A password copied from the notebook does not outlive it.
    clipboard_->ClearSecret();
    // Closing the main window ends the program: no other window stays, nor
    // one the lock has hidden.
    const QList<QWidget *> hidden = lock_ ? lock_->HiddenWindows() : QList<QWidget *>();
    QList<QPointer<QWidget>> others;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && (w->isVisible() || hidden.contains(w)))
            others.append(w);
    for (const QPointer<QWidget> &w : others)
        if (w)
            w->close();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Guarded([this] { FormResize(); });
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListView1 &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        listFocusChanged();
    // The Delete key deletes as "删除" does; in the caption editor, which
    // has the focus while open, it stays the editor's.
    if (watched == ListView1 && event->type() == QEvent::KeyPress && ListView1->hasFocus()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            Guarded([this] { N2Click(); });
            return true;
        }
    }
    // Esc in the list closes the find bar too: after Enter or the down arrow
    // has taken the user from the bar to the list, the bar is still open.
    // With the bar closed, Esc goes on to the list as before.
    if (watched == ListView1 && event->type() == QEvent::KeyPress && FindBar &&
        FindBar->isVisible()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            Guarded([this] { FindBarCloseRequested(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::listFocusChanged()
{
    // The selection is drawn only while the list has the focus, or its
    // caption editor has, and only while the list has it do the selected
    // rows show their passwords.
    const QWidget *focus = QApplication::focusWidget();
    if (ListView1->hasFocus() || (focus && ListView1->isAncestorOf(focus))) {
        ListView1->setPalette(listPalette_);
    } else {
        QPalette hidden = listPalette_;
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            hidden.setColor(group, QPalette::Highlight, listPalette_.color(group, QPalette::Base));
            hidden.setColor(group, QPalette::HighlightedText,
                            listPalette_.color(group, QPalette::Text));
        }
        ListView1->setPalette(hidden);
    }
    entries_->PasswordsChanged(shown_->SpannedEntries(ListView1->selectionModel()->selection()));
}
