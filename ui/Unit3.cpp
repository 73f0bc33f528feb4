#include "Unit3.h"

#include "Globals.h"
#include "TextField.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"
#include "Unit5.h"
#include "Unit6.h"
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

// ---- TLockboxList ----

int TLockboxList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TLockboxList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QString TLockboxList::Text(int row, int column) const
{
    const TLockboxRecord &r = rows_[row];
    switch (column) {
    case WebsiteColumn:
        return FromStored(r.Website.Text());
    case AddressColumn:
        return FromStored(r.Address.Text());
    case UserNameColumn:
        return FromStored(r.UserName.Text());
    case PasswordColumn:
        return FromStored(r.Password.Text());
    case RemarkColumn:
        return FromStored(r.Remark.Text());
    }
    return {};
}

QVariant TLockboxList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == PasswordColumn && !(revealed_ && revealed_(index.row())))
            return PasswordMask;
        return Text(index.row(), index.column());
    case Qt::EditRole:
        return Text(index.row(), index.column());
    }
    return {};
}

QVariant TLockboxList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QString captions[] = {QStringLiteral("网站"), QStringLiteral("网址"),
                                       QStringLiteral("用户名"), QStringLiteral("密码"),
                                       QStringLiteral("备注")};
    return section >= 0 && section < 5 ? captions[section] : QVariant();
}

Qt::ItemFlags TLockboxList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == WebsiteColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

void TLockboxList::AppendRecords(const QList<TLockboxRecord> &records)
{
    if (records.isEmpty())
        return;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + records.size() - 1));
    rows_.append(records);
    endInsertRows();
}

void TLockboxList::SetRecord(int row, const TLockboxRecord &record)
{
    rows_[row] = record;
    emit dataChanged(index(row, 0), index(row, 4));
}

void TLockboxList::RemoveRecord(int row)
{
    beginRemoveRows({}, row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

void TLockboxList::ReplaceRecords(const QList<TLockboxRecord> &records)
{
    const int had = int(rows_.size());
    const int has = int(records.size());
    if (has < had) {
        beginRemoveRows({}, has, had - 1);
        rows_.resize(has);
        endRemoveRows();
    } else if (has > had) {
        beginInsertRows({}, had, has - 1);
        rows_.append(records.mid(had));
        endInsertRows();
    }
    std::copy(records.begin(), records.begin() + std::min(had, has), rows_.begin());
    if (std::min(had, has) > 0)
        emit dataChanged(index(0, 0), index(std::min(had, has) - 1, 4));
}

void TLockboxList::PasswordsChanged()
{
    if (!rows_.isEmpty())
        emit dataChanged(index(0, PasswordColumn), index(int(rows_.size()) - 1, PasswordColumn),
                         {Qt::DisplayRole});
}

// ---- TCaptionDelegate ----

TCaptionDelegate::TCaptionDelegate(TMainForm *form) : QStyledItemDelegate(form), form_(form) {}

QWidget *TCaptionDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        InstallByteLimit(edit, int(decltype(TLockboxRecord::Website)::Capacity));
    return editor;
}

void TCaptionDelegate::setModelData(QWidget *editor, QAbstractItemModel *,
                                    const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit || !index.isValid())
        return;
    const int row = index.row();
    const QString caption = edit->text();
    Guarded([&] { form_->ListView1Edited(row, caption); });
}

// ---- TMainForm ----

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    MainForm = this;
    fonts::UseLayoutPixelSizes(this);

    entries_ = new TLockboxList(this);
    ListView1->setModel(entries_);
    ListView1->setItemDelegate(new TCaptionDelegate(this));
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    const int layoutWidths[] = {100, 100, 110, 110, 180};
    for (int c = 0; c < 5; ++c)
        ListView1->header()->resizeSection(c, layoutWidths[c]);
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
    move(225, 148);

    Guarded([this] { FormCreate(); });
    FormResize();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    const QString dir = DataDirPath();
    datadir::Ensure(dir);
    const bool newFile = !fs::FileExists(ConfigFilePath()) || !fs::FileExists(LockboxFilePath());
    settings::OpenOrCreate(ConfigFile, ConfigFilePath(), ConfigRecord,
                           QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));
    ConfigRecordSound = true;
    vault::OpenOrCreate(LockboxFile, LockboxFilePath());
    ShowLockbox();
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
    CurrentIndex = row;
    auto *form = new TAddLockboxForm();
    AddLockboxForm = form;
    form->setWindowTitle(QStringLiteral("编辑"));
    form->Button1->setText(QStringLiteral("修改"));
    form->OpenFor(QPersistentModelIndex(entries_->index(row, 0)));
    form->WebsiteEdit->setText(entries_->Text(row, TLockboxList::WebsiteColumn));
    form->AddressEdit->setText(entries_->Text(row, TLockboxList::AddressColumn));
    form->UserEdit->setText(entries_->Text(row, TLockboxList::UserNameColumn));
    form->PasswordEdit->setText(entries_->Text(row, TLockboxList::PasswordColumn));
    form->RemarkEdit->setText(entries_->Text(row, TLockboxList::RemarkColumn));
    form->show();
}

void TMainForm::N2Click()
{
    const int row = commandRow();
    if (row < 0)
        return;
    CurrentIndex = row;
    // The row goes once the vault has dropped the entry, never before.
    ChangeLockbox([this] { DeleteLockbox(CurrentIndex); });
    entries_->RemoveRecord(row);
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

void TMainForm::ListView1Edited(int row, const QString &caption)
{
    if (row < 0 || row >= entries_->rowCount())
        return;
    TLockboxRecord record = entries_->Record(row);
    const QByteArray stored = ToStored(caption);
    if (stored == record.Website.Text())
        return;
    record.Website.Assign(stored);
    ChangeLockbox([&] { vault::Overwrite(LockboxFile, row, record); });
    entries_->SetRecord(row, record);
}

void TMainForm::loadRecords(const std::function<void(const QList<TLockboxRecord> &)> &take)
{
    QList<TLockboxRecord> records;
    // The rows read before a failure stay in the list.
    const auto handOver = qScopeGuard([&] { take(records); });
    vault::ShowLockbox(LockboxFile, [&](const TLockboxRecord &r) { records.append(r); });
}

void TMainForm::ShowLockbox()
{
    loadRecords([this](const QList<TLockboxRecord> &r) { entries_->AppendRecords(r); });
}

void TMainForm::DeleteLockbox(int index)
{
    vault::DeleteLockbox(LockboxFile, index);
}

void TMainForm::ReloadLockbox()
{
    LockboxFile.Seek(0);
    loadRecords([this](const QList<TLockboxRecord> &r) { entries_->ReplaceRecords(r); });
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
