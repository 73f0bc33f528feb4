/*
 * Builds the bar's widgets and turns what the user does in them into signals: typing, asking to
 * close, moving on to the list. It does no searching and does not close itself; its owner answers
 * the signals and hands back the count and detail texts to show.
 */
#include "FindBar.h"

#include "WidgetEvents.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TFindBar::TFindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(QStringLiteral("查找栏"));

    FindLabel = new QLabel(FindCaption, this);
    FindLabel->setObjectName(QStringLiteral("FindLabel"));
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setAccessibleName(QStringLiteral("查找"));
    FindEdit->setAccessibleDescription(QStringLiteral("网站、网址、用户名或备注，可用拼音"));
    FindEdit->setPlaceholderText(QStringLiteral("网站、网址、用户名或备注，可用拼音"));
    FindEdit->setClearButtonEnabled(true);
    FindLabel->setBuddy(FindEdit);
    // A screen reader reads the count as it changes: its name is its text.
    FindCount = new QLabel(this);
    FindCount->setObjectName(QStringLiteral("FindCount"));

    FindCloseAction = new QAction(style()->standardIcon(QStyle::SP_TitleBarCloseButton),
                                  QStringLiteral("关闭查找栏"), this);
    FindCloseAction->setObjectName(QStringLiteral("FindCloseAction"));
    FindCloseAction->setShortcut(Qt::Key_Escape);
    // Esc closes the bar only while the focus is in it or in one of its children, which leaves the
    // key free elsewhere in the window. The shortcut works only because addAction() below puts the
    // action on the bar.
    FindCloseAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FindCloseAction->setToolTip(QStringLiteral("关闭查找栏 (Esc)"));
    addAction(FindCloseAction);
    FindClose = new QToolButton(this);
    FindClose->setObjectName(QStringLiteral("FindClose"));
    // The button takes its icon and tooltip from the action and triggers it when clicked, so a
    // click and Esc both end in closeRequested().
    FindClose->setDefaultAction(FindCloseAction);
    FindClose->setAccessibleName(QStringLiteral("关闭查找栏"));
    FindClose->setAutoRaise(true);

    FindDetail = new QLabel(this);
    FindDetail->setObjectName(QStringLiteral("FindDetail"));
    FindDetail->setWordWrap(true);
    FindDetail->setTextInteractionFlags(Qt::NoTextInteraction);
    FindDetail->hide();

    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 2, 2);
    rows->setSpacing(2);
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    rows->addLayout(layout);
    rows->addWidget(FindDetail);
    layout->addWidget(FindLabel);
    layout->addWidget(FindEdit, 1);
    layout->addWidget(FindCount);
    layout->addWidget(FindClose);
    // Giving the bar the focus puts it in the edit.
    setFocusProxy(FindEdit);

    // Sent for changes made by code as well as by typing, so the clear() in Close() reaches
    // listeners too.
    connect(FindEdit, &QLineEdit::textChanged, this, &TFindBar::textChanged);
    connect(FindCloseAction, &QAction::triggered, this, &TFindBar::closeRequested);
    connect(FindEdit, &QLineEdit::returnPressed, this, &TFindBar::toList);
    // QLineEdit has a signal for Enter but none for the down arrow, so that key is picked up from
    // the widget's key events.
    connect(TWidgetEvents::Of(FindEdit), &TWidgetEvents::keyPressed, this, [this](int key) {
        if (key == Qt::Key_Down)
            emit toList();
    });
    // Hidden explicitly, so showing the parent window does not bring the bar up with it.
    hide();
}

void TFindBar::Open()
{
    // Shown first, as a hidden widget cannot take the focus at once. Called on a bar already open,
    // this selects its text again, ready to be typed over.
    show();
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
}

void TFindBar::Close()
{
    // If the edit held text, this sends textChanged() with an empty text, which lets a listener
    // drop its filter. The caption and the count stay as they were.
    FindEdit->clear();
    ShowDetail({});
    hide();
}

QString TFindBar::Text() const
{
    return FindEdit->text();
}

QString TFindBar::CountText(int shown, int total)
{
    // CountText(3, 120) gives "显示 3 / 120 条".
    return QStringLiteral("显示 %1 / %2 条").arg(shown).arg(total);
}

void TFindBar::ShowCount(int shown, int total)
{
    FindCount->setText(CountText(shown, total));
}

void TFindBar::ShowCountText(const QString &text)
{
    // Uses the same label as ShowCount(), so whichever is called last is what shows.
    FindCount->setText(text);
}

void TFindBar::SetCaption(const QString &caption)
{
    FindLabel->setText(caption);
}

void TFindBar::ShowDetail(const QString &text)
{
    FindDetail->setText(text);
    // A screen reader reads it as it changes.
    FindDetail->setAccessibleName(text);
    // A hidden label takes no room in the layout, so without a detail the bar shrinks back to one
    // line.
    FindDetail->setVisible(!text.isEmpty());
}

QString TFindBar::Detail() const
{
    return FindDetail->text();
}
