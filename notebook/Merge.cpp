#include "Merge.h"

#include "store/FixedText.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace notebook::merge
{
namespace
{

using Span = std::span<const TLockboxRecord>;

// Working arrays of a merge of 100,000 entries run to megabytes: in large
// pages, their first use costs a few page faults rather than thousands.
template <typename T> using Big = std::vector<T, mem::LargePageAllocator<T>>;

// ---- Records as classes: equal bytes, equal class -------------------------

// A key of this process for the record hash, so that no input can be made to
// collide on purpose and slow the table down.
std::uint64_t HashKey()
{
    static const std::uint64_t key = [] {
        std::uint64_t k = 0;
        if (sodium_init() < 0)
            return std::uint64_t(0x243F6A8885A308D3);
        randombytes_buf(&k, sizeof k);
        return k;
    }();
    return key;
}

inline std::uint64_t Rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// A 64-bit hash of the 165 bytes, in four independent lanes so that the
// multiplications overlap; equal hashes are always checked byte for byte.
std::uint64_t HashRecord(const TLockboxRecord &record, std::uint64_t key)
{
    constexpr std::uint64_t k1 = 0x87C37B91114253D5u, k2 = 0x4CF5AD432745937Fu;
    const auto *p = reinterpret_cast<const unsigned char *>(&record);
    std::uint64_t lane[4] = {key ^ 0x9E3779B97F4A7C15u, key ^ 0xC2B2AE3D27D4EB4Fu,
                             key ^ 0x165667B19E3779F9u, key ^ 0x27D4EB2F165667C5u};
    constexpr std::size_t words = sizeof(TLockboxRecord) / 8; // 20, and 5 bytes
    for (std::size_t i = 0; i < words; i += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            std::uint64_t w;
            std::memcpy(&w, p + (i + l) * 8, 8);
            lane[l] = Rotl(lane[l] ^ (w * k1), 31) * k2;
        }
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + words * 8, sizeof(TLockboxRecord) - words * 8);
    std::uint64_t h = Rotl(lane[0], 1) + Rotl(lane[1], 7) + Rotl(lane[2], 12) + Rotl(lane[3], 18);
    h ^= tail * k1;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h;
}

// Each record of the parts, one after another, gets the number of its class:
// records with the same bytes share one.
struct Classes {
    Big<std::int32_t> ids;
    std::int32_t count = 0;
};

Classes Classify(std::initializer_list<Span> parts)
{
    std::size_t total = 0;
    for (const Span &p : parts)
        total += p.size();
    Classes c;
    c.ids.resize(total);
    const Span first = parts.size() > 0 ? *parts.begin() : Span();
    // A slot holds the class number + 1 and the high half of its hash; 0 is
    // empty. Sized for the first part, and doubled when half full: the later
    // parts mostly hold the first one's records.
    std::size_t tableSize = 16;
    while (tableSize < 2 * first.size())
        tableSize *= 2;
    Big<std::uint64_t> table(tableSize, 0);
    Big<std::uint64_t> classHash;
    Big<const TLockboxRecord *> classRecord;
    classHash.reserve(total);
    classRecord.reserve(total);
    constexpr std::uint64_t high = 0xFFFFFFFF00000000u;
    auto place = [&](std::uint64_t h, std::size_t id) {
        std::size_t s = std::size_t(h) & (tableSize - 1);
        while (table[s] != 0)
            s = (s + 1) & (tableSize - 1);
        table[s] = (h & high) | std::uint64_t(id + 1);
    };
    const std::uint64_t key = HashKey();

    std::size_t k = 0;
    for (const Span &part : parts) {
        // A later part is mostly the first one with a few changes: the record
        // after the one last found in the first part is tried before the
        // table.
        std::size_t guess = part.data() == first.data() ? first.size() : 0;
        for (const TLockboxRecord &r : part) {
            if (guess < first.size() && std::memcmp(&first[guess], &r, sizeof r) == 0) {
                c.ids[k++] = c.ids[guess++];
                continue;
            }
            const std::uint64_t h = HashRecord(r, key);
            std::size_t s = std::size_t(h) & (tableSize - 1);
            for (;;) {
                const std::uint64_t slot = table[s];
                if (slot == 0) {
                    if (2 * (std::size_t(c.count) + 1) > tableSize) {
                        tableSize *= 2;
                        table.assign(tableSize, 0);
                        for (std::size_t id = 0; id < classHash.size(); ++id)
                            place(classHash[id], id);
                    }
                    place(h, std::size_t(c.count));
                    classHash.push_back(h);
                    classRecord.push_back(&r);
                    c.ids[k] = c.count++;
                    break;
                }
                const std::size_t id = std::size_t(slot & ~high) - 1;
                if ((slot & high) == (h & high) && classHash[id] == h &&
                    std::memcmp(classRecord[id], &r, sizeof r) == 0) {
                    c.ids[k] = std::int32_t(id);
                    const TLockboxRecord *at = classRecord[id];
                    if (part.data() != first.data() && at >= first.data() &&
                        at < first.data() + first.size())
                        guess = std::size_t(at - first.data()) + 1;
                    break;
                }
                s = (s + 1) & (tableSize - 1);
            }
            ++k;
        }
    }
    return c;
}

// ---- The line-up of two sequences of class numbers -----------------------

class Liner
{
public:
    Liner(std::int32_t classCount, const Limits &limits) : classCount_(classCount), limits_(limits)
    {
    }

    // For each of a[0, n): the index in b[0, m) it is matched with, or -1.
    void LineUp(const std::int32_t *a, qint64 n, const std::int32_t *b, qint64 m, qint64 *match)
    {
        a_ = a;
        b_ = b;
        match_ = match;
        std::fill(match, match + n, qint64(-1));
        budget_ = limits_.totalWork * (n + m) + limits_.totalExtra;
        regions_.clear();
        regions_.push_back({0, n, 0, m});
        while (!regions_.empty()) {
            const Region r = regions_.back();
            regions_.pop_back();
            Solve(r);
        }
    }

private:
    struct Region {
        qint64 a0, a1, b0, b1;
    };

    void Solve(Region r)
    {
        // Common prefix and suffix.
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0])
            match_[r.a0++] = r.b0++;
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1])
            match_[--r.a1] = --r.b1;
        const qint64 n = r.a1 - r.a0, m = r.b1 - r.b0;
        budget_ -= n + m;
        if (n == 0 || m == 0 || budget_ <= 0)
            return;
        const qint64 cap = std::min(budget_, limits_.regionWork * (n + m) + limits_.regionExtra);
        // Myers needs at least D rounds of growing cost, D at least the
        // entries the two sides cannot share: when that alone is past the
        // cap, it is not tried.
        const qint64 fewest = n + m - 2 * Shared(r);
        if (n + m < qint64(INT32_MAX) && fewest * (fewest + 1) / 2 <= cap && Myers(r, cap))
            return;
        if (budget_ <= 0)
            return;
        Patience(r);
    }

    // How many entries the two sides of the region share, copies counted.
    qint64 Shared(const Region &r)
    {
        Scratch();
        for (qint64 i = r.a0; i < r.a1; ++i)
            ++countA_[std::size_t(a_[i])];
        qint64 shared = 0;
        for (qint64 j = r.b0; j < r.b1; ++j) {
            std::int32_t &c = countA_[std::size_t(b_[j])];
            if (c > 0) {
                --c;
                ++shared;
            }
        }
        for (qint64 i = r.a0; i < r.a1; ++i)
            countA_[std::size_t(a_[i])] = 0;
        budget_ -= r.a1 - r.a0 + r.b1 - r.b0;
        return shared;
    }

    void Scratch()
    {
        if (countA_.empty()) {
            countA_.assign(std::size_t(classCount_), 0);
            countB_.assign(std::size_t(classCount_), 0);
            posB_.assign(std::size_t(classCount_), 0);
        }
    }

    // Myers' greedy diff, with the furthest points of every round kept for
    // the way back: O((n + m) D) steps. Gives up past `cap` steps.
    bool Myers(const Region &r, qint64 cap)
    {
        const std::int32_t *a = a_ + r.a0;
        const std::int32_t *b = b_ + r.b0;
        const qint64 n = r.a1 - r.a0, m = r.b1 - r.b0;
        trace_.clear();
        // Room for every round the cap allows, at once: round d costs at
        // least d + 1 steps.
        qint64 rounds = 1;
        while (rounds * (rounds + 1) / 2 <= cap && rounds <= n + m)
            ++rounds;
        trace_.reserve(std::size_t((rounds + 1) * (rounds + 1)));
        qint64 steps = 0;
        // V of round d at trace_[d * d + k + d], k from -d to d.
        auto prev = [this](qint64 d, qint64 k) { return trace_[std::size_t(d * d + k + d)]; };
        for (qint64 d = 0;; ++d) {
            trace_.resize(std::size_t((d + 1) * (d + 1)));
            for (qint64 k = -d; k <= d; k += 2) {
                qint64 x;
                if (d == 0)
                    x = 0;
                else if (k == -d || (k != d && prev(d - 1, k - 1) < prev(d - 1, k + 1)))
                    x = prev(d - 1, k + 1);
                else
                    x = prev(d - 1, k - 1) + 1;
                qint64 y = x - k;
                const qint64 x0 = x;
                while (x < n && y < m && a[x] == b[y]) {
                    ++x;
                    ++y;
                }
                steps += 1 + (x - x0);
                trace_[std::size_t(d * d + k + d)] = std::int32_t(x);
                if (x >= n && y >= m) {
                    budget_ -= steps;
                    Back(r, d);
                    return true;
                }
            }
            if (steps > cap) {
                budget_ -= steps;
                return false;
            }
        }
    }

    void Back(const Region &r, qint64 D)
    {
        const qint64 n = r.a1 - r.a0, m = r.b1 - r.b0;
        auto v = [this](qint64 d, qint64 k) { return trace_[std::size_t(d * d + k + d)]; };
        qint64 x = n, y = m;
        for (qint64 d = D; d > 0; --d) {
            const qint64 k = x - y;
            const bool down = k == -d || (k != d && v(d - 1, k - 1) < v(d - 1, k + 1));
            const qint64 pk = down ? k + 1 : k - 1;
            const qint64 px = v(d - 1, pk);
            const qint64 py = px - pk;
            const qint64 sx = down ? px : px + 1;
            while (x > sx) {
                --x;
                --y;
                match_[r.a0 + x] = r.b0 + y;
            }
            x = px;
            y = py;
        }
        while (x > 0 && y > 0) {
            --x;
            --y;
            match_[r.a0 + x] = r.b0 + y;
        }
    }

    // Lines the region up on the records that occur exactly once on each
    // side (the longest increasing run of them), and goes on between them.
    // Where there is none the region counts as replaced whole.
    void Patience(const Region &r)
    {
        Scratch();
        for (qint64 i = r.a0; i < r.a1; ++i)
            ++countA_[std::size_t(a_[i])];
        for (qint64 j = r.b0; j < r.b1; ++j) {
            ++countB_[std::size_t(b_[j])];
            posB_[std::size_t(b_[j])] = j;
        }
        pairs_.clear();
        for (qint64 i = r.a0; i < r.a1; ++i) {
            const std::size_t id = std::size_t(a_[i]);
            if (countA_[id] == 1 && countB_[id] == 1)
                pairs_.push_back({i, posB_[id]});
        }
        for (qint64 i = r.a0; i < r.a1; ++i)
            countA_[std::size_t(a_[i])] = 0;
        for (qint64 j = r.b0; j < r.b1; ++j)
            countB_[std::size_t(b_[j])] = 0;
        budget_ -= 2 * (r.a1 - r.a0 + r.b1 - r.b0);
        if (pairs_.empty())
            return;

        // Longest strictly increasing run of b positions.
        tails_.clear();
        back_.assign(pairs_.size(), -1);
        for (std::size_t p = 0; p < pairs_.size(); ++p) {
            const qint64 j = pairs_[p].second;
            auto at =
                std::lower_bound(tails_.begin(), tails_.end(), j, [this](qint64 t, qint64 value) {
                    return pairs_[std::size_t(t)].second < value;
                });
            if (at != tails_.begin())
                back_[p] = *(at - 1);
            if (at == tails_.end())
                tails_.push_back(qint64(p));
            else
                *at = qint64(p);
        }
        budget_ -= qint64(pairs_.size()) * 4;
        anchors_.clear();
        for (qint64 p = tails_.back(); p >= 0; p = back_[std::size_t(p)])
            anchors_.push_back(pairs_[std::size_t(p)]);
        // anchors_ runs back to front.
        qint64 a1 = r.a1, b1 = r.b1;
        for (const auto &[i, j] : anchors_) {
            match_[i] = j;
            regions_.push_back({i + 1, a1, j + 1, b1});
            a1 = i;
            b1 = j;
        }
        regions_.push_back({r.a0, a1, r.b0, b1});
    }

    std::int32_t classCount_;
    Limits limits_;
    const std::int32_t *a_ = nullptr;
    const std::int32_t *b_ = nullptr;
    qint64 *match_ = nullptr;
    qint64 budget_ = 0;
    std::vector<Region> regions_;
    Big<std::int32_t> trace_;
    Big<std::int32_t> countA_, countB_;
    Big<qint64> posB_;
    std::vector<std::pair<qint64, qint64>> pairs_;
    std::vector<qint64> tails_, back_;
    std::vector<std::pair<qint64, qint64>> anchors_;
};

// ---- Building the result ------------------------------------------------

enum Side : std::uint8_t { FromMine, FromTheirs };

struct Pick {
    qint64 index;
    Side side;
    bool marked;
};

// Copies the picked records into the result's storage, reserved once so that
// no copy of a record is left behind in freed storage.
vault::Records Build(const Big<Pick> &plan, Span mine, Span theirs)
{
    vault::Records merged;
    merged.reserve(plan.size());
    for (const Pick &p : plan) {
        merged.push_back(p.side == FromMine ? mine[std::size_t(p.index)]
                                            : theirs[std::size_t(p.index)]);
        if (p.marked)
            MarkConflict(merged.back());
    }
    return merged;
}

// A run of one side that differs from the base: base [bs, be) became the
// side's [ns, ne).
struct Hunk {
    qint64 bs, be, ns, ne;
};

std::vector<Hunk> Hunks(const std::vector<qint64> &baseToSide, qint64 sideSize)
{
    std::vector<Hunk> hunks;
    const qint64 nb = qint64(baseToSide.size());
    qint64 pb = -1, ps = -1;
    for (qint64 i = 0; i <= nb; ++i) {
        const qint64 s = i < nb ? baseToSide[std::size_t(i)] : sideSize;
        if (s < 0)
            continue;
        if (i > pb + 1 || s > ps + 1)
            hunks.push_back({pb + 1, i, ps + 1, s});
        pb = i;
        ps = s;
    }
    return hunks;
}

bool Before(const Hunk &x, const Hunk &y)
{
    return x.bs != y.bs ? x.bs < y.bs : x.be < y.be;
}

// Whether a hunk overlaps the base range of a group: ranges that share an
// entry, insertions at the same place, an insertion inside a range (not at its
// edge).
bool Overlaps(qint64 lo, qint64 hi, const Hunk &h)
{
    const bool groupEmpty = lo == hi, hunkEmpty = h.bs == h.be;
    if (!groupEmpty && !hunkEmpty)
        return h.bs < hi && lo < h.be;
    if (groupEmpty && hunkEmpty)
        return h.bs == lo;
    if (groupEmpty)
        return h.bs < lo && lo < h.be;
    return lo < h.bs && h.bs < hi;
}

} // namespace

std::vector<qint64> Follow(Span a, Span b, const Limits &limits)
{
    const Classes c = Classify({a, b});
    std::vector<qint64> match(a.size());
    Liner liner(c.count, limits);
    liner.LineUp(c.ids.data(), qint64(a.size()), c.ids.data() + a.size(), qint64(b.size()),
                 match.data());
    return match;
}

Result ThreeWay(Span base, Span mine, Span theirs, const Limits &limits)
{
    const qint64 nb = qint64(base.size()), nm = qint64(mine.size()), nt = qint64(theirs.size());
    const Classes c = Classify({base, mine, theirs});
    const std::int32_t *idBase = c.ids.data();
    const std::int32_t *idMine = idBase + nb;
    const std::int32_t *idTheirs = idMine + nm;
    Liner liner(c.count, limits);
    std::vector<qint64> toMine(static_cast<std::size_t>(nb)),
        toTheirs(static_cast<std::size_t>(nb));
    liner.LineUp(idBase, nb, idMine, nm, toMine.data());
    liner.LineUp(idBase, nb, idTheirs, nt, toTheirs.data());
    const std::vector<Hunk> hm = Hunks(toMine, nm);
    const std::vector<Hunk> ht = Hunks(toTheirs, nt);

    Result result;
    result.fromMine.assign(std::size_t(nm), -1);
    result.fromTheirs.assign(std::size_t(nt), -1);
    Big<Pick> plan;
    plan.reserve(std::size_t(std::max(nm, nt)));

    qint64 nextBase = 0;
    // Base entries outside every hunk: held unchanged by both sides.
    auto emitSame = [&](qint64 upTo) {
        for (; nextBase < upTo; ++nextBase) {
            const qint64 m = toMine[std::size_t(nextBase)], t = toTheirs[std::size_t(nextBase)];
            result.fromMine[std::size_t(m)] = qint64(plan.size());
            result.fromTheirs[std::size_t(t)] = qint64(plan.size());
            plan.push_back({m, FromMine, false});
        }
    };

    std::vector<qint64> mineNew, theirsNew, follow;
    std::vector<std::int32_t> idsA, idsB;
    std::size_t im = 0, it = 0;
    while (im < hm.size() || it < ht.size()) {
        // One group: the hunks of both sides that overlap, in base order
        // (mine's first where they sort the same).
        const std::size_t m0 = im, t0 = it;
        auto mineNext = [&] {
            return it >= ht.size() || (im < hm.size() && !Before(ht[it], hm[im]));
        };
        const Hunk &first = mineNext() ? hm[im++] : ht[it++];
        qint64 lo = first.bs, hi = first.be;
        while (im < hm.size() || it < ht.size()) {
            const bool fromMine = mineNext();
            const Hunk &h = fromMine ? hm[im] : ht[it];
            if (!Overlaps(lo, hi, h))
                break;
            lo = std::min(lo, h.bs);
            hi = std::max(hi, h.be);
            if (fromMine)
                ++im;
            else
                ++it;
        }
        emitSame(lo);
        nextBase = hi;

        mineNew.clear();
        theirsNew.clear();
        bool mineChanges = false, theirsChanges = false;
        for (std::size_t k = m0; k < im; ++k) {
            mineChanges |= hm[k].be > hm[k].bs;
            for (qint64 s = hm[k].ns; s < hm[k].ne; ++s)
                mineNew.push_back(s);
        }
        for (std::size_t k = t0; k < it; ++k) {
            theirsChanges |= ht[k].be > ht[k].bs;
            for (qint64 s = ht[k].ns; s < ht[k].ne; ++s)
                theirsNew.push_back(s);
            // Entries mine held unchanged that theirs replaced.
            qint64 held = 0;
            for (qint64 b = ht[k].bs; b < ht[k].be; ++b)
                held += toMine[std::size_t(b)] >= 0;
            result.changed += std::min(held, ht[k].ne - ht[k].ns);
        }
        const bool bothChanged = mineChanges && theirsChanges;
        if (bothChanged && mineNew.empty())
            result.keptChanged += qint64(theirsNew.size());
        if (bothChanged && theirsNew.empty())
            result.keptChanged += qint64(mineNew.size());
        const bool mark = bothChanged && !mineNew.empty();

        // Both sides' new entries, identical ones once, mine's first where
        // they do not line up.
        idsA.clear();
        idsB.clear();
        for (qint64 s : mineNew)
            idsA.push_back(idMine[s]);
        for (qint64 s : theirsNew)
            idsB.push_back(idTheirs[s]);
        follow.resize(mineNew.size());
        if (!mineNew.empty() && !theirsNew.empty())
            liner.LineUp(idsA.data(), qint64(idsA.size()), idsB.data(), qint64(idsB.size()),
                         follow.data());
        else
            std::fill(follow.begin(), follow.end(), qint64(-1));
        std::size_t j = 0;
        auto emitTheirsUpTo = [&](std::size_t end) {
            for (; j < end; ++j) {
                result.fromTheirs[std::size_t(theirsNew[j])] = qint64(plan.size());
                plan.push_back({theirsNew[j], FromTheirs, mark});
                result.conflicts += mark;
            }
        };
        for (std::size_t i = 0; i < mineNew.size(); ++i) {
            if (follow[i] >= 0) {
                emitTheirsUpTo(std::size_t(follow[i]));
                result.fromTheirs[std::size_t(theirsNew[j])] = qint64(plan.size());
                ++j;
            }
            result.fromMine[std::size_t(mineNew[i])] = qint64(plan.size());
            plan.push_back({mineNew[i], FromMine, false});
        }
        emitTheirsUpTo(theirsNew.size());
    }
    emitSame(nb);

    result.merged = Build(plan, mine, theirs);
    result.removed = qint64(std::count(result.fromMine.begin(), result.fromMine.end(), -1));
    result.added = qint64(result.merged.size()) - (nm - result.removed);
    return result;
}

Result TwoWay(Span mine, Span theirs, const Limits &limits)
{
    const qint64 nm = qint64(mine.size()), nt = qint64(theirs.size());
    const Classes c = Classify({mine, theirs});
    const std::int32_t *idMine = c.ids.data();
    const std::int32_t *idTheirs = idMine + nm;
    std::vector<qint64> follow(static_cast<std::size_t>(nm));
    Liner liner(c.count, limits);
    liner.LineUp(idMine, nm, idTheirs, nt, follow.data());

    // Mine's entries the line-up left unmatched, per class, in order: each
    // stands for one copy of theirs that need not be added.
    Big<qint64> spareHead(static_cast<std::size_t>(c.count), -1),
        spareNext(static_cast<std::size_t>(nm), -1);
    for (qint64 i = nm - 1; i >= 0; --i) {
        if (follow[std::size_t(i)] >= 0)
            continue;
        const std::size_t id = std::size_t(idMine[i]);
        spareNext[std::size_t(i)] = spareHead[id];
        spareHead[id] = i;
    }

    Result result;
    result.fromMine.assign(std::size_t(nm), -1);
    result.fromTheirs.assign(std::size_t(nt), -1);
    Big<Pick> plan;
    plan.reserve(std::size_t(nm + nt));
    std::vector<std::pair<qint64, qint64>> covered; // (theirs, mine)
    qint64 j = 0;
    auto emitTheirsUpTo = [&](qint64 end) {
        for (; j < end; ++j) {
            const std::size_t id = std::size_t(idTheirs[j]);
            if (spareHead[id] >= 0) {
                covered.push_back({j, spareHead[id]});
                spareHead[id] = spareNext[std::size_t(spareHead[id])];
                continue;
            }
            result.fromTheirs[std::size_t(j)] = qint64(plan.size());
            plan.push_back({j, FromTheirs, false});
            ++result.cameBack;
        }
    };
    for (qint64 i = 0; i < nm; ++i) {
        const qint64 t = follow[std::size_t(i)];
        if (t >= 0) {
            emitTheirsUpTo(t);
            result.fromTheirs[std::size_t(t)] = qint64(plan.size());
            j = t + 1;
        }
        result.fromMine[std::size_t(i)] = qint64(plan.size());
        plan.push_back({i, FromMine, false});
    }
    emitTheirsUpTo(nt);
    for (const auto &[t, m] : covered)
        result.fromTheirs[std::size_t(t)] = result.fromMine[std::size_t(m)];

    result.merged = Build(plan, mine, theirs);
    result.added = result.cameBack;
    return result;
}

void MarkConflict(TLockboxRecord &record)
{
    constexpr std::size_t markSize = sizeof ConflictMark - 1;
    constexpr std::size_t capacity = decltype(record.Remark)::Capacity;
    std::uint8_t *text = record.Remark.raw.data() + 1;
    const std::size_t length = record.Remark.Length();
    if (length >= markSize && std::memcmp(text + length - markSize, ConflictMark, markSize) == 0)
        return;
    // Whole characters of the remark that leave room for the mark; a lone
    // first byte of a pair at the end goes too. Worked on in place, so no copy
    // of the record's bytes is made.
    const std::size_t room = std::min(length, capacity - markSize);
    std::size_t keep = 0;
    while (keep < room) {
        const std::size_t width = IsGbkLeadByte(text[keep]) ? 2 : 1;
        if (keep + width > room)
            break;
        keep += width;
    }
    std::memcpy(text + keep, ConflictMark, markSize);
    std::fill(text + keep + markSize, text + capacity, std::uint8_t(0));
    record.Remark.raw[0] = std::uint8_t(keep + markSize);
}

} // namespace notebook::merge
