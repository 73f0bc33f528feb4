#include "Unit6.h"
#include "WindowFrame.h"

#include "Globals.h"
#include "TextField.h"
#include "Unit3.h"
#include "platform/Guard.h"
#include "platform/Memory.h"
#include "store/PasswordGenerator.h"
#include "store/PasswordStrength.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include <sodium.h>

#include <array>

namespace
{
// An eye to show the password; crossed out, to hide it again.
QIcon eyeIcon(bool crossed)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2.5));
    QPainterPath lid;
    lid.moveTo(3, 16);
    lid.quadTo(16, 3, 29, 16);
    lid.quadTo(16, 29, 3, 16);
    p.drawPath(lid);
    p.setBrush(QColor(0x40, 0x40, 0x40));
    p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    if (crossed)
        p.drawLine(QPointF(5, 27), QPointF(27, 5));
    return QIcon(pixmap);
}
} // namespace

const QColor TAddLockboxForm::WeakColor(0xd3, 0x2f, 0x2f);
const QColor TAddLockboxForm::FairColor(0xe6, 0x9a, 0x00);
const QColor TAddLockboxForm::StrongColor(0x2e, 0x9d, 0x3a);

TAddLockboxForm::TAddLockboxForm(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    SetUpFixedWindow(this, FrameKind::Dialog, {308, 164}, {279, 207});

    // Each edit takes no more than its field can store.
    InstallByteLimit(WebsiteEdit, int(decltype(TLockboxRecord::Website)::Capacity));
    InstallByteLimit(AddressEdit, int(decltype(TLockboxRecord::Address)::Capacity));
    InstallByteLimit(UserEdit, int(decltype(TLockboxRecord::UserName)::Capacity));
    InstallByteLimit(PasswordEdit, int(decltype(TLockboxRecord::Password)::Capacity));
    InstallByteLimit(RemarkEdit, int(decltype(TLockboxRecord::Remark)::Capacity));
    // Shown or hidden, the password is typed without an input method.
    KeepInputMethodOff(PasswordEdit);

    ShowPasswordAction = PasswordEdit->addAction(eyeIcon(false), QLineEdit::TrailingPosition);
    ShowPasswordAction->setObjectName(QStringLiteral("ShowPasswordAction"));
    ShowPasswordAction->setCheckable(true);
    // The eye button's name for screen readers; they tell its checked state.
    ShowPasswordAction->setText(QStringLiteral("显示密码"));
    ShowPasswordActionToggled(false);

    GeneratePasswordAction = new QAction(QStringLiteral("生成密码"), this);
    GeneratePasswordAction->setObjectName(QStringLiteral("GeneratePasswordAction"));
    GeneratePasswordAction->setShortcut(Qt::CTRL | Qt::Key_G);
    // Ctrl+G belongs to the password edit alone: typed in another edit it
    // must not overwrite a password the user is not looking at.
    GeneratePasswordAction->setShortcutContext(Qt::WidgetShortcut);
    GeneratePasswordAction->setShortcutVisibleInContextMenu(true);
    // Added as a plain action it is a shortcut of the edit, not a button
    // inside it.
    PasswordEdit->QWidget::addAction(GeneratePasswordAction);
    PasswordEdit->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(Button1, &QPushButton::clicked, this,
            GuardedSlot(this, &TAddLockboxForm::Button1Click));
    connect(Button2, &QPushButton::clicked, this,
            GuardedSlot(this, &TAddLockboxForm::Button2Click));
    connect(ShowPasswordAction, &QAction::toggled, this,
            GuardedSlot(this, &TAddLockboxForm::ShowPasswordActionToggled));
    connect(GeneratePasswordAction, &QAction::triggered, this,
            GuardedSlot(this, &TAddLockboxForm::GeneratePasswordActionTriggered));
    connect(PasswordEdit, &QWidget::customContextMenuRequested, this,
            GuardedSlot(this, &TAddLockboxForm::PasswordEditContextPopup));
    // Typed, filled for editing, made or cleared: every change of the text.
    connect(PasswordEdit, &QLineEdit::textChanged, this,
            GuardedSlot(this, &TAddLockboxForm::PasswordEditChanged));

    WebsiteEdit->setFocus();
}

TLockboxRecord TAddLockboxForm::recordFromEdits() const
{
    TLockboxRecord record;
    record.Website.Assign(ToStored(WebsiteEdit->text()));
    record.Address.Assign(ToStored(AddressEdit->text()));
    record.UserName.Assign(ToStored(UserEdit->text()));
    record.Password.Assign(ToStored(PasswordEdit->text()));
    record.Remark.Assign(ToStored(RemarkEdit->text()));
    return record;
}

namespace
{
QByteArray entryHash(const TLockboxRecord &record)
{
    // One key for the run: the hashes are compared within it only.
    static const auto key = [] {
        std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    QByteArray out(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), std::size_t(out.size()),
                       reinterpret_cast<const unsigned char *>(&record), sizeof record, key.data(),
                       key.size());
    return out;
}
} // namespace

void TAddLockboxForm::OpenForEdit(const QPersistentModelIndex &entry)
{
    entry_ = entry;
    wentElsewhere_ = false;
    if (const auto *entries = qobject_cast<const TLockboxList *>(entry.model())) {
        opened_ = entryHash(entries->Record(entry.row()));
        // The row follows its entry through a re-read by itself; what is
        // noted here is only whether the entry went in one.
        disconnect(followStarts_);
        disconnect(followEnds_);
        followStarts_ = connect(entries, &QAbstractItemModel::layoutAboutToBeChanged, this,
                                [this] { heldBeforeFollow_ = entry_.isValid(); });
        followEnds_ = connect(entries, &TLockboxList::rowsFollowed, this, [this] {
            if (heldBeforeFollow_ && !entry_.isValid())
                wentElsewhere_ = true;
            heldBeforeFollow_ = false;
        });
    }
    setWindowTitle(QStringLiteral("编辑"));
    Button1->setText(QStringLiteral("修改"));
    // Filled from the row as the list shows it.
    const auto *list = qobject_cast<const TLockboxList *>(entry.model());
    const int row = entry.row();
    WebsiteEdit->setText(list->Text(row, TLockboxList::WebsiteColumn));
    AddressEdit->setText(list->Text(row, TLockboxList::AddressColumn));
    UserEdit->setText(list->Text(row, TLockboxList::UserNameColumn));
    PasswordEdit->setText(list->Text(row, TLockboxList::PasswordColumn));
    RemarkEdit->setText(list->Text(row, TLockboxList::RemarkColumn));
}

void TAddLockboxForm::Lock()
{
    const auto *list = qobject_cast<const TLockboxList *>(entry_.model());
    if (refill_ || !entry_.isValid() || !list || !list->IsSealed() || list->IsWiped())
        return;
    QString stored = list->Text(entry_.row(), TLockboxList::PasswordColumn);
    const bool same = PasswordEdit->text() == stored;
    mem::Wipe(stored);
    if (!same)
        return;
    refill_ = true;
    // Its strength shown stays as it was: the same password comes back.
    const QSignalBlocker quiet(PasswordEdit);
    ClearSecretEdit(PasswordEdit);
}

void TAddLockboxForm::Unlock()
{
    const auto *list = qobject_cast<const TLockboxList *>(entry_.model());
    if (!refill_ || !list || list->IsWiped())
        return;
    refill_ = false;
    if (!entry_.isValid())
        return;
    const QSignalBlocker quiet(PasswordEdit);
    PasswordEdit->setText(list->Text(entry_.row(), TLockboxList::PasswordColumn));
}

void TAddLockboxForm::Add()
{
    const TLockboxRecord record = recordFromEdits();
    MainForm->Entries()->Append(record);
}

void TAddLockboxForm::Edit()
{
    // CurrentIndex names the entry of the latest command, which need not be
    // this dialog's: the dialog keeps its own row.
    TLockboxList *entries = MainForm->Entries();
    // Deleted here, by the user: nothing to ask.
    if (!entry_.isValid() && !wentElsewhere_) {
        ShowMessageBox(EntryGoneText, QStringLiteral("提示"), MessageIcon::None);
        return;
    }
    // The file may have changed on the disk since the list last read it:
    // the rows follow it first, and this dialog's entry with them.
    entries->CatchUp();
    if (!entry_.isValid() || entryHash(entries->Record(entry_.row())) != opened_) {
        entries->ForgetOutsideChanges();
        const QPointer<TAddLockboxForm> self(this);
        if (!AskQuestion(EntryChangedQuestion, QStringLiteral("警告")) || !self || !MainForm)
            return;
        const TLockboxRecord record = recordFromEdits();
        MainForm->Entries()->Append(record);
        // From now on the dialog edits the entry it saved.
        entry_ = QPersistentModelIndex(entries->index(entries->rowCount() - 1, 0));
        opened_ = entryHash(record);
        wentElsewhere_ = false;
        return;
    }
    const TLockboxRecord record = recordFromEdits();
    entries->Overwrite(entry_.row(), record);
    if (entry_.isValid())
        opened_ = entryHash(entries->Record(entry_.row()));
}

void TAddLockboxForm::Button1Click()
{
    if (Button1->text() == QStringLiteral("修改"))
        Edit();
    else
        Add();
}

void TAddLockboxForm::Button2Click()
{
    for (QLineEdit *edit : {WebsiteEdit, AddressEdit, UserEdit, PasswordEdit, RemarkEdit})
        edit->clear();
}

void TAddLockboxForm::ShowPasswordActionToggled(bool shown)
{
    PasswordEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    ShowPasswordAction->setIcon(eyeIcon(shown));
    ShowPasswordAction->setToolTip(shown ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
}

void TAddLockboxForm::PasswordEditContextPopup(const QPoint &pos)
{
    // The edit's own menu (undo, cut, copy, paste...), the generator below it.
    QMenu *menu = PasswordEdit->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("PasswordMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(GeneratePasswordAction);
    menu->popup(PasswordEdit->mapToGlobal(pos));
}

void TAddLockboxForm::GeneratePasswordActionTriggered()
{
    QByteArray made = passwordgen::Generate();
    // Put in as typed text, not set: with the password shown, the edit's own
    // undo brings the one it replaced back. The eye shows or hides it as any
    // typed password.
    PasswordEdit->selectAll();
    PasswordEdit->insert(QString::fromLatin1(made));
    sodium_memzero(made.data(), std::size_t(made.size()));
}

void TAddLockboxForm::PasswordEditChanged(const QString &password)
{
    const passwordstrength::Estimate estimate = passwordstrength::Assess(password);
    // The word goes on the edit itself, its frame and its tip, so that no
    // control of the fixed layout moves; screen readers get it as the
    // edit's description.
    const QString words = passwordstrength::Describe(estimate);
    PasswordEdit->setToolTip(words);
    PasswordEdit->setAccessibleDescription(words);
    QColor frame;
    switch (estimate.level) {
    case passwordstrength::Level::None:
        break;
    case passwordstrength::Level::Weak:
        frame = WeakColor;
        break;
    case passwordstrength::Level::Fair:
        frame = FairColor;
        break;
    case passwordstrength::Level::Strong:
        frame = StrongColor;
        break;
    }
    // Without a word, the style's own frame again.
    PasswordEdit->setStyleSheet(
        frame.isValid() ? QStringLiteral("QLineEdit { border: 2px solid %1; }").arg(frame.name())
                        : QString());
}
