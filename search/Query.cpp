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
using readings::kCodeCount;
using readings::Syllable;
using readings::SyllablesOf;

constexpr std::size_t kCodeWords = (kCodeCount + 63) / 64;

// What every query needs from the reading table, built on the first query
// rather than at start-up.
struct Index {
    std::vector<std::uint8_t> firstLetter;   // by syllable: 0 for a ... 25 for z
    std::vector<std::uint8_t> initialLength; // by syllable: 2 for zh/ch/sh, else 0
    // By letter: the characters that have a reading starting with it.
    std::array<std::vector<std::uint64_t>, 26> startsWith;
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
        for (auto &bits : x.startsWith)
            bits.assign(kCodeWords, 0);
        for (int code = 0; code < kCodeCount; ++code)
            for (const std::uint16_t s : SyllablesOf(code))
                x.startsWith[x.firstLetter[s]][code >> 6] |= std::uint64_t(1) << (code & 63);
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

Unit nextUnit(const std::uint8_t *p, const std::uint8_t *end)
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
        if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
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
            unmatchable_ = true;
        }
        tokens_.push_back(token);
    }
    if (tokens_.empty() || unmatchable_)
        return;

    const Index &ix = index();
    const Token &first = tokens_.front();
    startable_ = first.letter ? ix.startsWith[first.letter - 'a']
                              : std::vector<std::uint64_t>(kCodeWords, 0);
    if (first.wide >= 0)
        startable_[first.wide >> 6] |= std::uint64_t(1) << (first.wide & 63);

    const std::size_t m = tokens_.size();
    if (m > kMaxBitsTokens)
        return;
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

bool Compiled::Matches(const std::uint8_t *text, std::size_t size) const
{
    if (unmatchable_)
        return false;
    if (tokens_.empty())
        return true;
    return tokens_.size() <= kMaxBitsTokens ? MatchesByBits(text, size)
                                            : MatchesByPositions(text, size);
}

// Bit j of the state: the query's first j tokens match the text up to here.
// Every character boundary also starts a fresh match (bit 0).
bool Compiled::MatchesByBits(const std::uint8_t *p, std::size_t size) const
{
    const std::uint8_t *const end = p + size;
    const Bits accept = Bits(1) << tokens_.size();
    const Bits separators = afterSeparator_ >> 1;
    Bits state = 0;
    bool afterWide = false;
    while (p < end) {
        const Unit u = nextUnit(p, end);
        if (u.kind == Unit::End)
            break;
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
            if (state & accept)
                return true;
            continue;
        }
        if (u.kind == Unit::Nothing || (cur == 1 && !startable(u.value))) {
            state = 0;
            continue;
        }
        Bits next = 0;
        Bits ended = 0;
        for (const std::uint16_t s : SyllablesOf(u.value)) {
            const SyllableBits &e = syllables_[s];
            next |=
                ((cur & e.first) << 1) | ((cur & e.whole) << e.length) | ((cur & e.initial) << 2);
            ended |= cur & e.end;
        }
        for (const auto &[code, bits] : wide_)
            if (code == u.value)
                next |= (cur & bits) << 1;
        if (ended || (next & accept))
            return true;
        state = next;
    }
    return false;
}

// The same walk with the reached positions as flags, for queries too long for
// one machine word.
bool Compiled::MatchesByPositions(const std::uint8_t *p, std::size_t size) const
{
    const std::uint8_t *const end = p + size;
    const std::size_t m = tokens_.size();
    const Index &ix = index();
    std::vector<char> state(m + 1, 0);
    std::vector<char> cur(m + 1, 0);
    bool afterWide = false;
    while (p < end) {
        const Unit u = nextUnit(p, end);
        if (u.kind == Unit::End)
            break;
        p += u.length;
        cur = state;
        cur[0] = 1;
        if (afterWide || !u.ascii)
            for (std::size_t j = 0; j < m; ++j)
                if (cur[j] && tokens_[j].separator)
                    cur[j + 1] = 1;
        afterWide = !u.ascii;
        std::fill(state.begin(), state.end(), 0);
        if (u.kind == Unit::Nothing)
            continue;
        const bool onlyStart = std::find(cur.begin() + 1, cur.end(), 1) == cur.end();
        if (u.kind == Unit::Wide && onlyStart && !startable(u.value))
            continue;
        for (std::size_t j = 0; j < m; ++j) {
            if (!cur[j])
                continue;
            const Token &t = tokens_[j];
            if (u.kind == Unit::Single) {
                const auto b = std::uint8_t(u.value);
                if (t.single == foldAscii(b) || (t.separator && isSeparatorByte(b)))
                    state[j + 1] = 1;
                if (j > 0 && tokens_[j - 1].separator && isSeparatorByte(b))
                    state[j] = 1;
                continue;
            }
            if (t.wide == u.value)
                state[j + 1] = 1;
            for (const std::uint16_t s : SyllablesOf(u.value)) {
                const std::string_view text = Syllable(s);
                std::size_t n = 0;
                while (n < text.size() && j + n < m && tokens_[j + n].letter == text[n])
                    ++n;
                if (n > 0 && j + n == m)
                    return true;
                if (n >= 1)
                    state[j + 1] = 1;
                if (n == text.size())
                    state[j + n] = 1;
                if (n >= 2 && ix.initialLength[s] == 2)
                    state[j + 2] = 1;
            }
        }
        if (state[m])
            return true;
    }
    return false;
}

} // namespace detail

Query::Query() = default;

Query::Query(const QString &typed) : d(std::make_shared<const detail::Compiled>(typed)) {}

bool Query::isEmpty() const
{
    return !d || d->isEmpty();
}

bool Query::Matches(QByteArrayView cp936Text) const
{
    return !d || d->Matches(reinterpret_cast<const std::uint8_t *>(cp936Text.data()),
                            std::size_t(cp936Text.size()));
}

} // namespace search
