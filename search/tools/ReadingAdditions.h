#pragma once
#include <string_view>

// Readings the table holds beyond Unihan's. Unihan reads only ideographs, and
// 〇 (U+3007, code page 936 A9 96) is a symbol there, with no reading at all;
// yet it is written for zero in dates and numbers ("二〇二四年") and read
// líng, so a find by pinyin has to know it. Each one is named here so that
// the table's test can tell them from readings invented by mistake.
namespace unihan
{

struct ReadingAddition {
    char32_t codePoint;
    std::string_view syllable; // toneless, as the table writes it
};

inline constexpr ReadingAddition kReadingAdditions[] = {
    {0x3007, "ling"}, // 〇, the ideographic zero
};

} // namespace unihan
