#pragma once
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace search
{

namespace detail
{
class Compiled;
}

// What the find bar's text asks for, compiled once per keystroke and matched
// against stored code page 936 texts without decoding them.
//
// - Latin letters and other ASCII characters match the same characters in the
//   text; letters ignore case (ASCII only).
// - A Latin letter run also matches Chinese characters by their Mandarin
//   readings (Unihan, tones ignored): each character by a whole syllable, its
//   first letter or, for zh/ch/sh syllables, those two letters; the last
//   character may also be matched by any beginning of a syllable, so the set of
//   entries found only narrows while a syllable is being typed. Syllables and
//   initials mix freely: "zfb", "zhifubao", "zhifb" and "zhfb" all find 支付宝.
// - ü is typed "v" or "ü" ("lv", "nv", "lüe"); "lue" and "nue" also find lüe
//   and nüe. Letters with tone marks ("zhī") count as their bare letter for
//   readings.
// - A space or apostrophe splits syllables: "xi'an" and "xi an" find 西安
//   but not 先. It matches a run of spaces or apostrophes in the text ("o
//   brien" finds O'Brien, not OBrien); beside a character that is not ASCII it
//   may also match nothing ("qq 邮箱" finds QQ邮箱). Spaces and apostrophes at
//   either end are ignored.
// - Chinese characters, digits and other symbols match only themselves:
//   "支付" finds 支付宝, "lv4" does not find 绿.
// - A match never starts, ends or looks inside a two-byte character's bytes;
//   a lone first byte at the end of a text is ignored.
//
// Copies share the compiled form; Matches is safe to call from several threads.
class Query
{
public:
    Query();
    explicit Query(const QString &typed);

    // Nothing to look for: the typed text is empty, blank, or only spaces and
    // apostrophes. An empty query matches every text.
    bool isEmpty() const;
    // Whether a stored code page 936 text matches.
    bool Matches(QByteArrayView cp936Text) const;
    // Whether every text this query matches is matched by `earlier` too: so
    // when this query is `earlier` with more typed after it (a text that
    // matches a query matches every beginning of it). A filter may then test
    // only the entries `earlier` found.
    bool Narrows(const Query &earlier) const;

private:
    std::shared_ptr<const detail::Compiled> d;
};

} // namespace search
