#include "Unit3.h"

#include "Globals.h"
#include "TextField.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"
#include "Unit5.h"
#include "Unit6.h"
#include "WindowFrame.h"
#include "lockbox_config.h"
#include "platform/FileServices.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "store/DataDir.h"
#include "store/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

QWidget *TCaptionDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        InstallByteLimit(edit, int(decltype(TLockboxRecord::Website)::Capacity));
    return editor;
}

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    MainForm = this;
    fonts::UseLayoutPixelSizes(this);

    entries_ = new TLockboxList(LockboxFile, this);
    ListView1->setModel(entries_);
    ListView1->setItemDelegate(new TCaptionDelegate(this));
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    listPalette_ = ListView1->palette();
    entries_->SetRevealed([this](int row) {
        return ListView1->hasFocus() && ListView1->selectionModel()->isRowSelected(row);
    });
    ListView1->installEventFilter(this);
    ListView1->setFocus();
    listFocusChanged();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({N7, N8, N9, N10});

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(1);

    connect(Timer1, &QTimer::timeout, this, GuardedSlot(this, &TMainForm::Timer1Timer));
    connect(N1, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N1Click));
    connect(N6, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N6Click));
    connect(N2, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N2Click));
    connect(N3, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N3Click));
    connect(N4, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N4Click));
    connect(N7, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N1Click));
    connect(N9, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N6Click));
    connect(N10, &QAction::triggered, this, GuardedSlot(this, &TMainForm::N2Click));
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            GuardedSlot(this, &TMainForm::ListView1ContextPopup));
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, entries_,
            &TLockboxList::PasswordsChanged);

    // The client area below the menu bar is 607 x 430.
    resize(607, 430 + MainMenu1->sizeHint().height());
    PlaceOnScreen(this, {225, 148});

    Guarded([this] { FormCreate(); });
    FormResize();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    const QString dir = DataDirPath();
    datadir::Ensure(dir);
    // Before either file is read: a notebook copied in from elsewhere may be
    // open to every user of the machine. The program goes on either way.
    if (const QStringList open = datadir::MakePrivate(dir); !open.isEmpty())
        ShowMessageBox(datadir::NotPrivateText(open), QStringLiteral("警告"), MessageIcon::Warning);
    const bool newFile = !fs::FileExists(ConfigFilePath()) || !fs::FileExists(LockboxFilePath());
    settings::OpenOrCreate(ConfigFile, ConfigFilePath(), ConfigRecord,
                           QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));
    ConfigRecordSound = true;
    vault::OpenOrCreate(LockboxFile, LockboxFilePath());
    entries_->ShowLockbox();
    // Last, so that a failure leaves the list loaded: the new files' names
    // reach the disk with their folder.
    if (newFile)
        datadir::Sync(dir);
}

void TMainForm::FormClose()
{
    // A file that start-up never opened is passed over, and a close that
    // fails is reported but does not keep the program from ending: otherwise
    // the window could never be closed.
    for (RecordFile *file : {&ConfigFile, &LockboxFile}) {
        if (file->IsOpen())
            Guarded([file] { file->Close(); });
    }
}

void TMainForm::FormResize()
{
    const double w = width();
    const int widths[] = {int(w * 9 / 50), int(w * 9 / 50), int(w * 8 / 50), int(w * 10 / 50),
                          // Below a width of 31 the rule would give a negative width.
                          std::max(0, int(w * 13 / 50 - 8))};
    for (int c = 0; c < 5; ++c)
        ListView1->header()->resizeSection(c, widths[c]);
}

void TMainForm::StartGate()
{
    Timer1->start();
}

void TMainForm::Timer1Timer()
{
    // Settings that could not be read leave the notebook locked: the login
    // then accepts no password.
    if (ConfigRecordSound && ConfigRecord.ShowHelp == 1) {
        HelpForm = new THelpForm();
        HelpForm->show();
    } else {
        LoginForm = new TLoginForm();
        LoginForm->show();
    }
    hide();
    Timer1->stop();
    if (!ConfigRecordSound && LoginForm)
        LoginForm->TellSettingsUnreadable();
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

void TMainForm::ListView1ContextPopup(const QPoint &pos)
{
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
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex &i : rows)
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    Guarded([this] { FormClose(); });
    event->accept();
    // Closing the main window ends the program: no other window stays.
    QList<QPointer<QWidget>> others;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible())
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
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::listFocusChanged()
{
    // The selection is drawn only while the list has the focus, and only
    // then do the selected rows show their passwords.
    if (ListView1->hasFocus()) {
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
    entries_->PasswordsChanged();
}
