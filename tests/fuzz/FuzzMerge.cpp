// libFuzzer target: the three-way and two-way merges of the notebook against a
// model of their rules. The input picks a base from a small alphabet of
// records (so copies and collisions are frequent), edits on each side
// (insert, delete, change at a place), and how much work the line-up may do
// (exact, unique anchors only, or little but the common ends), so that the
// rules are checked whatever line-up the merge works from.
#include "FuzzSupport.h"

#include "notebook/Merge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using fuzz::Fail;
using namespace notebook::merge;

namespace
{

// The bytes as a key: compared by memcmp, outside the instrumented code.
using Key = std::string;

Key KeyOf(const TLockboxRecord &r)
{
    return Key(reinterpret_cast<const char *>(&r), sizeof r);
}

bool Same(const TLockboxRecord &a, const TLockboxRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TLockboxRecord Marked(TLockboxRecord r)
{
    MarkConflict(r);
    return r;
}

// Eight fixed records, among them a full remark the mark must cut into, a
// remark ending in a double-byte character at the cut, a remark already
// marked; codes from 128 make records of their own.
TLockboxRecord Record(std::uint8_t code)
{
    TLockboxRecord r;
    if (code >= 128) {
        r.Website.Assign("fresh" + QByteArray::number(code % 32));
        r.Password.Assign("pw" + QByteArray::number(code % 7));
        return r;
    }
    static const char *const sites[] = {"a", "b", "c", "\xD6\xD0\xCE\xC4", "e", "f", "g", "h"};
    r.Website.Assign(sites[code % 8]);
    r.Password.Assign("secret");
    switch (code % 8) {
    case 5:
        r.Remark.Assign(QByteArray(50, 'r'));
        break;
    case 6:
        r.Remark.Assign(QByteArray(41, 'r') + "\xD6\xD0" + "rrrrrrr");
        break;
    case 7:
        r.Remark.Assign(QByteArray("note") + ConflictMark);
        break;
    default:
        break;
    }
    return r;
}

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

vault::Records Edited(const vault::Records &base, Input &in)
{
    vault::Records side = base;
    const int edits = in.Next() % 12;
    for (int e = 0; e < edits; ++e) {
        const std::uint8_t op = in.Next();
        const std::size_t at = in.Next() % (side.size() + 1);
        const TLockboxRecord r = Record(in.Next());
        switch (op % 3) {
        case 0:
            side.insert(side.begin() + qsizetype(at), r);
            break;
        case 1:
            if (at < side.size())
                side.erase(side.begin() + qsizetype(at));
            break;
        default:
            if (at < side.size())
                side[at] = r;
        }
    }
    return side;
}

std::map<Key, qint64> Count(std::span<const TLockboxRecord> records)
{
    std::map<Key, qint64> c;
    for (const TLockboxRecord &r : records)
        ++c[KeyOf(r)];
    return c;
}

qint64 CountOf(const std::map<Key, qint64> &c, const Key &k)
{
    const auto it = c.find(k);
    return it == c.end() ? 0 : it->second;
}

bool Equal(std::span<const TLockboxRecord> a, std::span<const TLockboxRecord> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Same);
}

// No copies in either, and the records they share in the same order: then the
// line-up must match every shared record.
bool PlainEdit(std::span<const TLockboxRecord> base, std::span<const TLockboxRecord> side)
{
    const auto cb = Count(base), cs = Count(side);
    if (cb.size() != base.size() || cs.size() != side.size())
        return false;
    std::vector<Key> fromBase, fromSide;
    for (const TLockboxRecord &r : base)
        if (cs.count(KeyOf(r)))
            fromBase.push_back(KeyOf(r));
    for (const TLockboxRecord &r : side)
        if (cb.count(KeyOf(r)))
            fromSide.push_back(KeyOf(r));
    return fromBase == fromSide;
}

void CheckThreeWay(const char *what, std::span<const TLockboxRecord> base,
                   std::span<const TLockboxRecord> mine, std::span<const TLockboxRecord> theirs,
                   const Limits &limits, bool exact)
{
    const Result r = ThreeWay(base, mine, theirs, limits);
    const qint64 size = qint64(r.merged.size());
    if (r.fromMine.size() != mine.size() || r.fromTheirs.size() != theirs.size())
        Fail("%s: maps of %zu and %zu for sides of %zu and %zu", what, r.fromMine.size(),
             r.fromTheirs.size(), mine.size(), theirs.size());
    std::vector<bool> reached(r.merged.size(), false);
    qint64 last = -1, kept = 0;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const qint64 k = r.fromMine[i];
        if (k < 0)
            continue;
        if (k <= last || k >= size || !Same(r.merged[std::size_t(k)], mine[i]))
            Fail("%s: mine %zu maps to %lld (after %lld, of %lld)", what, i, (long long)k,
                 (long long)last, (long long)size);
        reached[std::size_t(k)] = true;
        last = k;
        ++kept;
    }
    last = -1;
    // A conflict copy differs from theirs by the mark, or already ended in it.
    qint64 markAdded = 0, endsMarked = 0;
    for (std::size_t t = 0; t < theirs.size(); ++t) {
        const qint64 k = r.fromTheirs[t];
        if (k < 0)
            continue;
        if (k <= last || k >= size)
            Fail("%s: theirs %zu maps to %lld (after %lld, of %lld)", what, t, (long long)k,
                 (long long)last, (long long)size);
        const TLockboxRecord &m = r.merged[std::size_t(k)];
        if (!Same(m, theirs[t])) {
            if (!Same(m, Marked(theirs[t])))
                Fail("%s: theirs %zu maps to other bytes at %lld", what, t, (long long)k);
            ++markAdded;
        }
        endsMarked += m.Remark.Text().endsWith(ConflictMark);
        reached[std::size_t(k)] = true;
        last = k;
    }
    for (std::size_t k = 0; k < reached.size(); ++k)
        if (!reached[k])
            Fail("%s: merged entry %zu comes from neither side", what, k);
    if (r.conflicts < markAdded || r.conflicts > endsMarked)
        Fail("%s: %lld copies marked, %lld conflicts counted", what, (long long)markAdded,
             (long long)r.conflicts);
    if (r.removed != qint64(mine.size()) - kept || r.added != size - kept || r.cameBack != 0 ||
        r.changed < 0 || r.changed > r.removed || r.keptChanged < 0)
        Fail("%s: counts added %lld removed %lld changed %lld", what, (long long)r.added,
             (long long)r.removed, (long long)r.changed);

    // What each side added is there.
    const auto cb = Count(base);
    for (const auto &[side, map, name] :
         {std::tuple{mine, &r.fromMine, "mine"}, std::tuple{theirs, &r.fromTheirs, "theirs"}}) {
        std::map<Key, qint64> there;
        for (std::size_t i = 0; i < side.size(); ++i)
            if ((*map)[i] >= 0)
                ++there[KeyOf(side[i])];
        for (const auto &[key, n] : Count(side))
            if (CountOf(there, key) < n - CountOf(cb, key))
                Fail("%s: an entry %s added is missing (%lld of %lld kept)", what, name,
                     (long long)CountOf(there, key), (long long)n);
    }

    // An untouched side gives the other exactly; the same change once.
    if (Equal(theirs, base) && !Equal(r.merged, mine))
        Fail("%s: theirs untouched, yet the result is not mine", what);
    if (Equal(mine, base) && !Equal(r.merged, theirs))
        Fail("%s: mine untouched, yet the result is not theirs", what);
    if (Equal(mine, theirs) && !Equal(r.merged, mine))
        Fail("%s: both sides the same, yet the result differs", what);

    // Deleted on one side and untouched on the other: gone. Only where the
    // line-up is sure to match every shared record.
    if (exact && PlainEdit(base, mine) && PlainEdit(base, theirs)) {
        const auto cm = Count(mine), ct = Count(theirs), cr = Count(r.merged);
        for (const auto &[key, n] : cb) {
            const bool mineDeleted = CountOf(cm, key) == 0 && CountOf(ct, key) == 1;
            const bool theirsDeleted = CountOf(ct, key) == 0 && CountOf(cm, key) == 1;
            if ((mineDeleted || theirsDeleted) && CountOf(cr, key) != 0)
                Fail("%s: an entry deleted by %s and untouched by the other is back", what,
                     mineDeleted ? "mine" : "theirs");
        }
    }
}

void CheckTwoWay(std::span<const TLockboxRecord> mine, std::span<const TLockboxRecord> theirs,
                 const Limits &limits)
{
    const Result r = TwoWay(mine, theirs, limits);
    qint64 last = -1;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const qint64 k = r.fromMine[i];
        if (k <= last || k >= qint64(r.merged.size()) || !Same(r.merged[std::size_t(k)], mine[i]))
            Fail("two-way: mine %zu maps to %lld (after %lld)", i, (long long)k, (long long)last);
        last = k;
    }
    for (std::size_t t = 0; t < theirs.size(); ++t) {
        const qint64 k = r.fromTheirs[t];
        if (k < 0 || k >= qint64(r.merged.size()) || !Same(r.merged[std::size_t(k)], theirs[t]))
            Fail("two-way: theirs %zu maps to %lld", t, (long long)k);
    }
    const auto cm = Count(mine), ct = Count(theirs), cr = Count(r.merged);
    for (const auto &[key, n] : cr)
        if (n != std::max(CountOf(cm, key), CountOf(ct, key)))
            Fail("two-way: %lld copies of an entry held %lld times by mine, %lld by theirs",
                 (long long)n, (long long)CountOf(cm, key), (long long)CountOf(ct, key));
    for (const auto &[key, n] : ct)
        if (CountOf(cr, key) < n)
            Fail("two-way: an entry of theirs is missing");
    if (r.cameBack != qint64(r.merged.size() - mine.size()) || r.added != r.cameBack)
        Fail("two-way: %lld came back, %zu more entries", (long long)r.cameBack,
             r.merged.size() - mine.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    const std::uint8_t mode = in.Next() % 3;
    const Limits limits = mode == 0   ? Limits{}
                          : mode == 1 ? Limits{0, 0, 16, 0}
                                      : Limits{0, 0, 1, 0};
    vault::Records base;
    const int n = in.Next() % 24;
    for (int i = 0; i < n; ++i)
        base.push_back(Record(in.Next()));
    const vault::Records mine = Edited(base, in);
    const vault::Records theirs = Edited(base, in);

    CheckThreeWay("three-way", base, mine, theirs, limits, mode == 0);
    CheckThreeWay("theirs untouched", base, mine, base, limits, mode == 0);
    CheckThreeWay("mine untouched", base, base, theirs, limits, mode == 0);
    CheckThreeWay("the same on both sides", base, theirs, theirs, limits, mode == 0);
    CheckTwoWay(mine, theirs, limits);
    return 0;
}
