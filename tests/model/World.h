#pragma once
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Two or three computers, each running the notebook core over its own data
// folder, the folders shared by the model of a sync tool (SyncTool.h). A
// schedule of user steps and tool steps is drawn from a source of choices:
// a seed, or a fuzzer's bytes. Once the schedule ends the tool settles, each
// computer catches up and merges every conflict copy it is offered, over
// and over until no file changes; then the invariants are checked:
//   (a) every computer holds the same entries in the same order;
//   (b) no version of an entry that a computer held is lost unless a
//       computer that held it deleted it (a change deletes the version it
//       replaces);
//   (c) a version deleted by a computer that held it does not come back,
//       unless a user put it back (undo, redo) after that; back only as a
//       copy marked as a conflict is allowed and told as a note;
//   (d) the core wrote nothing into a file the folder no longer names;
//   (e) every change call that returned normally is in the file it wrote;
//   (f) versions kept as conflicts ("（冲突）" in the remark) count as kept;
//   (g) no entry appears that no computer made;
//   (k) a computer killed inside a change leaves no entry that no computer
//       made (a write cut inside a record);
//   (s) the computers settle: files stop changing, none stays read-only,
//       no conflict copy is left unmerged;
//   (x) the core throws nothing but its refusals and file failures.
namespace model
{

// Where the choices come from. Next(n) is in [0, n).
class Choices
{
public:
    virtual ~Choices() = default;
    virtual unsigned Next(unsigned n) = 0;
    // No more steps: the schedule ends.
    virtual bool Done() = 0;
};

class SeededChoices : public Choices
{
public:
    SeededChoices(std::uint64_t seed, int steps) : rng_(seed), steps_(steps) {}
    unsigned Next(unsigned n) override { return n <= 1 ? 0 : unsigned(rng_() % n); }
    bool Done() override { return steps_-- <= 0; }

private:
    std::mt19937_64 rng_;
    int steps_;
};

class ByteChoices : public Choices
{
public:
    ByteChoices(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    unsigned Next(unsigned n) override
    {
        if (n <= 1)
            return 0;
        unsigned value = at_ < size_ ? data_[at_++] : 0;
        if (n > 256)
            value = value * 256 + (at_ < size_ ? data_[at_++] : 0);
        return value % n;
    }
    bool Done() override { return at_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Choices handed over one by one by a script; 0 once none is left.
class QueuedChoices : public Choices
{
public:
    void Push(unsigned value) { queue_.push_back(value); }
    unsigned Next(unsigned n) override
    {
        if (queue_.empty() || n <= 1)
            return 0;
        const unsigned value = queue_.front();
        queue_.erase(queue_.begin());
        return value % n;
    }
    bool Done() override { return true; }

private:
    std::vector<unsigned> queue_;
};

struct Outcome {
    // One line per broken invariant, each starting with its letter.
    QStringList violations;
    // Every step, what it did and what the tool did.
    QStringList trace;
    // What is allowed but worth telling: a version deleted by a computer
    // that held it, kept all the same as a conflict (marked).
    QStringList notes;
    // Entries kept as conflicts at the end.
    int conflictsKept = 0;
    bool sealed = false;
    int computers = 0;
};

// Whether the core takes a state folder (SetStateDir): it keeps a lineage,
// and the model gives each computer its own.
bool CoreKeepsLineage();

// The violations of the invariants whose letters are in
// $LOCKBOX_MODEL_CHECK (e.g. "adegsx"); all of them when it is not set.
QStringList Checked(const Outcome &outcome);

// Runs one schedule in folders under `tempRoot`, removed afterwards.
Outcome Run(Choices &choices, const QString &tempRoot);

// Runs a written schedule, then settles and checks as Run() does. The first
// line is "COMPUTERS FORM ENTRIES" ("2 legacy 2": two computers, the vault
// file, two entries to start with); each further line one step:
//   "A add", "A edit 0", "A rename 0", "A delete 0" (a row), "A import",
//   "A undo", "A redo", "A check", "A merge", "A restart", "A lock";
//   "scan A"; "send A B" (everything queued from A to B); "sync" (the tool
//   settles). Steps of the computers only; the settling uses the first of
//   what is queued each time. Throws std::invalid_argument on a line it does
//   not know.
Outcome RunScript(const QStringList &script, const QString &tempRoot);

// Where the folders go: $LOCKBOX_MODEL_TMP, else /dev/shm when it may be
// written (the core flushes every write), else the temporary folder.
QString TempRoot();

} // namespace model
