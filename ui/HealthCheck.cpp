#include "HealthCheck.h"

#include "LockboxList.h"
#include "WaitCursor.h"
#include "store/PasswordStrength.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

namespace
{
// Estimating more passwords than this takes long enough to show the busy
// cursor (50 to 70 µs each; bench/README.md).
constexpr std::size_t BusyFrom = 1000;
} // namespace

THealthCheck::THealthCheck(TLockboxList *entries, QObject *parent)
    : QObject(parent), entries_(entries)
{
    static_assert(std::tuple_size_v<decltype(key_)> == crypto_generichash_KEYBYTES);
    static_assert(std::tuple_size_v<Digest> >= crypto_generichash_BYTES_MIN);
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

void THealthCheck::forget()
{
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
            at->second.weak =
                passwordstrength::Assess(password).level == passwordstrength::Level::Weak;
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
