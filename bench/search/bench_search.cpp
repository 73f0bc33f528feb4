// The find bar's matcher over 100,000 entries (four searched texts each): one
// keystroke is compiling the query and testing every entry, as a filter does.
#include "SampleEntries.h"
#include "search/Query.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kEntries = 100000;

const std::vector<TLockboxRecord> &entries()
{
    static const std::vector<TLockboxRecord> all = sample::Entries(kEntries);
    return all;
}

int countFound(const search::Query &query)
{
    int found = 0;
    for (const TLockboxRecord &r : entries()) {
        for (const QByteArrayView text : sample::SearchedTexts(r)) {
            if (query.Matches(text)) {
                ++found;
                break;
            }
        }
    }
    return found;
}

void BM_Keystroke(benchmark::State &state, const char *typed)
{
    const QString text = QString::fromUtf8(typed);
    countFound(search::Query(text)); // the reading table's first use is timed elsewhere
    int found = 0;
    for (auto _ : state) {
        const search::Query query(text);
        found = countFound(query);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The same keystroke in a filter that tests only what the query before it
// found (Query::Narrows): "zhifb" tests the entries "zhif" found.
void BM_KeystrokeNarrowing(benchmark::State &state, const char *typed)
{
    const QString text = QString::fromUtf8(typed);
    const search::Query before(text.chopped(1));
    std::vector<const TLockboxRecord *> candidates;
    for (const TLockboxRecord &r : entries())
        for (const QByteArrayView t : sample::SearchedTexts(r))
            if (before.Matches(t)) {
                candidates.push_back(&r);
                break;
            }
    int found = 0;
    for (auto _ : state) {
        const search::Query query(text);
        if (!query.Narrows(before))
            state.SkipWithError("the query does not narrow the one before");
        found = 0;
        for (const TLockboxRecord *r : candidates)
            for (const QByteArrayView t : sample::SearchedTexts(*r))
                if (query.Matches(t)) {
                    ++found;
                    break;
                }
        benchmark::DoNotOptimize(found);
    }
    state.counters["tested"] = double(candidates.size());
    state.counters["found"] = found;
}

void BM_CompileOnly(benchmark::State &state, const char *typed)
{
    const QString text = QString::fromUtf8(typed);
    for (auto _ : state) {
        const search::Query query(text);
        benchmark::DoNotOptimize(query);
    }
}

// The floor: one look at every searched byte (counting one byte value).
void BM_ReadEveryByte(benchmark::State &state)
{
    for (auto _ : state) {
        int count = 0;
        for (const TLockboxRecord &r : entries())
            for (const QByteArrayView text : sample::SearchedTexts(r))
                for (const char c : text)
                    count += c == 'z';
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// What matching on decoded text would pay first on every keystroke, unless
// the program kept a second, decoded copy of every text.
void BM_DecodeEveryText(benchmark::State &state)
{
    for (auto _ : state) {
        for (const TLockboxRecord &r : entries())
            for (const QByteArrayView text : sample::SearchedTexts(r)) {
                QString decoded = cp936::Decode(text.toByteArray());
                benchmark::DoNotOptimize(decoded);
            }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
} // namespace

// A query typed one letter at a time, then other kinds of query.
BENCHMARK_CAPTURE(BM_Keystroke, z, "z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zh, "zh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zhi, "zhi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zhif, "zhif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zhifb, "zhifb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zhifubao, "zhifubao")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, zsyh, "zsyh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, a, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, xi_an, "xi'an")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, alipay, "alipay")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, digits_138, "138")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, chinese, "银行")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, mixed, "qq邮箱")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Keystroke, found_nowhere, "xqzv")->Unit(benchmark::kMillisecond);
// 70 letters: past one machine word, the slower engine.
BENCHMARK_CAPTURE(BM_Keystroke, long_70_letters,
                  "zhaoshangyinhangxinyongkahuankuanrizhifubaoshoujitaocanliuliangchongzhi")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeNarrowing, zh, "zh")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeNarrowing, zhi, "zhi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeNarrowing, zhif, "zhif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeNarrowing, zhifb, "zhifb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileOnly, zhifb, "zhifb")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadEveryByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEveryText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
