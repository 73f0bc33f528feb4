#include "HealthCheck.h"

#include "LockboxList.h"
#include "WaitCursor.h"
#include "platform/Cp936.h"
#include "store/PasswordStrength.h"
#include "store/Sealed.h"

#include <QLocale>
#include <QThread>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace
{
// Estimating more passwords than this takes long enough to show the busy
// cursor (50 to 70 µs each; bench/README.md).
constexpr std::size_t BusyFrom = 1000;

// Some 60 ms of estimates: fewer are done at once, on the window's thread,
// before the list is first drawn.
int workerFrom = 1000;

// zxcvbn may leave pieces of a password in arrays on the stack of the
// thread that calls it, and the C library keeps a finished thread's stack
// for the next thread: the worker zeroes this much of its stack, well beyond
// zxcvbn's deepest calls, before it ends.
constexpr std::size_t ZxcvbnStack = 256 * 1024;

[[gnu::noinline]] void zeroStack()
{
    unsigned char scratch[ZxcvbnStack];
    sodium_memzero(scratch, sizeof scratch);
}

// The test seam's hold, and a worker's cancel, both waited on between two
// passwords.
std::mutex gate;
std::condition_variable gateChanged;
// Negative: none is held.
int holdAfter = -1;
} // namespace

// The passwords handed to one worker, and what it made of them.
struct THealthCheck::Job {
    // Password k's code page 936 bytes are bytes [ends[k - 1], ends[k]).
    sealed::SecretBuffer bytes;
    std::vector<std::size_t> ends;
    std::vector<Digest> digests;
    // weak[k] is written before `estimated` passes k.
    std::vector<unsigned char> weak;
    std::vector<double> log10Guesses;
    std::atomic<int> estimated{0};
    // Guarded by `gate`.
    bool cancelled = false;

    ~Job()
    {
        if (!digests.empty())
            sodium_memzero(digests.data(), digests.size() * sizeof(Digest));
    }

    // On the worker thread.
    void run()
    {
        estimate();
        zeroStack();
    }

    void estimate()
    {
        std::size_t begin = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            {
                std::unique_lock lock(gate);
                gateChanged.wait(lock, [this, k] {
                    return holdAfter < 0 || k < std::size_t(holdAfter) || cancelled;
                });
                if (cancelled)
                    return;
            }
            // Read where it lies: no copy of the bytes but the decoded text,
            // zeroed once estimated.
            const QByteArray stored = QByteArray::fromRawData(
                reinterpret_cast<const char *>(bytes.data()) + begin, qsizetype(ends[k] - begin));
            QString password = cp936::Decode(stored);
            const passwordstrength::Estimate estimate = passwordstrength::Assess(password);
            weak[k] = estimate.level == passwordstrength::Level::Weak;
            log10Guesses[k] = estimate.log10Guesses;
            sodium_memzero(password.data(), std::size_t(password.size()) * sizeof(QChar));
            begin = ends[k];
            estimated.store(int(k + 1), std::memory_order_release);
        }
    }
};

THealthCheck::THealthCheck(TLockboxList *entries, QObject *parent)
    : QObject(parent), entries_(entries)
{
    static_assert(std::tuple_size_v<decltype(key_)> == crypto_generichash_KEYBYTES);
    static_assert(std::tuple_size_v<Digest> >= crypto_generichash_BYTES_MIN);
    progress_ = new QTimer(this);
    progress_->setInterval(100);
    connect(progress_, &QTimer::timeout, this, &THealthCheck::progressChanged);
}

THealthCheck::~THealthCheck()
{
    Stop();
}

void THealthCheck::Start()
{
    if (running_)
        return;
    running_ = true;
    following_ = {
        connect(entries_, &QAbstractItemModel::rowsInserted, this, &THealthCheck::rowsInserted),
        connect(entries_, &QAbstractItemModel::rowsRemoved, this, &THealthCheck::rowsRemoved),
        connect(entries_, &QAbstractItemModel::dataChanged, this, &THealthCheck::dataChanged),
        connect(entries_, &TLockboxList::rowsFollowed, this, &THealthCheck::rowsFollowed),
        connect(entries_, &QAbstractItemModel::modelReset, this,
                [this] {
                    rebuild();
                    emit findingsChanged();
                }),
    };
    rebuild();
}

void THealthCheck::Stop()
{
    for (const QMetaObject::Connection &c : following_)
        disconnect(c);
    following_.clear();
    running_ = false;
    forget();
}

void THealthCheck::SetWorkerFrom(int distinct)
{
    workerFrom = std::max(1, distinct);
}

int THealthCheck::WorkerFrom()
{
    return workerFrom;
}

void THealthCheck::HoldWorkersAfter(int estimated)
{
    {
        const std::lock_guard lock(gate);
        holdAfter = estimated;
    }
    gateChanged.notify_all();
}

int THealthCheck::Estimated() const
{
    return job_ ? job_->estimated.load(std::memory_order_relaxed) : 0;
}

int THealthCheck::ToEstimate() const
{
    return job_ ? int(job_->digests.size()) : 0;
}

QString THealthCheck::ProgressText(int estimated, int total)
{
    // Grouped by thousands whatever the system's language.
    QLocale grouped = QLocale::c();
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    return QStringLiteral("正在检查… %1 / %2")
        .arg(grouped.toString(estimated), grouped.toString(total));
}

void THealthCheck::startWorker()
{
    auto job = std::make_unique<Job>();
    std::size_t size = 0;
    for (const auto &[digest, row] : unestimated_)
        size += entries_->Record(row).Password.Length();
    job->bytes = sealed::SecretBuffer(size);
    job->ends.reserve(unestimated_.size());
    job->digests.reserve(unestimated_.size());
    job->weak.assign(unestimated_.size(), 0);
    job->log10Guesses.assign(unestimated_.size(), 0.0);
    std::size_t at = 0;
    for (auto &[digest, row] : unestimated_) {
        const auto &password = entries_->Record(row).Password;
        std::memcpy(job->bytes.data() + at, password.raw.data() + 1, password.Length());
        at += password.Length();
        job->ends.push_back(at);
        job->digests.push_back(digest);
        sodium_memzero(digest.data(), digest.size());
    }
    unestimated_.clear();

    job_ = std::move(job);
    Job *running = job_.get();
    const unsigned generation = ++generation_;
    worker_ = QThread::create([running] { running->run(); });
    connect(worker_, &QThread::finished, this, [this, generation] { workerDone(generation); });
    worker_->start();
    progress_->start();
}

void THealthCheck::workerDone(unsigned generation)
{
    // A worker stopped before its signal came.
    if (generation != generation_ || !job_)
        return;
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    progress_->stop();
    const std::unique_ptr<Job> job = std::move(job_);
    const int estimated = job->estimated.load(std::memory_order_acquire);
    for (int k = 0; k < estimated; ++k) {
        // A password the list no longer holds is not looked up again: the
        // hashes of those it still holds, wherever they moved, find theirs.
        const auto at = passwords_.find(job->digests[std::size_t(k)]);
        if (at != passwords_.end()) {
            at->second.weak = job->weak[std::size_t(k)] != 0;
            at->second.log10Guesses = job->log10Guesses[std::size_t(k)];
        }
    }
    emit findingsChanged();
}

void THealthCheck::stopWorker()
{
    if (!job_)
        return;
    {
        const std::lock_guard lock(gate);
        job_->cancelled = true;
    }
    gateChanged.notify_all();
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    progress_->stop();
    job_.reset();
    ++generation_;
}

void THealthCheck::forget()
{
    stopWorker();
    sodium_memzero(key_.data(), key_.size());
    if (!digests_.empty())
        sodium_memzero(digests_.data(), digests_.size() * sizeof(Digest));
    digests_ = {};
    // The map's keys are reached for writing only through its nodes.
    while (!passwords_.empty()) {
        auto node = passwords_.extract(passwords_.begin());
        sodium_memzero(node.key().data(), node.key().size());
    }
    passwords_ = {};
    for (auto &[digest, row] : unestimated_)
        sodium_memzero(digest.data(), digest.size());
    unestimated_ = {};
}

THealthCheck::Digest THealthCheck::digestOf(int row) const
{
    const auto &password = entries_->Record(row).Password;
    Digest digest;
    crypto_generichash(digest.data(), digest.size(), password.raw.data() + 1, password.Length(),
                       key_.data(), key_.size());
    return digest;
}

void THealthCheck::countIn(int row, const Digest &digest)
{
    auto [at, added] = passwords_.try_emplace(digest);
    ++at->second.uses;
    if (added) {
        at->second.empty = entries_->Record(row).Password.Length() == 0;
        if (!at->second.empty)
            unestimated_.emplace_back(digest, row);
    }
}

void THealthCheck::countOut(const Digest &digest)
{
    const auto at = passwords_.find(digest);
    if (at != passwords_.end() && --at->second.uses == 0) {
        auto node = passwords_.extract(at);
        sodium_memzero(node.key().data(), node.key().size());
    }
}

void THealthCheck::estimateNew()
{
    std::optional<TWaitCursor> busy;
    if (unestimated_.size() >= BusyFrom)
        busy.emplace();
    for (auto &[digest, row] : unestimated_) {
        // Gone again before it was estimated: a change put it in and took
        // it out.
        const auto at = passwords_.find(digest);
        if (at != passwords_.end()) {
            QString password = entries_->Text(row, TLockboxList::PasswordColumn);
            const passwordstrength::Estimate estimate = passwordstrength::Assess(password);
            at->second.weak = estimate.level == passwordstrength::Level::Weak;
            at->second.log10Guesses = estimate.log10Guesses;
            sodium_memzero(password.data(), std::size_t(password.size()) * sizeof(QChar));
        }
        sodium_memzero(digest.data(), digest.size());
    }
    unestimated_.clear();
}

unsigned THealthCheck::Findings(int row) const
{
    if (row < 0 || std::size_t(row) >= digests_.size())
        return 0;
    const auto at = passwords_.find(digests_[std::size_t(row)]);
    if (at == passwords_.end())
        return 0;
    const Password &p = at->second;
    if (p.empty)
        return Empty;
    return (p.uses > 1 ? Reused : 0u) | (p.weak ? Weak : 0u);
}

QString THealthCheck::EmptyReason()
{
    return QStringLiteral("空：没有密码");
}

QString THealthCheck::WeakReason(double log10Guesses)
{
    return QStringLiteral("弱：%1").arg(passwordstrength::DescribeGuesses(log10Guesses));
}

QString THealthCheck::ReusedReason(const QStringList &others, int count)
{
    QString named = others.join(QStringLiteral("、"));
    if (count > int(others.size()))
        named += QStringLiteral(" 等 %1 条").arg(count);
    return QStringLiteral("重复：与 %1 相同").arg(named);
}

QString THealthCheck::Reasons(int row) const
{
    const unsigned findings = Findings(row);
    if (findings == 0)
        return {};
    if (findings & Empty)
        return EmptyReason();
    QStringList reasons;
    const Digest &digest = digests_[std::size_t(row)];
    if (findings & Weak)
        reasons << WeakReason(passwords_.at(digest).log10Guesses);
    if (findings & Reused) {
        QStringList others;
        int count = 0;
        for (std::size_t k = 0; k < digests_.size(); ++k) {
            if (int(k) == row || digests_[k] != digest)
                continue;
            ++count;
            if (others.size() < ReusedNamed) {
                const QString website =
                    entries_->Text(int(k), TLockboxList::WebsiteColumn).trimmed();
                others << (website.isEmpty() ? QStringLiteral("（无网站名）") : website);
            }
        }
        reasons << ReusedReason(others, count);
    }
    return reasons.join(QStringLiteral("；"));
}

THealthCheck::Counts THealthCheck::Count() const
{
    Counts counts;
    for (const auto &[digest, p] : passwords_) {
        if (p.empty) {
            counts.empty += p.uses;
            continue;
        }
        if (p.uses > 1)
            counts.reused += p.uses;
        if (p.weak)
            counts.weak += p.uses;
    }
    return counts;
}

QString THealthCheck::CountsText(const Counts &counts)
{
    return QStringLiteral("重复 %1 · 弱 %2 · 空 %3")
        .arg(counts.reused)
        .arg(counts.weak)
        .arg(counts.empty);
}

void THealthCheck::rebuild()
{
    forget();
    // Should the system give no random bytes, a key of zeros still tells
    // passwords apart.
    if (sodium_init() >= 0)
        randombytes_buf(key_.data(), key_.size());
    const int count = entries_->rowCount();
    digests_.resize(std::size_t(count));
    passwords_.reserve(std::size_t(count));
    for (int row = 0; row < count; ++row) {
        digests_[std::size_t(row)] = digestOf(row);
        countIn(row, digests_[std::size_t(row)]);
    }
    // Only the check's start has that many: a change brings a password or
    // two, estimated at once.
    if (unestimated_.size() >= std::size_t(workerFrom))
        startWorker();
    else
        estimateNew();
}

void THealthCheck::rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    std::vector<Digest> added;
    added.reserve(std::size_t(last - first + 1));
    for (int row = first; row <= last; ++row) {
        added.push_back(digestOf(row));
        countIn(row, added.back());
    }
    digests_.insert(digests_.begin() + first, added.begin(), added.end());
    sodium_memzero(added.data(), added.size() * sizeof(Digest));
    estimateNew();
    emit findingsChanged();
}

void THealthCheck::rowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (std::size_t(last) >= digests_.size())
        return;
    const auto from = digests_.begin() + first;
    const auto to = digests_.begin() + last + 1;
    for (auto d = from; d != to; ++d)
        countOut(*d);
    // The later hashes move up; the places they leave at the end are
    // zeroed before they are given up.
    const auto end = std::move(to, digests_.end(), from);
    sodium_memzero(&*end, std::size_t(digests_.end() - end) * sizeof(Digest));
    digests_.erase(end, digests_.end());
    emit findingsChanged();
}

void THealthCheck::rowsFollowed(const std::vector<qint64> &fromOld, qint64 count)
{
    std::vector<Digest> next(static_cast<std::size_t>(count));
    std::vector<char> kept(static_cast<std::size_t>(count), 0);
    for (std::size_t k = 0; k < fromOld.size() && k < digests_.size(); ++k) {
        if (fromOld[k] >= 0) {
            next[std::size_t(fromOld[k])] = digests_[k];
            kept[std::size_t(fromOld[k])] = 1;
        } else {
            countOut(digests_[k]);
        }
    }
    for (qint64 row = 0; row < count; ++row)
        if (!kept[std::size_t(row)]) {
            next[std::size_t(row)] = digestOf(int(row));
            countIn(int(row), next[std::size_t(row)]);
        }
    sodium_memzero(digests_.data(), digests_.size() * sizeof(Digest));
    digests_ = std::move(next);
    estimateNew();
    emit findingsChanged();
}

void THealthCheck::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    if (topLeft.column() > TLockboxList::PasswordColumn ||
        bottomRight.column() < TLockboxList::PasswordColumn)
        return;
    // The password column alone is told only to draw it anew, masked or
    // shown: the entries are as they were.
    if (topLeft.column() == TLockboxList::PasswordColumn &&
        bottomRight.column() == TLockboxList::PasswordColumn)
        return;
    bool changed = false;
    const int last = std::min(bottomRight.row(), int(digests_.size()) - 1);
    for (int row = topLeft.row(); row <= last; ++row) {
        Digest &held = digests_[std::size_t(row)];
        const Digest now = digestOf(row);
        if (now == held)
            continue;
        changed = true;
        countOut(held);
        held = now;
        countIn(row, held);
    }
    if (!changed)
        return;
    estimateNew();
    emit findingsChanged();
}
