#pragma once
// The compiled form of a query, behind search::Query. Not part of the
// library's interface: the tests use it to hold the two ways of matching to
// the same answers.
#include <QString>

#include <cstdint>
#include <vector>

namespace search::detail
{

struct Token {
    char letter = 0;        // a-z, 'v' for ü: matches readings; 0 if none
    bool separator = false; // a run of spaces and apostrophes
    int single = -1;        // one-byte character: ASCII (lower case) or 0x80 (€)
    int wide = -1;          // two-byte character: its index in the reading table
};

class Compiled
{
public:
    explicit Compiled(const QString &typed);

    bool isEmpty() const { return tokens_.empty() && !unmatchable_; }
    bool Matches(const std::uint8_t *text, std::size_t size) const;

    // The two engines. By bits: every query position in one machine word, for
    // queries of up to kMaxBitsTokens tokens. By positions: any length.
    static constexpr std::size_t kMaxBitsTokens = 63;
    bool MatchesByBits(const std::uint8_t *text, std::size_t size) const;
    bool MatchesByPositions(const std::uint8_t *text, std::size_t size) const;
    // Whether Matches takes the bits engine (the query is neither empty,
    // unmatchable nor too long).
    bool usesBits() const { return !syllables_.empty(); }

private:
    using Bits = std::uint64_t;
    struct SyllableBits {
        Bits first = 0;   // positions where the syllable's first letter is typed
        Bits whole = 0;   // positions where the whole syllable is typed
        Bits initial = 0; // positions where its zh/ch/sh is typed
        Bits end = 0;     // positions from which the rest of the query begins it
        int length = 0;
    };

    bool startable(int code) const { return (startable_[code >> 6] >> (code & 63)) & 1; }

    std::vector<Token> tokens_;
    bool unmatchable_ = false; // holds a character code page 936 cannot hold
    // Bits engine; built only for queries it can take.
    Bits single_[256] = {};
    Bits afterSeparator_ = 0;
    std::vector<std::pair<int, Bits>> wide_;
    std::vector<SyllableBits> syllables_;
    // Characters that can take the query's first token; both engines.
    std::vector<std::uint64_t> startable_;
};

} // namespace search::detail
