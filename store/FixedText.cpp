#include "FixedText.h"

qsizetype CutLength(const QByteArray &text, qsizetype capacity)
{
    if (text.size() <= capacity)
        return text.size();
    // Walk whole characters; a pair that would straddle the capacity is left
    // out as a whole.
    qsizetype i = 0;
    while (i < capacity) {
        const qsizetype width = IsGbkLeadByte(static_cast<std::uint8_t>(text[i])) ? 2 : 1;
        if (i + width > capacity)
            break;
        i += width;
    }
    return i;
}
