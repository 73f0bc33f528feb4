#pragma once
#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// Lead bytes of two-byte characters in code page 936.
constexpr bool IsGbkLeadByte(std::uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

// How many bytes of `text` fit in `capacity` without splitting a two-byte
// character: when the last byte that fits would be the first byte of a pair,
// the cut falls before it.
qsizetype CutLength(const QByteArray &text, qsizetype capacity);

// The text without a trailing lone first byte of a two-byte character, as
// earlier copies of the program left when they cut a text by bytes.
QByteArray WithoutLoneLeadByte(const QByteArray &text);

// A length-prefixed byte string of fixed capacity N: one length byte, then N
// bytes of which the first L hold the text. N + 1 bytes on disk.
template <std::size_t N> struct FixedText {
    static_assert(N >= 1 && N <= 255);
    static constexpr std::size_t Capacity = N;

    std::array<std::uint8_t, N + 1> raw{};

    // Stores the text, cut to the capacity at a character boundary. The
    // bytes after the text are zeroed.
    void Assign(const QByteArray &text)
    {
        const qsizetype len = CutLength(text, qsizetype(N));
        raw.fill(0);
        raw[0] = static_cast<std::uint8_t>(len);
        std::copy_n(text.constData(), len, reinterpret_cast<char *>(raw.data() + 1));
    }

    // A damaged length byte greater than the capacity reads as the capacity.
    std::size_t Length() const { return raw[0] > N ? N : raw[0]; }

    QByteArray Text() const
    {
        return QByteArray(reinterpret_cast<const char *>(raw.data() + 1), qsizetype(Length()));
    }
};
