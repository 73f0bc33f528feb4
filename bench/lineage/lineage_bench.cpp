// What the lineage costs at 100,000 entries (bench/README.md):
// - its share of one change: the new record's hash, the new state's id over
//   the 1.6 MB of hashes, the lineage file written, the state's hashes kept
//   (legacy, and sealed with the keyed hashes), beside the whole change;
// - merging 100,000 with 100,000 entries, 100 changes on each side, the base
//   rebuilt from its kept hashes: their records hashed, the base's records
//   found by hash, ThreeWay;
// - the check before a write (ChangedOnDisk), with and without a two-way
//   merge waiting for its lineage (which lists the lineage files too).
#include "notebook/Lineage.h"
#include "notebook/Merge.h"
#include "notebook/Notebook.h"
#include "store/Sealed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace lineage = notebook::lineage;
using Clock = std::chrono::steady_clock;

namespace
{
// Each measurement builds its made-up notebook of this many entries from fixed numbers and seeds,
// sets it up outside the clock, then prints medians from Median. ChangeShare and
// CheckWithLateArrival also put theirs in a temporary folder that goes when they return;
// MergeFromHashes stays in memory. New entries take numbers from here upward or a tag of their
// own, so they don't repeat a record of the starting notebook.
constexpr int kEntries = 100000;

// The fields depend on nothing but `k` and `tag`, so every run works on the same records.
TLockboxRecord Entry(std::uint32_t k, const char *tag = "")
{
    TLockboxRecord r{};
    const QByteArray n = QByteArray::number(k);
    r.Website.Assign(QByteArray(tag) + "site " + n);
    r.Address.Assign("https://www.example" + n + ".com/login");
    r.UserName.Assign("user" + n + "@example.com");
    // The product wraps at 32 bits, and since the multiplier is odd no two values of `k` give the
    // same password. For k = 2 it is 5308871522 - 4294967296 = 1013904226, then written in base
    // 36, at most 7 characters.
    r.Password.Assign("Pw!" + QByteArray::number(k * 2654435761u, 36));
    r.Remark.Assign("remark " + n);
    return r;
}

vault::Records Made(int n)
{
    vault::Records records;
    records.reserve(std::size_t(n));
    for (int k = 0; k < n; ++k)
        records.push_back(Entry(std::uint32_t(k)));
    return records;
}

// Applies `changes` edits in turn: replace, insert, erase. 100 edits make 34 replacements, 33
// insertions and 33 erasures, so the size stays at 100,000. The base must not be empty, and a
// later edit may land on an earlier one.
vault::Records Edited(const vault::Records &base, int changes, unsigned seed)
{
    vault::Records side = base;
    std::mt19937 random(seed);
    for (int e = 0; e < changes; ++e) {
        // Taken from the current size, since insertions and erasures move the end. Both random
        // numbers are drawn even for an erasure, so a seed fixes the whole series of edits.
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

// Median of `rounds` timings of `run`, in ms.
double Median(int rounds, const std::function<void()> &run)
{
    std::vector<double> ms;
    for (int k = 0; k < rounds; ++k) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // For the odd counts used here this is the true middle, index 25 of 51. `rounds` must be at
    // least 1, or there is no element to return.
    return ms[ms.size() / 2];
}

void ChangeShare(bool sealed)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Lockbox"));
    QDir().mkpath(folder);
    lineage::Store store;
    // This store gets a state folder of its own; the notebook further down uses `state2`, so the
    // two don't mix their kept states.
    store.Use(dir.filePath(QStringLiteral("state")), folder);
    const vault::Records rows = Made(kEntries);
    sealed::Key key;
    lineage::HashKey hashKey;
    if (sealed) {
        // The key is derived here and again when the file is opened, both before any timing that
        // uses it, so these parameters don't weigh on the share.
        key = sealed::NewKey("bench-pw", {1, 8192});
        hashKey.derive(key.bytes().data());
    }
    lineage::Hashes hashes;
    lineage::HashAll(rows, hashKey.data(), hashes);
    std::uint32_t n = 0;
    const double share = Median(51, [&] {
        // What Notebook::noteChange does for an entry appended.
        const TLockboxRecord fresh = Entry(kEntries + n++, "new ");
        const lineage::Hash h = lineage::HashOf(fresh, hashKey.data());
        // `hashes` itself never grows: every round is one append to the same 100,000 entries, and
        // only the new hash differs.
        const std::span<const lineage::Hash> now(hashes);
        const auto [before, after] =
            lineage::IdsAround(sealed, now, now.size(), 0, std::span(&h, 1));
        store.Wrote(after, {before});
        // The new state is handed over in two pieces, the old hashes and the new one, which spares
        // copying the old ones into a longer list first.
        store.Keep(after, sealed, {now, std::span(&h, 1)});
    });
    const double idOnly = Median(51, [&] {
        const auto ids = lineage::IdsAround(sealed, hashes, hashes.size(), 0, {});
        (void)ids;
    });
    lineage::StateId some{};
    const double listed = Median(51, [&] {
        // Another id each round, so that no round writes the state of the one before.
        ++some[0];
        store.Wrote(some, {some});
    });
    const double kept = Median(51, [&] {
        ++some[1];
        store.Keep(some, sealed, {hashes});
    });
    // The whole change, for the share: an entry appended through the notebook.
    LockboxRecordFile file;
    const QString path = folder + QStringLiteral("/LockboxF.qxe");
    const QString sealedPath = folder + QStringLiteral("/LockboxF.sealed");
    // A view of the memory of `rows`, not a copy, so `rows` has to stay unchanged while it is in
    // use.
    const QByteArrayView bytes(reinterpret_cast<const char *>(rows.data()),
                               qsizetype(rows.size() * sizeof(TLockboxRecord)));
    notebook::Notebook book(file, path);
    book.SetStateDir(dir.filePath(QStringLiteral("state2")));
    if (sealed) {
        sealed::Seal(sealedPath, key, bytes);
        book.UseSealed(sealedPath);
        sealed::Opened opened = sealed::Open(sealedPath, "bench-pw");
        book.OpenSealed(std::move(opened.key), opened.payload);
    } else {
        vault::WriteWhole(path, {rows.data(), rows.size()});
        file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
        book.Opened();
        book.Load();
    }
    // Here the entries do stay, so the notebook grows from 100,000 to 100,051 at most, too little
    // to shift the median. `n` runs on from the share above, so no number comes twice.
    const double whole =
        Median(sealed ? 11 : 51, [&] { book.AppendRow(Entry(kEntries + n++, "x ")); });
    std::printf("%-7s change at 100,000: lineage %.2f ms (both state ids %.2f, lineage file %.2f, "
                "hashes kept %.2f); whole append %.2f ms\n",
                sealed ? "sealed" : "legacy", share, idOnly, listed, kept, whole);
    // The check before a write.
    const double check = Median(1001, [&] { (void)book.ChangedOnDisk(); }) * 1000;
    std::printf("%-7s check before a write: %.1f us\n", sealed ? "sealed" : "legacy", check);
}

void MergeFromHashes()
{
    const vault::Records base = Made(kEntries);
    const vault::Records mine = Edited(base, 100, 1);
    const vault::Records theirs = Edited(base, 100, 2);
    lineage::Hashes baseHashes;
    lineage::Hashes mineHashes;
    // The hashes of base and mine are made once, outside the clock; only theirs are hashed in
    // every round.
    lineage::HashAll(base, nullptr, baseHashes);
    lineage::HashAll(mine, nullptr, mineHashes);
    // Overwritten in each round, so they hold the last round's times while `whole` is a median;
    // the three need not add up to it.
    double hashing = 0;
    double rebuild = 0;
    double threeWay = 0;
    const double whole = Median(11, [&] {
        auto t0 = Clock::now();
        lineage::Hashes theirsHashes;
        lineage::HashAll(theirs, nullptr, theirsHashes);
        auto t1 = Clock::now();
        vault::Records records;
        lineage::BaseRecords(baseHashes, mine, mineHashes, theirs, theirsHashes, records);
        auto t2 = Clock::now();
        const notebook::merge::Result r = notebook::merge::ThreeWay(records, mine, theirs);
        auto t3 = Clock::now();
        hashing = std::chrono::duration<double, std::milli>(t1 - t0).count();
        rebuild = std::chrono::duration<double, std::milli>(t2 - t1).count();
        threeWay = std::chrono::duration<double, std::milli>(t3 - t2).count();
    });
    std::printf("merge 100,000 with 100,000, 100 changes a side, base from hashes: %.1f ms "
                "(last round: theirs hashed %.1f, base rebuilt %.1f, ThreeWay %.1f)\n",
                whole, hashing, rebuild, threeWay);
}

void CheckWithLateArrival()
{
    // A file from a computer whose lineage has not come: merged two-way,
    // and from then on each check also looks at the lineage files.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Lockbox"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/LockboxF.qxe");
    const vault::Records rows = Made(kEntries);
    vault::WriteWhole(path, {rows.data(), rows.size()});
    LockboxRecordFile file;
    file.Open(path, UntypedRecordFile::Access::ReadWriteOrRead);
    notebook::Notebook book(file, path);
    book.SetStateDir(dir.filePath(QStringLiteral("state")));
    book.Opened();
    book.Load();
    // Three edits are one replacement, one insertion and one erasure, so the file written over the
    // vault again holds 100,000 entries.
    const vault::Records theirs = Edited(rows, 3, 7);
    vault::WriteWhole(path, {theirs.data(), theirs.size()});
    book.CatchUp();
    for (int k = 0; k < 3; ++k) {
        // The number is padded to 16 hex digits: k = 1 ends in 0000000000000001. `other` closes at
        // the end of each pass, so its line is in the file before CatchUp runs again.
        QFile other(folder +
                    QStringLiteral("/LockboxF.lineage-%1").arg(k, 16, 16, QLatin1Char('0')));
        other.open(QIODevice::WriteOnly);
        other.write("lockbox-lineage 1\n");
    }
    // Run once more with the lineage files in place, so that taking them in is not part of the
    // timed checks.
    book.CatchUp();
    const double check = Median(1001, [&] { (void)book.ChangedOnDisk(); }) * 1000;
    std::printf("legacy  check before a write, a two-way merge waiting for its lineage: %.1f us\n",
                check);
}
} // namespace

int main(int argc, char **argv)
{
    // The event loop is never started; the measurements run one after another as plain calls on
    // this thread.
    QCoreApplication app(argc, argv);
    ChangeShare(false);
    ChangeShare(true);
    MergeFromHashes();
    CheckWithLateArrival();
    return 0;
}
