// Merging two copies of a notebook of 100,000 entries (bench/README.md): the
// three-way merge with 100 changes on each side, the line-up alone with 200
// changes, and the worst cases: two entirely different sequences, and
// sequences of a few records repeated, where no exact line-up is affordable.
#include "notebook/Merge.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace notebook::merge;

namespace
{
constexpr int kEntries = 100000;

// Entry number k of a made-up notebook: every k gives other bytes; `tag`
// makes a disjoint set.
TLockboxRecord Entry(std::uint32_t k, const char *tag = "")
{
    TLockboxRecord r;
    const QByteArray n = QByteArray::number(k);
    r.Website.Assign(QByteArray(tag) + "site " + n);
    r.Address.Assign("https://www.example" + n + ".com/login");
    r.UserName.Assign("user" + n + "@example.com");
    r.Password.Assign("Pw!" + QByteArray::number(k * 2654435761u, 36));
    r.Remark.Assign("remark " + n);
    return r;
}

vault::Records Notebook(int n, const char *tag = "")
{
    vault::Records records;
    records.reserve(std::size_t(n));
    for (int k = 0; k < n; ++k)
        records.push_back(Entry(std::uint32_t(k), tag));
    return records;
}

// The base with `changes` edits at random places: a third changed, a third
// inserted, a third deleted.
vault::Records Edited(const vault::Records &base, int changes, unsigned seed)
{
    vault::Records side = base;
    std::mt19937 random(seed);
    for (int e = 0; e < changes; ++e) {
        const std::size_t at = random() % side.size();
        const TLockboxRecord fresh = Entry(random(), "new ");
        switch (e % 3) {
        case 0:
            side[at] = fresh;
            break;
        case 1:
            side.insert(side.begin() + qsizetype(at), fresh);
            break;
        default:
            side.erase(side.begin() + qsizetype(at));
        }
    }
    return side;
}

const vault::Records &Base()
{
    static const vault::Records base = Notebook(kEntries);
    return base;
}

void BM_ThreeWay(benchmark::State &state)
{
    const int changes = int(state.range(0));
    const vault::Records mine = Edited(Base(), changes, 1), theirs = Edited(Base(), changes, 2);
    for (auto _ : state) {
        Result r = ThreeWay(Base(), mine, theirs);
        benchmark::DoNotOptimize(r.merged.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ThreeWay)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The base against a second notebook of which none is in the base: every
// entry of theirs added, mine's entries that theirs no longer holds gone.
void BM_ThreeWayTheirsAllNew(benchmark::State &state)
{
    const vault::Records mine = Edited(Base(), 100, 1), theirs = Notebook(kEntries, "other ");
    for (auto _ : state) {
        Result r = ThreeWay(Base(), mine, theirs);
        benchmark::DoNotOptimize(r.merged.data());
    }
}
BENCHMARK(BM_ThreeWayTheirsAllNew)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoWay(benchmark::State &state)
{
    const vault::Records mine = Edited(Base(), 100, 1), theirs = Edited(Base(), 100, 2);
    for (auto _ : state) {
        Result r = TwoWay(mine, theirs);
        benchmark::DoNotOptimize(r.merged.data());
    }
}
BENCHMARK(BM_TwoWay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Follow(benchmark::State &state)
{
    const vault::Records other = Edited(Base(), int(state.range(0)), 3);
    for (auto _ : state) {
        std::vector<qint64> m = Follow(Base(), other);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_Follow)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Worst case: nothing in common.
void BM_FollowAllDifferent(benchmark::State &state)
{
    const vault::Records other = Notebook(kEntries, "other ");
    for (auto _ : state) {
        std::vector<qint64> m = Follow(Base(), other);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_FollowAllDifferent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Worst case for the fallbacks: the same entries in another order (the
// unique ones anchor, then each gap is tried again), and a few records
// repeated in random order (no record occurs once).
void BM_FollowShuffled(benchmark::State &state)
{
    vault::Records other = Base();
    std::shuffle(other.begin(), other.end(), std::mt19937(4));
    for (auto _ : state) {
        std::vector<qint64> m = Follow(Base(), other);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_FollowShuffled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FollowFewRecordsRepeated(benchmark::State &state)
{
    std::mt19937 random(5);
    vault::Records a, b;
    for (int k = 0; k < kEntries; ++k) {
        a.push_back(Entry(random() % 8));
        b.push_back(Entry(random() % 8));
    }
    for (auto _ : state) {
        std::vector<qint64> m = Follow(a, b);
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_FollowFewRecordsRepeated)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
