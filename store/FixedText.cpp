#include "FixedText.h"

namespace
{
// Walks whole characters of `text` up to `limit` bytes; a pair that would
// straddle the limit is left out as a whole.
qsizetype WholeCharacters(const QByteArray &text, qsizetype limit)
{
    qsizetype i = 0;
    while (i < limit) {
        const qsizetype width = IsGbkLeadByte(static_cast<std::uint8_t>(text[i])) ? 2 : 1;
        if (i + width > limit)
            break;
        i += width;
    }
    return i;
}
} // namespace

qsizetype CutLength(const QByteArray &text, qsizetype capacity)
{
    if (text.size() <= capacity)
        return text.size();
    return WholeCharacters(text, capacity);
}

QByteArray WithoutLoneLeadByte(const QByteArray &text)
{
    return text.left(WholeCharacters(text, text.size()));
}
