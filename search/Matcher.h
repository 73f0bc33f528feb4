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

    bool operator==(const Token &) const = default;
};

class Compiled
{
public:
    explicit Compiled(const QString &typed);

    bool isEmpty() const { return engine_ == Engine::All; }
    const std::vector<Token> &tokens() const { return tokens_; }
    bool Matches(const std::uint8_t *text, std::size_t size) const
    {
        switch (engine_) {
        case Engine::All:
            return true;
        case Engine::None:
            return false;
        case Engine::Bits:
            return MatchesByBits(text, size);
        case Engine::Positions:
            return MatchesByPositions(text, size);
        }
        return false;
    }

    // The two engines. By bits: every query position in one machine word, for
    // queries of up to kMaxBitsTokens tokens. By positions: any length.
    static constexpr std::size_t kMaxBitsTokens = 63;
    bool usesBits() const { return engine_ == Engine::Bits; }
    bool MatchesByBits(const std::uint8_t *text, std::size_t size) const;
    bool MatchesByPositions(const std::uint8_t *text, std::size_t size) const;

private:
    using Bits = std::uint64_t;
    struct SyllableBits {
        Bits first = 0;   // positions where the syllable's first letter is typed
        Bits whole = 0;   // positions where the whole syllable is typed
        Bits initial = 0; // positions where its zh/ch/sh is typed
        Bits end = 0;     // positions from which the rest of the query begins it
        int length = 0;
    };
    enum class Engine { All, None, Bits, Positions };

    bool stopsAtPair(std::uint8_t lead, std::uint8_t trail) const
    {
        return (stopPairs_[(lead << 2) | (trail >> 6)] >> (trail & 63)) & 1;
    }
    const std::uint8_t *skipToStart(const std::uint8_t *p, const std::uint8_t *end,
                                    bool &afterWide) const;

    std::vector<Token> tokens_;
    Engine engine_ = Engine::All;
    // Where a walk with no match under way must stop: one-byte characters by
    // byte, two-byte ones by their two bytes (bit lead * 256 + trail). Both
    // engines.
    bool stopBytes_[256] = {};
    std::vector<std::uint64_t> stopPairs_;
    const std::uint16_t *codeStart_ = nullptr;
    const std::uint16_t *codeSyllables_ = nullptr;
    // Bits engine only.
    Bits accept_ = 0;
    Bits single_[256] = {};
    Bits afterSeparator_ = 0;
    std::vector<std::pair<int, Bits>> wide_;
    std::vector<SyllableBits> syllables_;
};

} // namespace search::detail
