#include "Query.h"

#include "Matcher.h"
#include "ReadingTable.h"
#include "platform/Cp936.h"

#include <QList>

#include <algorithm>
#include <array>

namespace search
{
namespace detail
{
namespace
{
using readings::CodeIndex;
using readings::Syllable;
using readings::SyllablesOf;

// Bit sets over the pairs of bytes lead * 256 + trail.
constexpr std::size_t kPairWords = 65536 / 64;

bool isTrailByte(std::uint8_t b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

void setBit(std::vector<std::uint64_t> &bits, unsigned n)
{
    bits[n >> 6] |= std::uint64_t(1) << (n & 63);
}

// What every query needs from the reading table, built on the first query
// rather than at start-up.
struct Index {
    std::vector<std::uint8_t> firstLetter;   // by syllable: 0 for a ... 25 for z
    std::vector<std::uint8_t> initialLength; // by syllable: 2 for zh/ch/sh, else 0
    // Byte pairs where a walk must stop: those that are no two-byte character
    // (the full step reads them), and, by letter, the characters with a
    // reading that starts with it. The last set has no letter.
    std::array<std::vector<std::uint64_t>, 27> stopPairs;
};

const Index &index()
{
    static const Index built = [] {
        Index x;
        const int count = readings::Generated().syllableCount;
        for (int s = 0; s < count; ++s) {
            const std::string_view text = Syllable(std::uint16_t(s));
            x.firstLetter.push_back(std::uint8_t(text[0] - 'a'));
            const bool retroflex = text.size() > 2 && text[1] == 'h' &&
                                   (text[0] == 'z' || text[0] == 'c' || text[0] == 's');
            x.initialLength.push_back(retroflex ? 2 : 0);
        }
        std::vector<std::uint64_t> odd(kPairWords, 0);
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
            for (unsigned trail = 0; trail <= 0xFF; ++trail)
                if (lead < 0x81 || lead > 0xFE || !isTrailByte(std::uint8_t(trail)))
                    setBit(odd, lead << 8 | trail);
        x.stopPairs.fill(odd);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
                for (const std::uint16_t s : SyllablesOf(CodeIndex(lead, trail)))
                    setBit(x.stopPairs[x.firstLetter[s]], lead << 8 | trail);
        return x;
    }();
    return built;
}

bool isSeparator(char32_t c)
{
    return c == '\'' || QChar::isSpace(c);
}

bool isSeparatorByte(std::uint8_t b)
{
    return b == ' ' || b == '\'';
}

std::uint8_t foldAscii(std::uint8_t b)
{
    return b >= 'A' && b <= 'Z' ? std::uint8_t(b - 'A' + 'a') : b;
}

// The letter a typed character stands for in a reading: an ASCII letter, or
// a Latin letter with marks such as ü, ǜ or ā; 0 for anything else.
char readingLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? char(foldAscii(c)) : 0;
    const QString nfd = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
    if (nfd.size() < 2 || readingLetter(nfd.at(0).unicode()) == 0)
        return 0;
    bool diaeresis = false;
    for (qsizetype i = 1; i < nfd.size(); ++i) {
        const char16_t mark = nfd.at(i).unicode();
        if (mark < 0x0300 || mark > 0x036F)
            return 0;
        diaeresis = diaeresis || mark == 0x0308;
    }
    const char letter = readingLetter(nfd.at(0).unicode());
    return letter == 'u' && diaeresis ? 'v' : letter;
}

// One step through a stored text: a character of one or two bytes.
struct Unit {
    enum Kind { Single, Wide, Nothing, End } kind;
    int value;  // the byte, or the two-byte character's table index
    int length; // bytes taken
    bool ascii;
};

[[gnu::always_inline]] inline Unit nextUnit(const std::uint8_t *p, const std::uint8_t *end)
{
    const std::uint8_t b = *p;
    if (b < 0x80)
        return {Unit::Single, b, 1, true};
    if (b >= 0x81 && b <= 0xFE) {
        // A lone first byte at the end is what earlier copies left when they
        // cut a text; it is no character.
        if (p + 1 == end)
            return {Unit::End, 0, 1, false};
        const std::uint8_t trail = p[1];
        if (isTrailByte(trail))
            return {Unit::Wide, CodeIndex(b, trail), 2, false};
        // A first byte without a valid second byte decodes as a replacement
        // character, and the next byte stands on its own.
        return {Unit::Nothing, 0, 1, false};
    }
    return {Unit::Single, b, 1, false}; // 0x80 is €; 0xFF is no character
}
} // namespace

Compiled::Compiled(const QString &typed)
{
    bool unmatchable = false; // holds a character code page 936 cannot hold
    bool pendingSeparator = false;
    for (const char32_t c : typed.toUcs4()) {
        if (isSeparator(c)) {
            pendingSeparator = !tokens_.empty();
            continue;
        }
        if (pendingSeparator)
            tokens_.push_back(Token{0, true, -1, -1});
        pendingSeparator = false;
        Token token;
        token.letter = readingLetter(c);
        if (c < 0x80) {
            token.single = foldAscii(std::uint8_t(c));
        } else if (const auto bytes = cp936::Encode(QString::fromUcs4(&c, 1))) {
            const auto *b = reinterpret_cast<const std::uint8_t *>(bytes->constData());
            if (bytes->size() == 1)
                token.single = b[0];
            else
                token.wide = CodeIndex(b[0], b[1]);
        } else {
            unmatchable = true;
        }
        tokens_.push_back(token);
    }
    if (tokens_.empty()) {
        engine_ = unmatchable ? Engine::None : Engine::All;
        return;
    }
    if (unmatchable) {
        engine_ = Engine::None;
        return;
    }
    engine_ = tokens_.size() <= kMaxBitsTokens ? Engine::Bits : Engine::Positions;
    codeStart_ = readings::Generated().codeStart;
    codeSyllables_ = readings::Generated().codeSyllables;

    const Index &ix = index();
    const Token &first = tokens_.front();
    stopPairs_ = ix.stopPairs[first.letter ? first.letter - 'a' : 26];
    if (first.wide >= 0) {
        const int lead = 0x81 + first.wide / readings::kTrailCount;
        const int trail = 0x40 + first.wide % readings::kTrailCount;
        setBit(stopPairs_, unsigned(lead << 8 | trail));
    }
    for (int b = 0; b < 256; ++b)
        stopBytes_[b] = b >= 0x80 || first.single == foldAscii(std::uint8_t(b));
    if (engine_ != Engine::Bits)
        return;

    const std::size_t m = tokens_.size();
    accept_ = Bits(1) << m;
    Bits byLetter[26] = {};
    for (std::size_t j = 0; j < m; ++j) {
        const Token &t = tokens_[j];
        const Bits bit = Bits(1) << j;
        if (t.letter)
            byLetter[t.letter - 'a'] |= bit;
        if (t.single >= 0) {
            single_[t.single] |= bit;
            if (t.single >= 'a' && t.single <= 'z')
                single_[t.single - 'a' + 'A'] |= bit;
        }
        if (t.separator) {
            single_[std::uint8_t(' ')] |= bit;
            single_[std::uint8_t('\'')] |= bit;
            afterSeparator_ |= bit << 1;
        }
        if (t.wide >= 0) {
            auto it = std::find_if(wide_.begin(), wide_.end(),
                                   [&](const auto &w) { return w.first == t.wide; });
            if (it == wide_.end())
                wide_.emplace_back(t.wide, bit);
            else
                it->second |= bit;
        }
    }
    syllables_.resize(ix.firstLetter.size());
    for (std::size_t s = 0; s < syllables_.size(); ++s) {
        const std::string_view text = Syllable(std::uint16_t(s));
        SyllableBits &e = syllables_[s];
        e.first = byLetter[ix.firstLetter[s]];
        e.length = int(text.size());
        if (!e.first)
            continue;
        for (std::size_t j = 0; j < m; ++j) {
            std::size_t n = 0;
            while (n < text.size() && j + n < m && tokens_[j + n].letter == text[n])
                ++n;
            if (n == text.size())
                e.whole |= Bits(1) << j;
            if (n >= 2 && ix.initialLength[s] == 2)
                e.initial |= Bits(1) << j;
            if (n > 0 && j + n == m)
                e.end |= Bits(1) << j;
        }
    }
}

// Most characters cannot begin a match; with no match under way the walk
// passes over them here, without carrying a state from one to the next.
// Stops at a character that can begin a match, or at anything the full step
// must read.
[[gnu::always_inline]] inline const std::uint8_t *
Compiled::skipToStart(const std::uint8_t *p, const std::uint8_t *end, bool &afterWide) const
{
    for (;;) {
        const std::uint8_t *const from = p;
        while (p < end && !stopBytes_[*p])
            ++p;
        if (p != from)
            afterWide = false;
        if (p == end || *p < 0x80 || end - p < 2 || stopsAtPair(p[0], p[1]))
            return p;
        p += 2;
        afterWide = true;
    }
}

// Bit j of the state: the query's first j tokens match the text up to here.
// Every character boundary also starts a fresh match (bit 0).
bool Compiled::MatchesByBits(const std::uint8_t *p, std::size_t size) const
{
    const std::uint8_t *const end = p + size;
    const Bits separators = afterSeparator_ >> 1;
    Bits state = 0;
    bool afterWide = false;
    for (;;) {
        if (state == 0)
            p = skipToStart(p, end, afterWide);
        if (p >= end)
            return false;
        const Unit u = nextUnit(p, end);
        if (u.kind == Unit::End)
            return false;
        p += u.length;
        Bits cur = state | 1;
        // Beside a character that is not ASCII a separator may match nothing.
        if (separators && (afterWide || !u.ascii))
            cur |= (cur & separators) << 1;
        afterWide = !u.ascii;
        if (u.kind == Unit::Single) {
            state = (cur & single_[u.value]) << 1;
            if (isSeparatorByte(std::uint8_t(u.value)))
                state |= cur & afterSeparator_;
            if (state & accept_)
                return true;
            continue;
        }
        if (u.kind == Unit::Nothing) {
            state = 0;
            continue;
        }
        Bits next = 0;
        Bits ended = 0;
        for (const std::uint16_t *s = codeSyllables_ + codeStart_[u.value],
                                 *last = codeSyllables_ + codeStart_[u.value + 1];
             s != last; ++s) {
            const SyllableBits &e = syllables_[*s];
            next |=
                ((cur & e.first) << 1) | ((cur & e.whole) << e.length) | ((cur & e.initial) << 2);
            ended |= cur & e.end;
        }
        for (const auto &[code, bits] : wide_)
            if (code == u.value)
                next |= (cur & bits) << 1;
        if (ended || (next & accept_))
            return true;
        state = next;
    }
}

// The same walk with the reached positions listed, for queries too long for
// one machine word. Few positions are reached at once, so the lists stay short.
bool Compiled::MatchesByPositions(const std::uint8_t *p, std::size_t size) const
{
    const std::uint8_t *const end = p + size;
    const std::size_t m = tokens_.size();
    const Index &ix = index();
    std::vector<std::size_t> state;
    std::vector<std::size_t> cur;
    std::vector<std::size_t> next;
    const auto reach = [&](std::size_t j) {
        if (std::find(next.begin(), next.end(), j) == next.end())
            next.push_back(j);
    };
    bool afterWide = false;
    for (;;) {
        if (state.empty())
            p = skipToStart(p, end, afterWide);
        if (p >= end)
            return false;
        const Unit u = nextUnit(p, end);
        if (u.kind == Unit::End)
            return false;
        p += u.length;
        cur = state;
        if (std::find(cur.begin(), cur.end(), 0) == cur.end())
            cur.push_back(0);
        // Beside a character that is not ASCII a separator may match nothing.
        if (afterWide || !u.ascii)
            for (std::size_t i = 0, n = cur.size(); i < n; ++i)
                if (tokens_[cur[i]].separator &&
                    std::find(cur.begin(), cur.end(), cur[i] + 1) == cur.end())
                    cur.push_back(cur[i] + 1);
        afterWide = !u.ascii;
        next.clear();
        if (u.kind != Unit::Nothing) {
            for (const std::size_t j : cur) {
                const Token &t = tokens_[j];
                if (u.kind == Unit::Single) {
                    const auto b = std::uint8_t(u.value);
                    if (t.single == foldAscii(b) || (t.separator && isSeparatorByte(b)))
                        reach(j + 1);
                    if (j > 0 && tokens_[j - 1].separator && isSeparatorByte(b))
                        reach(j);
                    continue;
                }
                if (t.wide == u.value)
                    reach(j + 1);
                for (const std::uint16_t s : SyllablesOf(u.value)) {
                    const std::string_view text = Syllable(s);
                    std::size_t n = 0;
                    while (n < text.size() && j + n < m && tokens_[j + n].letter == text[n])
                        ++n;
                    if (n > 0 && j + n == m)
                        return true;
                    if (n >= 1)
                        reach(j + 1);
                    if (n == text.size())
                        reach(j + n);
                    if (n >= 2 && ix.initialLength[s] == 2)
                        reach(j + 2);
                }
            }
        }
        if (std::find(next.begin(), next.end(), m) != next.end())
            return true;
        state.swap(next);
    }
}

} // namespace detail

Query::Query() = default;

Query::Query(const QString &typed) : d(std::make_shared<const detail::Compiled>(typed)) {}

bool Query::isEmpty() const
{
    return !d || d->isEmpty();
}

bool Query::Narrows(const Query &earlier) const
{
    if (earlier.isEmpty())
        return true;
    if (isEmpty())
        return false;
    const auto &before = earlier.d->tokens();
    const auto &now = d->tokens();
    return before.size() <= now.size() && std::equal(before.begin(), before.end(), now.begin());
}

bool Query::Matches(QByteArrayView cp936Text) const
{
    return !d || d->Matches(reinterpret_cast<const std::uint8_t *>(cp936Text.data()),
                            std::size_t(cp936Text.size()));
}

} // namespace search
