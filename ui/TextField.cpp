#include "TextField.h"

#include <sodium.h>

#include "platform/Cp936.h"

#include <QLineEdit>
#include <QToolTip>

namespace
{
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

ByteLimitValidator::ByteLimitValidator(int capacity, QLineEdit *edit)
    : QValidator(edit), capacity_(capacity), edit_(edit)
{
}

QValidator::State ByteLimitValidator::validate(QString &input, int &pos) const
{
    QString hintText;
    if (dropUnencodable(input, pos))
        hintText = UnencodableHint();
    qsizetype length = cp936::ByteLength(input);
    if (length > capacity_) {
        // What was just typed or pasted ends at the cursor: give up its last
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

ByteLimitValidator *InstallByteLimit(QLineEdit *edit, int capacity)
{
    auto *validator = new ByteLimitValidator(capacity, edit);
    edit->setValidator(validator);
    return validator;
}

void WipeText(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void ClearSecretEdit(QLineEdit *edit)
{
    QString text = edit->text();
    // setText, not clear(): its undo history goes too.
    edit->setText(QString());
    WipeText(text);
}
