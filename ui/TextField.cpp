#include "TextField.h"

#include "platform/Cp936.h"

#include <QLineEdit>
#include <QToolTip>

QByteArray ToStored(const QString &text) { return cp936::Encode(text).value_or(QByteArray()); }

QString FromStored(const QByteArray &bytes) { return cp936::Decode(bytes); }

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

namespace {
// Drops the characters (whole surrogate pairs included) that code page 936
// cannot hold.
bool dropUnencodable(QString &text)
{
    if (cp936::Encode(text))
        return false;
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, width);
        if (cp936::Encode(ch))
            kept += ch;
        i += width;
    }
    text = kept;
    return true;
}
} // namespace

bool FitToCapacity(QString &text, int capacity)
{
    if (cp936::ByteLength(text) <= capacity && cp936::ByteLength(text) >= 0)
        return false;
    // Whole characters only: never half of a two-byte character.
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const qsizetype len = cp936::ByteLength(text.mid(i, width));
        if (len < 0 || bytes + len > capacity)
            break;
        bytes += len;
        i += width;
    }
    text.truncate(i);
    return true;
}

QValidator::State ByteLimitValidator::validate(QString &input, int &pos) const
{
    QString hintText;
    if (dropUnencodable(input))
        hintText = UnencodableHint();
    if (FitToCapacity(input, capacity_))
        hintText = TooLongHint(capacity_);
    if (!hintText.isEmpty()) {
        pos = qMin<int>(pos, int(input.size()));
        hint(hintText);
    }
    return Acceptable;
}

void ByteLimitValidator::hint(const QString &text) const
{
    lastHint_ = text;
    if (edit_ && edit_->isVisible())
        QToolTip::showText(edit_->mapToGlobal(QPoint(0, edit_->height())), text, edit_);
    emit refused(text);
}

ByteLimitValidator *InstallByteLimit(QLineEdit *edit, int capacity)
{
    auto *validator = new ByteLimitValidator(capacity, edit);
    edit->setValidator(validator);
    return validator;
}
