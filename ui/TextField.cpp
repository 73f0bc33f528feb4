#include "TextField.h"

#include "platform/Cp936.h"
#include "platform/Memory.h"

#include <QClipboard>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace
{
// Answers for a password edit the question Qt asks before it hands an edit
// to the input method.
class InputMethodOff : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::InputMethodQuery) {
            auto *query = static_cast<QInputMethodQueryEvent *>(event);
            if (query->queries() & Qt::ImEnabled) {
                query->setValue(Qt::ImEnabled, false);
                query->accept();
                return true;
            }
        } else if (event->type() == QEvent::ReadOnlyChange) {
            // Qt turns the input method back on as the edit can be typed
            // in again.
            static_cast<QWidget *>(watched)->setAttribute(Qt::WA_InputMethodEnabled, false);
        }
        return false;
    }
};

// Width in QChars of the character starting at i: a whole surrogate pair
// counts as one character.
qsizetype charWidth(const QString &text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

// Drops the characters that code page 936 cannot hold, keeping the cursor
// position `pos` on the same character. Returns whether any were dropped.
bool dropUnencodable(QString &text, int &pos)
{
    if (cp936::Encode(text))
        return false;
    QString kept;
    kept.reserve(text.size());
    int keptPos = pos;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = charWidth(text, i);
        const QString ch = text.mid(i, width);
        if (cp936::Encode(ch))
            kept += ch;
        else if (i < pos)
            keptPos -= int(std::min<qsizetype>(width, pos - i));
        i += width;
    }
    text = kept;
    pos = keptPos;
    return true;
}
// Cuts a text to whole characters that fit the capacity; returns whether
// anything was left out.
bool FitToCapacity(QString &text, int capacity)
{
    const qsizetype length = cp936::ByteLength(text);
    if (length >= 0 && length <= capacity)
        return false;
    // Whole characters only: never half of a two-byte character.
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype width = charWidth(text, i);
        const qsizetype len = cp936::ByteLength(text.mid(i, width));
        if (len < 0 || bytes + len > capacity)
            break;
        bytes += len;
        i += width;
    }
    text.truncate(i);
    return true;
}
} // namespace

QByteArray ToStored(const QString &text)
{
    if (auto bytes = cp936::Encode(text))
        return *bytes;
    // Only a text that never passed an edit can hold such characters (one
    // decoded from a damaged file); keep what can be kept.
    QString kept = text;
    int pos = 0;
    dropUnencodable(kept, pos);
    return cp936::Encode(kept).value_or(QByteArray());
}

QString FromStored(const QByteArray &bytes)
{
    return cp936::Decode(bytes);
}

QString ByteLimitValidator::TooLongHint(int capacity)
{
    return QStringLiteral("最多只能输入%1个字节（一个汉字占两个字节）！！！").arg(capacity);
}

QString ByteLimitValidator::UnencodableHint()
{
    return QStringLiteral("这个字符无法保存，不能输入！！！");
}

QString ByteLimitValidator::PasteRefusedHint(int capacity, qsizetype pasted, qsizetype room)
{
    return QStringLiteral("粘贴的内容有 %1 个字节，放不下，没有粘贴：这一栏最多 %2 "
                          "个字节（一个汉字占两个字节），现在还能放 %3 个字节。")
        .arg(pasted)
        .arg(capacity)
        .arg(room);
}

ByteLimitValidator::ByteLimitValidator(int capacity, QLineEdit *edit)
    : QValidator(edit), capacity_(capacity), edit_(edit)
{
    if (edit_) {
        accepted_ = edit_->text();
        acceptedPos_ = edit_->cursorPosition();
        edit_->installEventFilter(this);
        // The notice stays until the text is changed by hand or by the
        // program; the refusal itself puts back the same text.
        connect(edit_, &QLineEdit::selectionChanged, this, [this] {
            selectionStart_ = edit_->selectionStart();
            selectionLength_ = edit_->selectionLength();
        });
        connect(edit_, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (notice_ && text != noticedText_)
                hideNotice();
        });
    }
}

ByteLimitValidator::~ByteLimitValidator()
{
    delete notice_.data();
}

QLabel *ByteLimitValidator::Notice() const
{
    return notice_ && notice_->isVisible() ? notice_.data() : nullptr;
}

bool ByteLimitValidator::pasted(const QString &input, int pos, QString *what) const
{
    QStringList sources;
    if (!dropped_.isEmpty())
        sources << dropped_;
    // Read only for an insertion that does not fit: the program that holds
    // the clipboard may keep a reader waiting.
    if (const QClipboard *clipboard = QGuiApplication::clipboard()) {
        sources << clipboard->text(QClipboard::Clipboard);
        if (clipboard->supportsSelection())
            sources << clipboard->text(QClipboard::Selection);
    }
    for (QString source : sources) {
        // The edit takes in what it can hold: no characters code page 936
        // cannot hold, and one line.
        int ignored = 0;
        dropUnencodable(source, ignored);
        source.remove(QLatin1Char('\n'));
        source.remove(QLatin1Char('\r'));
        // One character is typed as well as pasted: it is refused whole
        // either way.
        if (source.size() < 2 || pos < source.size())
            continue;
        if (QStringView(input).mid(pos - source.size(), source.size()) == source) {
            *what = source;
            return true;
        }
    }
    return false;
}

QValidator::State ByteLimitValidator::validate(QString &input, int &pos) const
{
    QString hintText;
    if (dropUnencodable(input, pos))
        hintText = UnencodableHint();
    qsizetype length = cp936::ByteLength(input);
    QString paste;
    if (length > capacity_ && edit_ && input != accepted_ &&
        cp936::ByteLength(accepted_) <= capacity_ && pasted(input, pos, &paste)) {
        // Nothing of a paste that does not fit goes in: the text stays as it
        // was, and the notice stays under the edit.
        const qsizetype kept = cp936::ByteLength(input) - cp936::ByteLength(paste);
        const QString notice = PasteRefusedHint(capacity_, cp936::ByteLength(paste),
                                                std::max<qsizetype>(0, capacity_ - kept));
        input = accepted_;
        pos = std::clamp(acceptedPos_, 0, int(input.size()));
        emit refused(notice);
        showNotice(notice);
        // The selected text the paste would have replaced is selected again,
        // once the edit has taken the text back.
        if (selectionStart_ >= 0 && selectionLength_ > 0) {
            const int start = selectionStart_;
            const int length = selectionLength_;
            const QString same = accepted_;
            QTimer::singleShot(0, edit_, [edit = edit_, start, length, same] {
                if (edit->text() == same && start + length <= int(same.size()))
                    edit->setSelection(start, length);
            });
        }
        return Acceptable;
    }
    if (length > capacity_) {
        // What was just typed ends at the cursor: give up its last
        // characters, never the text that was already there.
        while (length > capacity_ && pos > 0) {
            qsizetype start = pos - 1;
            if (start > 0 && input[start].isLowSurrogate() && input[start - 1].isHighSurrogate())
                --start;
            length -= cp936::ByteLength(input.mid(start, pos - start));
            input.remove(start, pos - start);
            pos = int(start);
        }
        FitToCapacity(input, capacity_);
        pos = qMin<int>(pos, int(input.size()));
        hintText = TooLongHint(capacity_);
    }
    accepted_ = input;
    acceptedPos_ = pos;
    if (!hintText.isEmpty())
        hint(hintText);
    return Acceptable;
}

void ByteLimitValidator::hint(const QString &text) const
{
    // Beside the edit, not below it: below, the hint would lie over the
    // dialog's buttons and swallow the next click.
    if (edit_ && edit_->isVisible())
        QToolTip::showText(edit_->mapToGlobal(QPoint(edit_->width() + 4, 0)), text, edit_);
    emit refused(text);
}

namespace
{
// Under the edit when the window has room there, else above it; as wide as
// the window allows, from the edit's left.
void placeNotice(QLabel *notice, const QLineEdit *edit)
{
    QWidget *window = notice->parentWidget();
    const QPoint at = edit->mapTo(window, QPoint(0, 0));
    const int margin = 2;
    const int left = std::max(margin, std::min(at.x(), window->width() - 240));
    const int width = std::max(80, window->width() - left - margin);
    const int height = notice->heightForWidth(width);
    int top = at.y() + edit->height() + 1;
    if (top + height > window->height() - margin)
        top = std::max(margin, at.y() - height - 1);
    notice->setGeometry(left, top, width, height);
}
} // namespace

void ByteLimitValidator::showNotice(const QString &text) const
{
    if (!edit_ || !edit_->window())
        return;
    if (!notice_) {
        auto *notice = new QLabel(edit_->window());
        notice->setObjectName(QStringLiteral("ByteLimitNotice"));
        notice->setWordWrap(true);
        notice->setFrameShape(QFrame::Box);
        notice->setMargin(2);
        notice->setAutoFillBackground(true);
        notice->setPalette(QToolTip::palette());
        notice->setFont(QToolTip::font());
        // Lies over other controls without taking their clicks.
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setFocusPolicy(Qt::NoFocus);
        notice_ = notice;
    }
    notice_->setText(text);
    notice_->setAccessibleName(text);
    noticedText_ = accepted_;
    placeNotice(notice_, edit_);
    notice_->raise();
    notice_->show();
}

void ByteLimitValidator::hideNotice() const
{
    if (notice_)
        notice_->hide();
}

bool ByteLimitValidator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_) {
        switch (event->type()) {
        case QEvent::Drop:
            if (const QMimeData *data = static_cast<QDropEvent *>(event)->mimeData()) {
                dropped_ = data->text();
                // Taken in by the edit before the next turn of the loop.
                QTimer::singleShot(0, this, [this] { dropped_.clear(); });
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (notice_ && notice_->isVisible())
                placeNotice(notice_, edit_);
            break;
        case QEvent::Hide:
            hideNotice();
            break;
        default:
            break;
        }
    }
    return QValidator::eventFilter(watched, event);
}

ByteLimitValidator *InstallByteLimit(QLineEdit *edit, int capacity)
{
    auto *validator = new ByteLimitValidator(capacity, edit);
    edit->setValidator(validator);
    return validator;
}

void KeepInputMethodOff(QLineEdit *edit)
{
    edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhSensitiveData |
                              Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(new InputMethodOff(edit));
}

void ClearSecretEdit(QLineEdit *edit)
{
    QString text = edit->text();
    // setText, not clear(): its undo history goes too.
    edit->setText(QString());
    mem::Wipe(text);
}
