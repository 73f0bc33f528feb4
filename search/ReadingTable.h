#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The Mandarin readings of the characters of code page 936, generated at build
// time from Unihan (fields kHanyuPinyin, kXHC1983, kTGHZ2013, kMandarin) and
// a few readings Unihan lacks (〇 líng, search/tools/ReadingAdditions.h), and
// indexed by the character's two bytes, so stored texts are matched without
// being decoded. A reading is a syllable in lower-case ASCII without tone,
// with ü written v ("lv", "nve"); lüe and nüe are also listed as "lue" and
// "nue", the spelling most input methods take.
namespace search::readings
{

// Two-byte characters: lead byte 0x81-0xFE, trail byte 0x40-0xFE.
inline constexpr int kTrailCount = 0xFE - 0x40 + 1;
inline constexpr int kCodeCount = (0xFE - 0x81 + 1) * kTrailCount;

constexpr int CodeIndex(std::uint8_t lead, std::uint8_t trail)
{
    return (lead - 0x81) * kTrailCount + (trail - 0x40);
}

// The generated data; constant, so it costs nothing until it is read.
struct Table {
    const char *syllableText;           // every syllable, one after another
    const std::uint16_t *syllableStart; // syllableCount + 1 offsets into syllableText
    int syllableCount;
    const std::uint16_t *codeStart;     // kCodeCount + 1 offsets into codeSyllables
    const std::uint16_t *codeSyllables; // syllable numbers, ascending per character
    std::size_t bytes;                  // size of the arrays above
};
const Table &Generated();

// The readings of the character at `codeIndex`; empty when Unihan gives it none.
inline std::span<const std::uint16_t> SyllablesOf(int codeIndex)
{
    const Table &t = Generated();
    return {t.codeSyllables + t.codeStart[codeIndex], t.codeSyllables + t.codeStart[codeIndex + 1]};
}

inline std::string_view Syllable(std::uint16_t syllable)
{
    const Table &t = Generated();
    return {t.syllableText + t.syllableStart[syllable],
            std::size_t(t.syllableStart[syllable + 1] - t.syllableStart[syllable])};
}

} // namespace search::readings
