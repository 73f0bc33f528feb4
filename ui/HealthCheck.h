#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

class QModelIndex;
class QThread;
class QTimer;
class TLockboxList;

// Which entries' passwords want changing: empty, weak (below 10^6 guesses as
// zxcvbn estimates them, its scores 0 and 1) or stored with the same bytes
// as another entry's. An entry may be weak and reused at once; it is counted
// under both, as KeePassXC counts its entries. An empty password is only
// empty: two entries without one do not share a password.
//
// zxcvbn takes some tens of microseconds a password, so each distinct
// password is estimated once, when the check starts or when a change to the
// list brings a password not seen before, never while rows are drawn.
// Passwords are told apart by a keyed hash under a key made at Start: no
// copy of a password is kept but the worker's below, and once Stop has
// zeroed the key and the hashes, nothing of them is left.
//
// At the start, from WorkerFrom() distinct passwords on (a 100,000-entry
// notebook takes seconds), they are estimated on a worker thread, over a
// copy of their bytes the worker holds out of swap where the system allows
// and zeroed when it is freed. Reused and empty ones are known at once, from
// the hashes; the weak ones all at once when the worker has done, in one
// filtering of the rows rather than one every moment, by their hash, so a
// change to the list meanwhile lands on the entries that hold the password
// then. Stop cancels the worker between two passwords, waits for it and
// zeroes its copy.
class THealthCheck : public QObject
{
    Q_OBJECT
public:
    enum Finding : unsigned { Reused = 1, Weak = 2, Empty = 4 };
    // Entries per finding.
    struct Counts {
        int reused = 0;
        int weak = 0;
        int empty = 0;
        bool operator==(const Counts &) const = default;
    };

    explicit THealthCheck(TLockboxList *entries, QObject *parent = nullptr);
    ~THealthCheck() override;

    // Looks at every entry, and follows the list's changes until Stop.
    void Start();
    // Forgets what it found, the hashes and the key zeroed first.
    void Stop();
    bool IsRunning() const { return running_; }

    // The findings of entry `row`, Finding flags; 0 for a sound password,
    // and for a row the check has not been told of yet.
    unsigned Findings(int row) const;
    Counts Count() const;
    // "重复 n · 弱 m · 空 k".
    static QString CountsText(const Counts &counts);
    // Why entry `row` is listed, every finding in one line: "空：没有密码",
    // "弱：约 97 万次猜测", "重复：与 邮箱、论坛 相同" (the websites of the
    // other entries with the same password, the first few of them);
    // joined by "；". Empty for a sound password. A weak password is known
    // only once estimated.
    QString Reasons(int row) const;
    // The text of one reason.
    static QString EmptyReason();
    static QString WeakReason(double log10Guesses);
    // `others` are the other entries' websites, the first `ReusedNamed` at
    // most; `count` is how many other entries there are.
    static QString ReusedReason(const QStringList &others, int count);
    static constexpr int ReusedNamed = 3;
    // How many distinct passwords it knows; 0 once stopped.
    int Known() const { return int(passwords_.size()); }

    // Whether the worker is estimating; until it has done, no entry is
    // found weak from the passwords it was given.
    bool IsEstimating() const { return job_ != nullptr; }
    // How many of the worker's passwords it has estimated, and of how many.
    int Estimated() const;
    int ToEstimate() const;
    // "正在检查… 12,345 / 99,889".
    static QString ProgressText(int estimated, int total);

    // From how many distinct passwords to estimate the check starts with on
    // the worker (1000 unless set; at least 1). Test seam.
    static void SetWorkerFrom(int distinct);
    static int WorkerFrom();
    // A worker waits once it has estimated `estimated` passwords, until it
    // is let go (a negative count) or cancelled: tests change the list in the
    // middle of a run. Test seam.
    static void HoldWorkersAfter(int estimated);

signals:
    // A change to the list changed which entries have findings, or which;
    // also when the worker's estimates have come in.
    void findingsChanged();
    // The worker estimated more passwords; at most every 100 ms.
    void progressChanged();

private:
    using Digest = std::array<unsigned char, 16>;
    struct DigestHash {
        // The keyed hash is uniform already: its first bytes are its hash.
        std::size_t operator()(const Digest &d) const noexcept
        {
            std::size_t h;
            std::memcpy(&h, d.data(), sizeof h);
            return h;
        }
    };
    struct Password {
        int uses = 0;
        bool weak = false;
        bool empty = false;
        // zxcvbn's estimate, once made.
        double log10Guesses = 0;
    };
    using Passwords = std::unordered_map<Digest, Password, DigestHash>;

    Digest digestOf(int row) const;
    // Counts entry `row`'s password in, estimating it when it is new; the
    // new ones are estimated by estimateNew().
    void countIn(int row, const Digest &digest);
    void countOut(const Digest &digest);
    void estimateNew();
    // Hands the passwords not yet estimated to a new worker.
    void startWorker();
    // Takes in the estimates of the finished worker `generation`.
    void workerDone(unsigned generation);
    // Cancels the worker, waits for it and zeroes its copy.
    void stopWorker();
    void forget();
    // Hashes and counts every entry's password anew, under a new key.
    void rebuild();

    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsRemoved(const QModelIndex &parent, int first, int last);
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    // A re-read: the hashes of the entries that stayed move with them.
    void rowsFollowed(const std::vector<qint64> &fromOld, qint64 count);

    TLockboxList *entries_;
    bool running_ = false;
    std::array<unsigned char, 32> key_{};
    // Entry k's password's hash at k.
    std::vector<Digest> digests_;
    Passwords passwords_;
    // Passwords counted in but not yet estimated, by an entry that holds
    // each.
    std::vector<std::pair<Digest, int>> unestimated_;
    std::vector<QMetaObject::Connection> following_;

    struct Job;
    std::unique_ptr<Job> job_;
    QThread *worker_ = nullptr;
    // Tells a finished worker's late signal from the running one's.
    unsigned generation_ = 0;
    QTimer *progress_ = nullptr;
};
