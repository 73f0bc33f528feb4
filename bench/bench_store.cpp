// The vault at 1,000, 10,000 and 100,000 entries: loading with every field
// decoded, append, overwrite, deleting entry 0, and one read of the whole
// file as the floor.
#include "platform/Cp936.h"
#include "store/Vault.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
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

void BM_Load(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    for (auto _ : state) {
        LockboxRecordFile file;
        vault::OpenOrCreate(file, vault.path());
        qint64 rows = 0;
        vault::ShowLockbox(file, [&](const TLockboxRecord &r) {
            QString fields[] = {cp936::Decode(r.Website.Text()), cp936::Decode(r.Address.Text()),
                                cp936::Decode(r.UserName.Text()), cp936::Decode(r.Password.Text()),
                                cp936::Decode(r.Remark.Text())};
            benchmark::DoNotOptimize(fields);
            ++rows;
        });
        if (rows != state.range(0))
            state.SkipWithError("wrong number of rows");
        file.Close();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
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

void BM_DeleteFirst(benchmark::State &state)
{
    const VaultFixture vault(state.range(0));
    LockboxRecordFile file;
    vault::OpenOrCreate(file, vault.path());
    const TLockboxRecord r = sampleRecord(-1);
    for (auto _ : state) {
        vault::DeleteLockbox(file, 0);
        state.PauseTiming();
        vault::Append(file, r); // back to the same size
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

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
BENCHMARK(BM_Append)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overwrite)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteFirst)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
