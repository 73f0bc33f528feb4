// The vault at 1,000, 10,000 and 100,000 entries: loading (the records as the
// list takes them, and with every field decoded), append, overwrite, deleting
// entry 0, one read of the whole file as the floor, and the ways of reserving
// fresh storage for a whole vault that the load chose between. The delete and
// the import as the notebook makes them, the whole vault written anew, against
// the same in place as before.
#include "platform/Cp936.h"
#include "platform/Memory.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

TLockboxRecord sampleRecord(int k)
{
    const QByteArray n = QByteArray::number(k);
    TLockboxRecord r;
    r.Website.Assign(cp936::Encode(QStringLiteral("网易邮箱")).value() + n);
    r.Address.Assign("https://mail.163.com/login?id=" + n);
    r.UserName.Assign(cp936::Encode(QStringLiteral("张三")).value() + n);
    r.Password.Assign("pw-" + n);
    r.Remark.Assign(cp936::Encode(QStringLiteral("常用的邮箱，勿删")).value());
    return r;
}

// Page faults of this process so far that needed no disk.
long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A vault file of n entries in a temporary folder.
class VaultFixture
{
public:
    explicit VaultFixture(qint64 n) : path_(dir_.path() + QLatin1String(vault::FileName))
    {
        QByteArray bytes;
        bytes.reserve(n * vault::RecordSize);
        for (qint64 k = 0; k < n; ++k) {
            const TLockboxRecord r = sampleRecord(int(k));
            bytes.append(reinterpret_cast<const char *>(&r), vault::RecordSize);
        }
        QFile f(path_);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the vault fixture");
    }
    const QString &path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// What start-up does: open, and every record into one list, as the entry
// list takes it over. Argument 1: records per transfer (1 is one transfer per
// record).
void BM_LoadRecords(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        LockboxRecordFile file;
        vault::OpenOrCreate(file, vault.path());
        vault::Records records;
        vault::ShowLockbox(file, records, state.range(1));
        if (qint64(records.size()) != state.range(0))
            state.SkipWithError("wrong number of rows");
        benchmark::DoNotOptimize(records.data());
        file.Close();
    }
    state.counters["faults"] = benchmark::Counter(double(minorFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with every field decoded to QString, as all rows shown would be.
void BM_Load(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    for (auto _ : state) {
        LockboxRecordFile file;
        vault::OpenOrCreate(file, vault.path());
        vault::Records records;
        vault::ShowLockbox(file, records);
        for (const TLockboxRecord &r : records) {
            QString fields[] = {cp936::Decode(r.Website.Text()), cp936::Decode(r.Address.Text()),
                                cp936::Decode(r.UserName.Text()), cp936::Decode(r.Password.Text()),
                                cp936::Decode(r.Remark.Text())};
            benchmark::DoNotOptimize(fields);
        }
        if (qint64(records.size()) != state.range(0))
            state.SkipWithError("wrong number of rows");
        file.Close();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Fresh storage of the file's size, filled by one read of the whole file.
// Argument 1: 0 from the heap, 1 from mem::AllocateRecords (large pages).
// Every page of fresh storage costs a page fault when first written.
void BM_FillFreshStorage(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const size_t bytes = size_t(state.range(0) * vault::RecordSize);
    const int fd = ::open(QFile::encodeName(vault.path()).constData(), O_RDONLY);
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        char *storage =
            static_cast<char *>(state.range(1) ? mem::AllocateRecords(bytes) : std::malloc(bytes));
        if (::pread(fd, storage, bytes, 0) != ssize_t(bytes))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(storage);
        if (state.range(1))
            mem::FreeRecords(storage, bytes);
        else
            std::free(storage);
    }
    state.counters["faults"] = benchmark::Counter(double(minorFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
    ::close(fd);
}

// The whole file mapped, its pages mapped in advance, and unmapped again.
void BM_MapFile(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const size_t bytes = size_t(state.range(0) * vault::RecordSize);
    const int fd = ::open(QFile::encodeName(vault.path()).constData(), O_RDONLY);
    for (auto _ : state) {
        void *map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED)
            state.SkipWithError("mmap failed");
        benchmark::DoNotOptimize(map);
        ::munmap(map, bytes);
    }
    ::close(fd);
}

// The floor: the whole file in one read.
void BM_ReadWholeFile(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    QByteArray buf(state.range(0) * vault::RecordSize, '\0');
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(vault.path()).constData(), O_RDONLY);
        const ssize_t got = ::read(fd, buf.data(), size_t(buf.size()));
        ::close(fd);
        if (got != buf.size())
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetComplexityN(state.range(0));
}

void BM_Append(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    for (auto _ : state) {
        vault::Append(file, r);
        state.PauseTiming();
        file.Seek(state.range(0));
        file.Truncate();
        state.ResumeTiming();
    }
}

void BM_Overwrite(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    const qint64 middle = state.range(0) / 2;
    for (auto _ : state)
        vault::Overwrite(file, middle, r);
}

// Argument 1: records per transfer (1 is one transfer per record).
void BM_DeleteFirst(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    for (auto _ : state) {
        vault::DeleteLockbox(file, 0, state.range(1));
        state.PauseTiming();
        vault::Append(file, r); // back to the same size
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// The undo of a delete: entry 0 put back, every record moved one place on,
// the last alone, then `b` at a time, and the flush. Argument 1 as for the
// delete.
void BM_InsertFirst(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    for (auto _ : state) {
        vault::InsertLockbox(file, 0, r, state.range(1));
        state.PauseTiming();
        file.Seek(state.range(0)); // back to the same size
        file.Truncate();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// The entries of a vault fixture as the notebook holds them in memory.
std::vector<TLockboxRecord> sampleRecords(qint64 n)
{
    std::vector<TLockboxRecord> records;
    records.reserve(std::size_t(n));
    for (qint64 k = 0; k < n; ++k)
        records.push_back(sampleRecord(int(k)));
    return records;
}

// The notebook's delete of entry `at` (argument 1: 0 the first, 1 the
// middle, 2 the last but one): the entries before and after it, from
// memory, written as a new file beside the vault, flushed, renamed over it,
// the folder flushed, the descriptor kept on the new file.
void BM_DeleteWhole(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const std::vector<TLockboxRecord> all = sampleRecords(state.range(0));
    const std::span<const TLockboxRecord> rows(all);
    const std::size_t at = std::size_t(state.range(1) == 0   ? 0
                                       : state.range(1) == 1 ? state.range(0) / 2
                                                             : state.range(0) - 2);
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    for (auto _ : state) {
        vault::Replace(file, vault.path(), {rows.first(at), rows.subspan(at + 1)});
        state.PauseTiming();
        vault::Replace(file, vault.path(), {rows}); // back to the same entries
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// The same entries deleted in place, as the notebook did before: the later
// records moved up a block at a time, the cut and the flush.
void BM_DeleteInPlace(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const qint64 at = state.range(1) == 0   ? 0
                      : state.range(1) == 1 ? state.range(0) / 2
                                            : state.range(0) - 2;
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    for (auto _ : state) {
        vault::DeleteLockbox(file, at);
        state.PauseTiming();
        vault::Append(file, r); // back to the same size
        state.ResumeTiming();
    }
}

// An import of `m` entries (argument 1) into a vault of n, as the notebook
// writes it now: the whole vault anew, old entries and new.
void BM_ImportWhole(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const std::vector<TLockboxRecord> all = sampleRecords(state.range(0));
    const std::vector<TLockboxRecord> added = sampleRecords(state.range(1));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    for (auto _ : state) {
        vault::Replace(file, vault.path(), {all, added});
        state.PauseTiming();
        vault::Replace(file, vault.path(), {all});
        state.ResumeTiming();
    }
}

// The same appended in place, as before: one write of 165 bytes each, the
// flush.
void BM_ImportInPlace(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    const std::vector<TLockboxRecord> added = sampleRecords(state.range(1));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    for (auto _ : state) {
        vault::AppendAll(file, added);
        state.PauseTiming();
        vault::CutAfter(file, state.range(0));
        state.ResumeTiming();
    }
}

const std::vector<std::int64_t> sizes{1000, 10000, 100000};
const std::vector<std::int64_t> blocks{1, vault::BlockRecords};

// The sealed notebook of n entries: its file in a temporary folder, sealed
// under the parameters calibrated on this machine (once per run).
class SealedFixture
{
public:
    explicit SealedFixture(qint64 n)
        : path_(dir_.path() + QLatin1String(sealed::FileName)),
          key_(sealed::NewKey("bench password", params()))
    {
        payload_.reserve(n * vault::RecordSize);
        for (qint64 k = 0; k < n; ++k) {
            const TLockboxRecord r = sampleRecord(int(k));
            payload_.append(reinterpret_cast<const char *>(&r), vault::RecordSize);
        }
        sealed::Seal(path_, key_, payload_);
    }
    static const sealed::KdfParams &params()
    {
        static const sealed::KdfParams p = sealed::Calibrate();
        return p;
    }
    const QString &path() const { return path_; }
    const sealed::Key &key() const { return key_; }
    const QByteArray &payload() const { return payload_; }

private:
    QTemporaryDir dir_;
    QString path_;
    sealed::Key key_;
    QByteArray payload_;
};

// A change in sealed form: the whole notebook encrypted and written to a
// temporary file, flushed, renamed over the old, the folder flushed.
void BM_Seal(benchmark::State &state)
{
    const SealedFixture f(state.range(0));
    for (auto _ : state)
        sealed::Seal(f.path(), f.key(), f.payload());
    state.SetBytesProcessed(state.iterations() * state.range(0) * vault::RecordSize);
}

// Opening after the key is derived: the file read, the header checked, the
// key checked and the payload decrypted into locked memory.
void BM_OpenSealedDecrypt(benchmark::State &state)
{
    const SealedFixture f(state.range(0));
    for (auto _ : state) {
        const sealed::Unsealed u = sealed::Unseal(sealed::Read(f.path()), f.key());
        if (u.status != sealed::Status::Opened || qint64(u.payload.size()) != f.payload().size())
            state.SkipWithError("the sealed file did not open");
    }
}

// The derivation alone, with the calibrated parameters.
void BM_DeriveKey(benchmark::State &state)
{
    const SealedFixture f(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sealed::DeriveKey("bench password", f.key().salt(), f.key().params()));
    state.counters["passes"] = double(f.key().params().opsLimit);
    state.counters["MiB"] = double(f.key().params().memLimit >> 20);
}

// Opening as the login does: derivation, then decrypt.
void BM_OpenSealed(benchmark::State &state)
{
    const SealedFixture f(state.range(0));
    for (auto _ : state) {
        const sealed::Opened o = sealed::Open(f.path(), "bench password");
        if (o.status != sealed::Status::Opened)
            state.SkipWithError("the sealed file did not open");
    }
}

BENCHMARK(BM_LoadRecords)->ArgsProduct({sizes, blocks})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadWholeFile)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FillFreshStorage)->ArgsProduct({{100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFile)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overwrite)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteFirst)->ArgsProduct({sizes, blocks})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertFirst)->ArgsProduct({sizes, blocks})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteWhole)->ArgsProduct({sizes, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteInPlace)->ArgsProduct({sizes, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportWhole)->ArgsProduct({{100000}, {1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportInPlace)->ArgsProduct({{100000}, {1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSealedDecrypt)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKey)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSealed)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Large blocks always get fresh pages from the system, as in a program
    // that has just started; otherwise the allocator would keep a freed
    // vault's pages and every later iteration would skip their page faults.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
