/*
 * Plays a history of user actions, syncs and kills on several computers that share one notebook,
 * then judges what is left. Run draws each step from the given choices and RunScript reads them
 * from text lines; both set up folders, take their steps, let everything settle, check and close.
 * User actions go through call(), which catches what the core throws, watches its open files and
 * stamps the folder for the sync tool. Meanwhile made(), deleted() and noteHeld() record which
 * entry versions existed, who removed them and who held them. check() compares that record with
 * the final rows, so a step that skips this bookkeeping would cause false reports.
 */
#include "World.h"

#include "model/SyncTool.h"
#include "notebook/ConflictCopies.h"
#include "notebook/Merge.h"
#include "notebook/Notebook.h"
#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace model
{
namespace
{

// The lineage: each computer's state folder, outside the synced folder,
// given to the core once it takes one. Set to false to run the model as if
// the core had none.
constexpr bool UseLineage = true;

// True when a Core can be given a state folder, asked at compile time, so this code builds with or
// without that method.
template <class Core> constexpr bool TakesStateDir = requires(Core &core, const QString &dir)
{
    core.SetStateDir(dir);
};

template <class Core> void GiveStateDir(Core &core, const QString &dir)
{
    // The discarded branch of `if constexpr` is left uncompiled only inside a template, which is
    // why this is a template and not a plain function on Notebook.
    if constexpr (UseLineage && TakesStateDir<Core>)
        core.SetStateDir(dir);
}

const QByteArray Password = QByteArrayLiteral("model-master-password");
// Position k is also the device number in the sync tool. The ids differ in their first letter,
// which computer() searches by and fresh() writes into each remark; there are three, so setUp()
// can make at most three computers.
const QStringList DeviceIds = {QStringLiteral("AAAAAAA"), QStringLiteral("BBBBBBB"),
                               QStringLiteral("CCCCCCC")};

using Bytes = std::string;

// The record's raw bytes are its identity. Two records that read the same but differ in an unused
// byte are different versions here, as they are for the memcmp() comparisons below.
Bytes KeyOf(const TLockboxRecord &r)
{
    return Bytes(reinterpret_cast<const char *>(&r), sizeof r);
}

QString Label(const TLockboxRecord &r)
{
    return QString::fromLatin1(r.Website.Text() + '/' + r.Remark.Text());
}

bool Marked(const TLockboxRecord &r)
{
    return r.Remark.Text().endsWith(notebook::merge::ConflictMark);
}

// What the program's own undo history keeps of a change: its entry's
// bytes before and after, and the row it was made at.
struct Change {
    // `row` is the position of the entry, or of the first one for an Import. Add fills `after`,
    // Delete fills `before`, Edit fills both, and Import fills `records` alone.
    enum class Kind { Add, Edit, Delete, Import } kind;
    int row = 0;
    TLockboxRecord before{};
    TLockboxRecord after{};
    std::vector<TLockboxRecord> records;
};

// One version of an entry (its bytes), and what the computers did with it.
struct Version {
    QString label;
    // The entry as a user made it. The copy marked as a conflict maps to the same version, and
    // comparing with these bytes tells the two apart.
    Bytes bytes;
    // When a user made it or put it back.
    std::vector<qint64> madeAt;
    // Who deleted it (or replaced it by a change), holding it, and when.
    std::vector<std::pair<int, qint64>> deletedBy;
    // For each of those, the version an edit put in its place (-1 for a
    // deletion).
    std::vector<int> replacedBy;
    // One bit per computer index: 5 means computers 0 and 2 have shown it. Zero means it never
    // appeared in any rows.
    unsigned heldBy = 0;
    // A computer was killed while it deleted or replaced it: gone or not.
    bool maybeDeleted = false;
};

// `core` works on `*file`, so it must go first; being declared later, it does so on destruction
// too. The handler connected in World::open() keeps a reference to this object, so it must not
// move while a core is open.
struct Computer {
    int index = 0;
    QString id;
    QString dir;
    QString stateDir;
    std::unique_ptr<LockboxRecordFile> file;
    std::unique_ptr<notebook::Notebook> core;
    // Conflict copies that were already in the folder when the core started. mergeCopies() tells
    // the core of a copy whether it arrived later.
    QSet<QString> copiesAtOpen;
    std::vector<Change> undo;
    std::vector<Change> redo;
    // Counts the times the core forgot its changes (the history goes then).
    int forgotten = 0;
};

// The files of the folder behind the process's open descriptors: inode,
// links, size and time.
struct Open {
    QString path;
    ino_t inode;
    nlink_t links;
    off_t size;
    qint64 modifiedNs;
};

// Maps each descriptor number to the regular file behind it, for files under `dir`. It reads
// Linux's /proc/self/fd, where an unlinked file still shows its old path followed by " (deleted)",
// so such files pass the prefix test as well.
std::map<int, Open> OpenFilesIn(const QString &dir)
{
    std::map<int, Open> open;
    // The closing slash keeps a sibling folder whose name merely starts the same, such as data2
    // beside data, from matching.
    const QByteArray prefix = QFile::encodeName(dir) + '/';
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return open;
    while (const dirent *e = ::readdir(fds)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
        // readlink() adds no terminating zero, so the target is taken by its length `n`.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        if (!QByteArray(target, qsizetype(n)).startsWith(prefix))
            continue;
        const int fd = std::atoi(e->d_name);
        struct stat st {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        open[fd] = {QFile::decodeName(QByteArray(target, qsizetype(n))), st.st_ino, st.st_nlink,
                    st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    ::closedir(fds);
    return open;
}

// The state of one run. owned_ is declared before computers_, so if an exception ends the run the
// cores are destroyed before their temporary folders are removed.
class World
{
public:
    World(Choices &choices, const QString &root, Outcome &outcome)
        : choices_(choices), outcome_(outcome), root_(root)
    {
    }
    void Run();
    void RunScript(const QStringList &script, QueuedChoices &queued);

private:
    void setUp(int count, bool sealed, int entries);
    Computer &computer(const QString &name);
    unsigned pick(unsigned n) { return choices_.Next(n); }
    void trace(const QString &line)
    {
        outcome_.trace << QStringLiteral("%1 %2").arg(now_).arg(line);
    }
    void violation(const QString &line)
    {
        // A violation is listed once however often it is met, but each time it is met leaves a
        // line in the trace.
        if (!outcome_.violations.contains(line))
            outcome_.violations << line;
        trace(QStringLiteral("!! ") + line);
    }
    void takeToolLog()
    {
        for (const QString &line : tool_->Log())
            trace(QStringLiteral("   tool ") + line);
        // Cleared once copied, so that the next call does not trace the same lines again.
        tool_->Log().clear();
    }

    QString vaultPath(const Computer &c) const { return c.dir + QStringLiteral("/LockboxF.qxe"); }
    QString sealedPath(const Computer &c) const
    {
        return c.dir + QStringLiteral("/LockboxF.sealed");
    }

    TLockboxRecord fresh(const Computer &c, const char *what);
    int versionOf(const TLockboxRecord &r);
    void made(const TLockboxRecord &r);
    void deleted(const Computer &c, const TLockboxRecord &r,
                 const TLockboxRecord *replacement = nullptr);
    void noteHeld(Computer &c);

    void open(Computer &c);
    void login(Computer &c);
    void close(Computer &c);
    int find(const Computer &c, const TLockboxRecord &r) const;
    std::optional<std::vector<TLockboxRecord>> fileHolds(const Computer &c);
    bool call(Computer &c, const QString &what, const std::function<void()> &body);
    void checkWritten(Computer &c, const QString &what);

    void userStep(Computer &c);
    void add(Computer &c);
    void edit(Computer &c, bool rename);
    void remove(Computer &c);
    void import(Computer &c);
    void undo(Computer &c);
    void redo(Computer &c);
    void mergeCopies(Computer &c);
    void kill(Computer &c);
    void toolStep();
    void settle();
    void check();

    Choices &choices_;
    Outcome &outcome_;
    QString root_;
    std::vector<std::unique_ptr<QTemporaryDir>> owned_;
    std::vector<Computer> computers_;
    std::unique_ptr<SyncTool> tool_;
    bool sealed_ = false;
    // Set while a computer starts after kill(): noteHeld() then reports an unknown entry as (k)
    // and adopts it.
    bool startingAfterKill_ = false;
    qint64 now_ = 0;
    int made_ = 0;
    // Several keys can lead to one version: its plain bytes and its bytes with the conflict mark.
    std::map<Bytes, int> byBytes_;
    std::vector<Version> versions_;
};

// Builds an entry that no other call builds, since made_ goes into the website and the remark. The
// user name repeats on purpose of nothing more than the remainder: entries 3 and 8 both get user3.
TLockboxRecord World::fresh(const Computer &c, const char *what)
{
    TLockboxRecord r{};
    ++made_;
    r.Website.Assign("site" + QByteArray::number(made_));
    r.Address.Assign("https://example.org/" + QByteArray::number(made_ % 7));
    r.UserName.Assign("user" + QByteArray::number(made_ % 5));
    r.Password.Assign("pw" + QByteArray::number(made_ * 7919 % 100000));
    r.Remark.Assign(c.id.left(1).toLatin1() + ' ' + what + ' ' + QByteArray::number(made_));
    return r;
}

int World::versionOf(const TLockboxRecord &r)
{
    const auto it = byBytes_.find(KeyOf(r));
    return it == byBytes_.end() ? -1 : it->second;
}

// Records that a user created these bytes or put them back. Known bytes get a further time rather
// than a second version.
void World::made(const TLockboxRecord &r)
{
    int v = versionOf(r);
    if (v < 0) {
        v = int(versions_.size());
        versions_.push_back({Label(r), KeyOf(r), {}, {}, {}, 0, false});
        byBytes_[KeyOf(r)] = v;
        // The copy a merge keeps of it in a conflict is the same version.
        TLockboxRecord marked = r;
        notebook::merge::MarkConflict(marked);
        // emplace leaves the marked bytes with the version that already has them, if there is one.
        byBytes_.emplace(KeyOf(marked), v);
    }
    // Undoing a deletion comes through here too. An entry made at 3, deleted at 7 and restored at
    // 9 has times 3 and 9, and check() then disregards the deletion at 7.
    versions_[std::size_t(v)].madeAt.push_back(now_);
}

// deletedBy and replacedBy grow together and share their positions. A replacement must have gone
// through made() first, otherwise versionOf() yields -1 and the edit is recorded as a deletion.
void World::deleted(const Computer &c, const TLockboxRecord &r, const TLockboxRecord *replacement)
{
    const int v = versionOf(r);
    if (v < 0)
        return;
    versions_[std::size_t(v)].deletedBy.push_back({c.index, now_});
    versions_[std::size_t(v)].replacedBy.push_back(replacement ? versionOf(*replacement) : -1);
}

// Notes which versions the computer shows now, and reports rows whose bytes were never recorded.
void World::noteHeld(Computer &c)
{
    if (!c.core)
        return;
    for (const TLockboxRecord &r : c.core->Rows()) {
        int v = versionOf(r);
        if (v < 0 && startingAfterKill_) {
            // Bytes of two versions in one record: a write cut inside it.
            violation(QStringLiteral("(k) %1 was killed inside a write, which left an entry no "
                                     "computer made: %2")
                          .arg(c.id, Label(r)));
            // Once adopted, the entry is a version like others, so later calls and the other
            // computers do not report it again.
            made(r);
            v = versionOf(r);
        }
        if (v < 0)
            violation(
                QStringLiteral("(g) %1 holds an entry no computer made: %2").arg(c.id, Label(r)));
        else
            versions_[std::size_t(v)].heldBy |= 1u << c.index;
    }
}

// Looks for identical bytes and returns the first match, or -1. Undo and redo use it because other
// computers' changes may have moved the row.
int World::find(const Computer &c, const TLockboxRecord &r) const
{
    const auto rows = c.core->Rows();
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (std::memcmp(&rows[k], &r, sizeof r) == 0)
            return int(k);
    return -1;
}

void World::login(Computer &c)
{
    // A file that does not open is traced and not counted as a violation, as the tool may not have
    // delivered a usable one yet; settle() tries again while the core is wiped.
    sealed::Opened opened = sealed::Open(sealedPath(c), Password);
    if (opened.status != sealed::Status::Opened) {
        trace(QStringLiteral("%1 login: the sealed file does not open (%2)")
                  .arg(c.id)
                  .arg(int(opened.status)));
        return;
    }
    c.core->OpenSealed(std::move(opened.key), opened.payload);
}

// Starts the core on the computer's folder. A previous core must have been closed, because
// replacing `file` first would destroy the object that core works on.
void World::open(Computer &c)
{
    c.file = std::make_unique<LockboxRecordFile>();
    c.core = std::make_unique<notebook::Notebook>(*c.file, vaultPath(c));
    // Connected before the notebook is loaded, so that forgetting during the start is seen as
    // well. The history is cleared along with the core's, and the count lets a running action
    // notice it.
    QObject::connect(c.core.get(), &notebook::Notebook::changesForgotten, [&c] {
        c.undo.clear();
        c.redo.clear();
        ++c.forgotten;
    });
    GiveStateDir(*c.core, c.stateDir);
    c.copiesAtOpen.clear();
    // Listed before the notebook is opened, so a copy that turns up from here on counts as having
    // arrived since.
    for (const notebook::ConflictCopy &copy : notebook::FindConflictCopies(c.dir))
        c.copiesAtOpen.insert(copy.path);
    c.undo.clear();
    c.redo.clear();
    if (sealed_) {
        c.core->UseSealed(sealedPath(c));
        login(c);
    } else {
        vault::OpenOrCreate(*c.file, vaultPath(c));
        c.core->Opened();
        c.core->Load();
    }
}

void World::close(Computer &c)
{
    // The core refers to the record file, so it is destroyed first.
    c.core.reset();
    c.file.reset();
}

// Reads the entries from disk rather than from the core's rows. For a sealed notebook it unseals
// with the key the core holds. nullopt means there is no regular file or it does not unseal.
std::optional<std::vector<TLockboxRecord>> World::fileHolds(const Computer &c)
{
    const std::optional<FileState> state = ReadState(sealed_ ? sealedPath(c) : vaultPath(c));
    if (!state)
        return std::nullopt;
    QByteArray bytes = state->bytes;
    if (sealed_) {
        const sealed::SealedFile file = sealed::Read(sealedPath(c));
        sealed::Unsealed opened = sealed::Unseal(file, c.core->SealedKey());
        if (opened.status != sealed::Status::Opened)
            return std::nullopt;
        bytes = QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                           qsizetype(opened.payload.size()));
    }
    std::vector<TLockboxRecord> records(std::size_t(bytes.size()) / sizeof(TLockboxRecord));
    // An empty vector may have a null data(), which must not be handed to memcpy().
    if (!records.empty())
        std::memcpy(records.data(), bytes.constData(), records.size() * sizeof(TLockboxRecord));
    return records;
}

// (e): a change that returned is in the file the folder names, which holds
// the rows.
void World::checkWritten(Computer &c, const QString &what)
{
    const std::optional<std::vector<TLockboxRecord>> holds = fileHolds(c);
    const auto rows = c.core->Rows();
    // The sizes are compared first because std::equal() is given no end for the second list and
    // would read past a shorter one. In the message, -1 stands for a file that could not be read
    // as a notebook.
    if (!holds || holds->size() != rows.size() ||
        !std::equal(rows.begin(), rows.end(), holds->begin(),
                    [](const TLockboxRecord &a, const TLockboxRecord &b) {
                        return std::memcmp(&a, &b, sizeof a) == 0;
                    }))
        violation(QStringLiteral("(e) %1 %2 returned, but the file holds %3 entries, not the %4 "
                                 "rows")
                      .arg(c.id, what)
                      .arg(holds ? qint64(holds->size()) : -1)
                      .arg(rows.size()));
}

// One call into the core: what it refused or failed is traced; a write into
// a file the folder no longer names breaks (d).
bool World::call(Computer &c, const QString &what, const std::function<void()> &body)
{
    // Taken before the action, so that afterwards a write through an old descriptor can be told
    // from one through a descriptor opened during it.
    const std::map<int, Open> before = OpenFilesIn(c.dir);
    bool done = false;
    try {
        body();
        // Reached only if the action did not throw. Refusals and I/O failures are accepted
        // outcomes; any other std::exception is a violation.
        done = true;
    } catch (const notebook::Refusal &refusal) {
        trace(QStringLiteral("%1 %2: refused: %3").arg(c.id, what, refusal.Notice().left(24)));
    } catch (const EInOutError &failure) {
        trace(QStringLiteral("%1 %2: failed: %3").arg(c.id, what, failure.DisplayText()));
    } catch (const std::exception &other) {
        violation(
            QStringLiteral("(x) %1 %2 threw %3").arg(c.id, what, QString::fromUtf8(other.what())));
    }
    for (const auto &[fd, now] : OpenFilesIn(c.dir)) {
        const auto was = before.find(fd);
        // Skips descriptors opened during the call, numbers now reused for another inode, and
        // files whose size and time did not change.
        if (was == before.end() || was->second.inode != now.inode ||
            (was->second.size == now.size && was->second.modifiedNs == now.modifiedNs))
            continue;
        // Written during the call through a descriptor it held before: the
        // file must still be the notebook's under its name.
        if (now.links == 0)
            violation(QStringLiteral("(d) %1 %2 wrote into a file the folder no longer names")
                          .arg(c.id, what));
        else if (now.path != vaultPath(c) && now.path != sealedPath(c))
            violation(QStringLiteral("(d) %1 %2 wrote into %3, the file it had open renamed")
                          .arg(c.id, what, QFileInfo(now.path).fileName()));
    }
    // Stamps what the call wrote with the time of this step, before a scan can see it.
    tool_->Observe(c.index, now_);
    // Runs after the action, whose made() calls must come first, or its new entries would be
    // reported as unknown. It also runs after a refusal, since the core may have caught up before
    // refusing.
    noteHeld(c);
    if (done)
        trace(QStringLiteral("%1 %2: done, %3 rows").arg(c.id, what).arg(c.core->Count()));
    return done;
}

void World::add(Computer &c)
{
    const TLockboxRecord r = fresh(c, "add");
    // If this count rises during the call, the core has forgotten its changes, and the model
    // leaves the new change out of its history too.
    const int generation = c.forgotten;
    if (!call(c, QStringLiteral("add %1").arg(Label(r)), [&] {
            c.core->RefuseWhenReadOnly();
            c.core->CatchUp();
            c.core->AppendRow(r);
            made(r);
        }))
        return;
    checkWritten(c, QStringLiteral("add"));
    if (c.forgotten == generation) {
        // An appended entry is the last row, so its position is Count() - 1.
        c.undo.push_back({Change::Kind::Add, int(c.core->Count()) - 1, {}, r, {}});
        c.redo.clear();
    }
}

// A rename changes the website only, another edit the password and the remark. Two computers can
// thus change one entry in separate fields or in the same ones.
void World::edit(Computer &c, bool rename)
{
    if (c.core->Count() == 0)
        return;
    int row = int(pick(unsigned(c.core->Count())));
    // Declared outside the action because the trace and the history need them once the call has
    // returned.
    TLockboxRecord before{}, after{};
    const int generation = c.forgotten;
    if (!call(c,
              (rename ? QStringLiteral("rename row %1") : QStringLiteral("edit row %1")).arg(row),
              [&] {
                  c.core->RefuseWhenReadOnly();
                  // Catching up can change the rows, so the entry is read only afterwards, at the
                  // row returned here.
                  row = c.core->CatchUpToRow(row);
                  before = c.core->Record(row);
                  after = before;
                  const TLockboxRecord next = fresh(c, rename ? "rename" : "edit");
                  if (rename) {
                      after.Website = next.Website;
                  } else {
                      after.Password = next.Password;
                      after.Remark = next.Remark;
                  }
                  c.core->OverwriteRow(row, after);
                  // Must precede deleted(), which looks up the new version to record it as the
                  // replacement.
                  made(after);
                  deleted(c, before, &after);
              }))
        return;
    trace(QStringLiteral("   %1 -> %2").arg(Label(before), Label(after)));
    checkWritten(c, QStringLiteral("edit"));
    if (c.forgotten == generation) {
        c.undo.push_back({Change::Kind::Edit, row, before, after, {}});
        c.redo.clear();
    }
}

void World::remove(Computer &c)
{
    if (c.core->Count() == 0)
        return;
    int row = int(pick(unsigned(c.core->Count())));
    TLockboxRecord before{};
    const int generation = c.forgotten;
    if (!call(c, QStringLiteral("delete row %1").arg(row), [&] {
            c.core->RefuseWhenReadOnly();
            row = c.core->CatchUpToRow(row);
            before = c.core->Record(row);
            c.core->RemoveRow(row);
            // Comes after RemoveRow(), so a removal that throws is not recorded as a deletion.
            deleted(c, before);
        }))
        return;
    trace(QStringLiteral("   deleted %1").arg(Label(before)));
    checkWritten(c, QStringLiteral("delete"));
    if (c.forgotten == generation) {
        c.undo.push_back({Change::Kind::Delete, row, before, {}, {}});
        c.redo.clear();
    }
}

void World::import(Computer &c)
{
    std::vector<TLockboxRecord> records;
    // Two to four entries.
    const int n = 2 + int(pick(3));
    for (int k = 0; k < n; ++k)
        records.push_back(fresh(c, "import"));
    const int generation = c.forgotten;
    // As the window imports: no catch-up of its own before the write.
    if (!call(c, QStringLiteral("import %1 entries").arg(n), [&] {
            c.core->RefuseWhenReadOnly();
            c.core->AppendRows(records);
            for (const TLockboxRecord &r : records)
                made(r);
        }))
        return;
    checkWritten(c, QStringLiteral("import"));
    if (c.forgotten == generation) {
        // Count() already includes the import: with 10 rows after importing 3, the first one
        // stands at row 7.
        c.undo.push_back({Change::Kind::Import, int(c.core->Count()) - n, {}, {}, records});
        c.redo.clear();
    }
}

// Reverses the last change the way the window's history would: catch up, find the entry by its
// bytes, change the core, then record the reversal. If the row no longer holds what the change
// left, the undo is refused and the change stays on the stack.
void World::undo(Computer &c)
{
    if (c.undo.empty())
        return;
    // A copy, because catching up may clear the stack through the changesForgotten handler while
    // the change is still needed.
    const Change ch = c.undo.back();
    const int generation = c.forgotten;
    bool refused = false;
    const bool done = call(c, QStringLiteral("undo"), [&] {
        c.core->RefuseWhenReadOnly();
        c.core->CatchUp();
        // The history was dropped while catching up, so this change is no longer there to be
        // undone.
        if (c.forgotten != generation) {
            refused = true;
            return;
        }
        const int count = int(c.core->Count());
        // The history refuses a change whose row no longer holds what it left.
        switch (ch.kind) {
        case Change::Kind::Add: {
            const int row = find(c, ch.after);
            if (row < 0) {
                refused = true;
                return;
            }
            c.core->RemoveRow(row);
            break;
        }
        case Change::Kind::Edit: {
            const int row = find(c, ch.after);
            if (row < 0) {
                refused = true;
                return;
            }
            c.core->OverwriteRow(row, ch.before);
            break;
        }
        case Change::Kind::Delete:
            // The list may have become shorter: an entry deleted at row 9 goes back at the end
            // when only 5 rows are left.
            c.core->InsertRow(std::min(ch.row, count), ch.before);
            break;
        case Change::Kind::Import: {
            // The import is undone as one block, so each of its entries must still follow the
            // first, unchanged. One edited or moved entry refuses the whole undo before anything
            // is removed.
            const int first = find(c, ch.records.front());
            for (std::size_t k = 0; k < ch.records.size(); ++k)
                if (first < 0 || first + int(k) >= count ||
                    std::memcmp(&c.core->Record(first + int(k)), &ch.records[k],
                                sizeof(TLockboxRecord)) != 0) {
                    refused = true;
                    return;
                }
            c.core->RemoveRows(first, int(ch.records.size()));
            break;
        }
        }
        // The record is updated only now, after the core has made its change; refusals have
        // returned above and exceptions have left the action.
        switch (ch.kind) {
        case Change::Kind::Add:
            deleted(c, ch.after);
            break;
        case Change::Kind::Edit:
            // Putting the old bytes back counts as making them again, so the deletion recorded by
            // the original edit no longer speaks against them.
            made(ch.before);
            deleted(c, ch.after, &ch.before);
            break;
        case Change::Kind::Delete:
            made(ch.before);
            break;
        case Change::Kind::Import:
            for (const TLockboxRecord &r : ch.records)
                deleted(c, r);
            break;
        }
    });
    if (!done || refused) {
        if (refused)
            trace(QStringLiteral("   the history refused the undo"));
        return;
    }
    checkWritten(c, QStringLiteral("undo"));
    // The core may have forgotten its changes while writing, which empties the stack; there is
    // then nothing to move to redo.
    if (c.forgotten == generation && !c.undo.empty()) {
        c.undo.pop_back();
        c.redo.push_back(ch);
    }
}

// Mirrors undo(): Edit and Delete look for the bytes from before the change, while Add and Import
// put entries back at their old position.
void World::redo(Computer &c)
{
    if (c.redo.empty())
        return;
    const Change ch = c.redo.back();
    const int generation = c.forgotten;
    bool refused = false;
    const bool done = call(c, QStringLiteral("redo"), [&] {
        c.core->RefuseWhenReadOnly();
        c.core->CatchUp();
        if (c.forgotten != generation) {
            refused = true;
            return;
        }
        const int count = int(c.core->Count());
        switch (ch.kind) {
        case Change::Kind::Add:
            // InsertRow() is used for a position inside the list; a position at or past the end
            // becomes an append, so a shortened list needs no other treatment.
            if (ch.row >= count)
                c.core->AppendRow(ch.after);
            else
                c.core->InsertRow(ch.row, ch.after);
            break;
        case Change::Kind::Edit: {
            const int row = find(c, ch.before);
            if (row < 0) {
                refused = true;
                return;
            }
            c.core->OverwriteRow(row, ch.after);
            break;
        }
        case Change::Kind::Delete: {
            const int row = find(c, ch.before);
            if (row < 0) {
                refused = true;
                return;
            }
            c.core->RemoveRow(row);
            break;
        }
        case Change::Kind::Import:
            c.core->InsertRows(std::min(ch.row, count), ch.records);
            break;
        }
        switch (ch.kind) {
        case Change::Kind::Add:
            made(ch.after);
            break;
        case Change::Kind::Edit:
            made(ch.after);
            deleted(c, ch.before, &ch.after);
            break;
        case Change::Kind::Delete:
            deleted(c, ch.before);
            break;
        case Change::Kind::Import:
            for (const TLockboxRecord &r : ch.records)
                made(r);
            break;
        }
    });
    if (!done || refused) {
        if (refused)
            trace(QStringLiteral("   the history refused the redo"));
        return;
    }
    checkWritten(c, QStringLiteral("redo"));
    // The change moves back to undo only if the core kept its history during the call.
    if (c.forgotten == generation && !c.redo.empty()) {
        c.redo.pop_back();
        c.undo.push_back(ch);
    }
}

// Offers each copy found in the folder to the core, in a call of its own, so that one refused copy
// does not keep the others from being tried.
void World::mergeCopies(Computer &c)
{
    for (const notebook::ConflictCopy &copy : notebook::FindConflictCopies(c.dir)) {
        const bool sinceOpened = !c.copiesAtOpen.contains(copy.path);
        QString told;
        const QString name = QFileInfo(copy.path).fileName();
        if (call(c, QStringLiteral("merge %1%2").arg(name, sinceOpened ? "" : " (there at open)"),
                 [&] { told = c.core->MergeCopy(copy.path, copy.sealed, sinceOpened); })) {
            trace(QStringLiteral("   ") +
                  told.left(60).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            // The rows are compared with the file only when the copy is gone, which is taken as
            // the sign of a finished merge.
            if (QFile::exists(copy.path))
                trace(QStringLiteral("   the copy is still there"));
            else
                checkWritten(c, QStringLiteral("merge"));
        }
    }
}

// The computer dies during a change: the change runs in a child process
// that is killed (SIGKILL) as it reaches its n-th file operation, each write
// at most a few bytes a time so that one may be cut inside a record, through
// the file services' fault hook. This process's core for the computer is
// then destroyed without anything more and started again from what the
// child left in the folder. Whatever the change would make is known to the
// model beforehand; what it would delete may be gone or not.
void World::kill(Computer &c)
{
    // Catches up first, so that the row chosen below and the version marked for it come from the
    // current rows.
    if (!call(c, QStringLiteral("check"), [&] {
            c.core->RefuseWhenReadOnly();
            c.core->CatchUp();
        }))
        return;
    const unsigned kind = pick(4);
    const int count = int(c.core->Count());
    const int row = count > 0 ? int(pick(unsigned(count))) : 0;
    // The child dies at file operation 1 to 12. The cap is 0 for none, or 1 to 200 bytes for each
    // transfer.
    const int at = 1 + int(pick(12));
    const qint64 cap = pick(2) == 0 ? 0 : qint64(1 + pick(200));
    std::vector<TLockboxRecord> records;
    std::function<void()> change;
    QString what;
    // Without rows there is nothing to edit or delete, so any kind becomes an add.
    if (kind == 0 || count == 0) {
        records.push_back(fresh(c, "add"));
        change = [&] { c.core->AppendRow(records.front()); };
        what = QStringLiteral("add %1").arg(Label(records.front()));
    } else if (kind == 1) {
        records.push_back(c.core->Record(row));
        // fresh() runs twice, so the password and the remark carry different numbers, for instance
        // 7 and 8.
        records.front().Password = fresh(c, "edit").Password;
        records.front().Remark = fresh(c, "edit").Remark;
        // Marked before the fork, since the parent cannot see how far the child came. check() then
        // accepts the entry as either present or gone.
        versions_[std::size_t(versionOf(c.core->Record(row)))].maybeDeleted = true;
        change = [&] { c.core->OverwriteRow(row, records.front()); };
        what = QStringLiteral("edit row %1").arg(row);
    } else if (kind == 2) {
        versions_[std::size_t(versionOf(c.core->Record(row)))].maybeDeleted = true;
        change = [&] { c.core->RemoveRow(row); };
        what = QStringLiteral("delete row %1").arg(row);
    } else {
        for (int k = 0; k < 3; ++k)
            records.push_back(fresh(c, "import"));
        change = [&] { c.core->AppendRows(records); };
        what = QStringLiteral("import 3 entries");
    }
    // The child's memory is lost with it, so the parent records the new versions beforehand. One
    // that never reached the disk is held by nobody, and check() passes over it.
    for (const TLockboxRecord &r : records)
        made(r);
    const pid_t child = ::fork();
    if (child == 0) {
        int op = 0;
        // Installed in the child alone, so the parent's file operations go on as before.
        fs::SetFaultHook([&op, at](fs::FileOp) {
            if (++op == at)
                ::raise(SIGKILL);
            return 0;
        });
        if (cap > 0)
            fs::SetTransferCap([cap](fs::FileOp) { return cap; });
        // Exceptions stop here so that the child ends in _exit(), which runs no destructors.
        // Unwinding further would let the child's copy of World remove the temporary folders the
        // parent still uses.
        try {
            change();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        violation(QStringLiteral("(x) %1 could not be killed: no child process").arg(c.id));
        return;
    }
    // A change with fewer operations than `at` finishes normally: with at = 12 and 5 operations
    // the trace says "after" instead of "during".
    const bool killed = WIFSIGNALED(status);
    trace(QStringLiteral("%1 killed %2 %3 at its file operation %4%5")
              .arg(c.id, killed ? QStringLiteral("during") : QStringLiteral("after"), what)
              .arg(at)
              .arg(cap > 0 ? QStringLiteral(", %1 bytes a write").arg(cap) : QString()));
    close(c);
    // The child's writes did not pass through call(), so they are stamped here, before the
    // restarted core writes anything.
    tool_->Observe(c.index, now_);
    startingAfterKill_ = true;
    call(c, QStringLiteral("start"), [&] { open(c); });
    startingAfterKill_ = false;
}

// Takes one user action. A computer without a core spends the step on starting it.
void World::userStep(Computer &c)
{
    if (!c.core) {
        call(c, QStringLiteral("start"), [&] { open(c); });
        return;
    }
    // Of the hundred values, 20 add, 14 edit, 6 rename, 12 delete, 8 undo, 4 redo, 4 import, 10
    // check, 10 merge copies, 3 kill and 3 restart. The last 6 lock and log in again, or check
    // when the notebook is not sealed.
    const unsigned step = pick(100);
    if (step < 20)
        add(c);
    else if (step < 34)
        edit(c, false);
    else if (step < 40)
        edit(c, true);
    else if (step < 52)
        remove(c);
    else if (step < 60)
        undo(c);
    else if (step < 64)
        redo(c);
    else if (step < 68)
        import(c);
    else if (step < 78)
        call(c, QStringLiteral("check"), [&] { c.core->CatchUp(); });
    else if (step < 88)
        mergeCopies(c);
    else if (step < 91)
        kill(c);
    else if (step < 94) {
        trace(QStringLiteral("%1 restart").arg(c.id));
        close(c);
        call(c, QStringLiteral("start"), [&] { open(c); });
    } else if (sealed_) {
        call(c, QStringLiteral("lock and login"), [&] {
            c.core->Wipe();
            login(c);
        });
    } else {
        call(c, QStringLiteral("check"), [&] { c.core->CatchUp(); });
    }
}

void World::toolStep()
{
    // One value in three scans a folder; the others deliver a single queued transfer. Scans and
    // deliveries can thus fall between user actions in many orders.
    if (pick(3) == 0) {
        const int device = int(pick(unsigned(computers_.size())));
        tool_->Scan(device);
    } else {
        const std::vector<SyncTool::Transfer> pending = tool_->Pending();
        if (pending.empty())
            return;
        tool_->Deliver(pending[pick(unsigned(pending.size()))]);
    }
    takeToolLog();
}

// Repeats rounds of syncing and merging until one full round changes no file, which is what
// check() relies on. Sixteen rounds without reaching that is a violation.
void World::settle()
{
    trace(QStringLiteral("== the tool settles, every computer merges what it is offered"));
    const auto pickAny = [this](unsigned n) { return pick(n); };
    for (int round = 0; round < 16; ++round) {
        ++now_;
        int changes = tool_->Settle(pickAny);
        takeToolLog();
        for (Computer &c : computers_) {
            ++now_;
            // A sealed notebook that is merely wiped is read-only for want of a login, which
            // follows below, so it is not restarted.
            if (!c.core || (c.core->ReadOnly() && !(c.core->IsSealed() && c.core->IsWiped()))) {
                trace(QStringLiteral("%1 restart%2").arg(c.id, c.core ? " (read-only)" : ""));
                close(c);
                call(c, QStringLiteral("start"), [&] { open(c); });
            }
            if (c.core->IsSealed() && c.core->IsWiped())
                call(c, QStringLiteral("login"), [&] { login(c); });
            if (c.core->ReadOnly()) {
                violation(QStringLiteral("(s) %1 stays read-only: %2")
                              .arg(c.id, c.core->ReadOnlyNotice().left(30)));
                continue;
            }
            call(c, QStringLiteral("check"), [&] { c.core->CatchUp(); });
            mergeCopies(c);
            // Syncs after each computer, so the next one starts from this one's merged result
            // instead of making a merge of its own at the same time.
            changes += tool_->Settle(pickAny);
            takeToolLog();
        }
        if (changes == 0)
            return;
    }
    violation(QStringLiteral("(s) the computers never settled: files kept changing"));
}

// Needs an open core on each computer and a finished settle(). The first computer's rows serve as
// the final notebook, and each computer is compared with them.
void World::check()
{
    const Computer &first = computers_.front();
    const auto rows = first.core->Rows();
    QStringList labels;
    for (const TLockboxRecord &r : rows)
        labels << Label(r);
    trace(QStringLiteral("%1 holds: %2").arg(first.id, labels.join(QStringLiteral(", "))));
    for (const Computer &c : computers_) {
        const auto other = c.core->Rows();
        if (other.size() != rows.size() ||
            !std::equal(rows.begin(), rows.end(), other.begin(),
                        [](const TLockboxRecord &a, const TLockboxRecord &b) {
                            return std::memcmp(&a, &b, sizeof a) == 0;
                        })) {
            QStringList theirs;
            for (const TLockboxRecord &r : other)
                theirs << Label(r);
            violation(QStringLiteral("(a) %1 and %2 hold different notebooks").arg(first.id, c.id));
            trace(QStringLiteral("%1 holds: %2").arg(c.id, theirs.join(QStringLiteral(", "))));
        }
        for (const notebook::ConflictCopy &copy : notebook::FindConflictCopies(c.dir))
            violation(QStringLiteral("(s) %1 still has a conflict copy: %2")
                          .arg(c.id, QFileInfo(copy.path).fileName()));
    }
    // Present as it was made, or only as the copy a merge marked as a
    // conflict.
    std::vector<bool> present(versions_.size(), false), plain(versions_.size(), false);
    for (const TLockboxRecord &r : rows) {
        const int v = versionOf(r);
        if (v >= 0) {
            present[std::size_t(v)] = true;
            // Once true it stays true, so an entry present both plain and marked counts as plain.
            plain[std::size_t(v)] =
                plain[std::size_t(v)] || versions_[std::size_t(v)].bytes == KeyOf(r);
        }
        if (Marked(r))
            ++outcome_.conflictsKept;
    }
    for (std::size_t v = 0; v < versions_.size(); ++v) {
        const Version &version = versions_[v];
        // No computer ever showed it, as when a killed change did not reach the file, so its
        // absence is no loss.
        if (version.heldBy == 0)
            continue;
        if (!present[v] && version.deletedBy.empty() && !version.maybeDeleted)
            violation(QStringLiteral("(b) %1 was lost: no computer deleted it").arg(version.label));
        if (!present[v])
            continue;
        // made() adds a time when it creates a version, so the list is not empty.
        const qint64 lastMade = *std::max_element(version.madeAt.begin(), version.madeAt.end());
        for (std::size_t k = 0; k < version.deletedBy.size(); ++k) {
            const auto &[computer, at] = version.deletedBy[k];
            // A deletion counts only if it came after the last time the entry was made. With times
            // 3 and 9, a deletion at 7 is passed over and one at 12 is not.
            if (at <= lastMade)
                continue;
            const QString who = computers_[std::size_t(computer)].id;
            // An edit that met a change of its group on another computer:
            // the merge kept both versions, the edit's marked as the
            // conflict. The edit is not undone unseen: the user is shown
            // both (the same as the old version kept marked beside the
            // edit's, the other way round).
            const int replacement = version.replacedBy[k];
            // The old version is plain and the edit that replaced it is there only as the marked
            // copy, so this is noted and not taken as a return of deleted data.
            if (plain[v] && replacement >= 0 && present[std::size_t(replacement)] &&
                !plain[std::size_t(replacement)]) {
                outcome_.notes << QStringLiteral("(f) %1 kept beside %2, the edit of it %3 made, "
                                                 "marked as a conflict")
                                      .arg(version.label, versions_[std::size_t(replacement)].label,
                                           who);
                break;
            }
            if (plain[v])
                violation(
                    QStringLiteral("(c) %1 came back after %2 deleted it").arg(version.label, who));
            else
                outcome_.notes << QStringLiteral("(f) %1 came back marked as a conflict after %2 "
                                                 "deleted it")
                                      .arg(version.label, who);
            // One report for each version is enough, so later deletions of it are not looked at.
            break;
        }
    }
}

void World::setUp(int count, bool sealed, int entries)
{
    sealed_ = sealed;
    outcome_.computers = count;
    outcome_.sealed = sealed_;
    trace(QStringLiteral("%1 computers, %2").arg(count).arg(sealed_ ? "sealed" : "legacy"));
    QStringList folders;
    // Sized once, before any core is opened, because the handlers and references taken later point
    // into this vector.
    computers_.resize(std::size_t(count));
    for (int k = 0; k < count; ++k) {
        Computer &c = computers_[std::size_t(k)];
        c.index = k;
        c.id = DeviceIds[k];
        // Each computer gets its own temporary folder. `state` lies beside `data`, and the tool is
        // given `data` alone, so the state folder is not synced.
        owned_.push_back(
            std::make_unique<QTemporaryDir>(root_ + QStringLiteral("/lockbox-model-XXXXXX")));
        c.dir = owned_.back()->path() + QStringLiteral("/data");
        c.stateDir = owned_.back()->path() + QStringLiteral("/state");
        QDir().mkpath(c.dir);
        QDir().mkpath(c.stateDir);
        folders << c.dir;
    }
    // A fixed start keeps the times in conflict copy names the same from run to run.
    const qint64 start =
        QDateTime(QDate(2027, 1, 5), QTime(10, 10, 10), QTimeZone::utc()).toSecsSinceEpoch();
    tool_ = std::make_unique<SyncTool>(folders, DeviceIds.mid(0, count), start);

    // The first computer makes the notebook; the others get it from the tool
    // before they start.
    Computer &maker = computers_.front();
    std::vector<TLockboxRecord> initial;
    for (int k = 0; k < entries; ++k) {
        initial.push_back(fresh(maker, "first"));
        made(initial.back());
    }
    if (sealed_) {
        const sealed::Key key = sealed::NewKey(Password, {sealed::MinOps, sealed::MinMemory});
        sealed::Seal(sealedPath(maker), key,
                     QByteArrayView(reinterpret_cast<const char *>(initial.data()),
                                    qsizetype(initial.size() * sizeof(TLockboxRecord))));
    } else {
        vault::WriteWhole(vaultPath(maker), initial);
    }
    // The maker's file needs its stamp before the first scan, which then carries it to the other
    // folders.
    tool_->Observe(0, now_);
    tool_->Settle([this](unsigned n) { return pick(n); });
    takeToolLog();
    for (Computer &c : computers_)
        call(c, QStringLiteral("start"), [&] { open(c); });
}

void World::Run()
{
    // Two or three computers and zero to three initial entries. These picks come first and in this
    // order, so changing it gives recorded choices another meaning.
    const int count = 2 + int(pick(2));
    const bool sealed = pick(2) == 1;
    setUp(count, sealed, int(pick(4)));
    while (!choices_.Done()) {
        ++now_;
        // Three values in five go to a user, two to the sync tool.
        if (pick(5) < 3)
            userStep(computers_[std::size_t(pick(unsigned(computers_.size())))]);
        else
            toolStep();
    }
    // check() expects equal notebooks and no conflict copies left, which can only be asked once
    // everything has been delivered and merged.
    settle();
    check();
    for (Computer &c : computers_)
        close(c);
}

Computer &World::computer(const QString &name)
{
    // A name is one letter: "B" finds BBBBBBB, while "BB" matches nothing and throws.
    for (Computer &c : computers_)
        if (c.id.startsWith(name) && name.size() == 1)
            return c;
    throw std::invalid_argument("no computer " + name.toStdString());
}

// Takes the setting from the first line, as in "2 sealed 3", and one step from each further line.
// Tool steps are "scan A", "send A B" and "sync"; other lines start with a computer and a verb.
void World::RunScript(const QStringList &script, QueuedChoices &queued)
{
    // value(0) gives an empty string for an empty script, which then fails the check below instead
    // of reading past the list.
    const QStringList head = script.value(0).split(QLatin1Char(' '));
    if (head.size() != 3 ||
        (head[1] != QLatin1String("legacy") && head[1] != QLatin1String("sealed")))
        throw std::invalid_argument("the first line is COMPUTERS FORM ENTRIES");
    setUp(head[0].toInt(), head[1] == QLatin1String("sealed"), head[2].toInt());
    for (const QString &line : script.mid(1)) {
        ++now_;
        const QStringList w = line.split(QLatin1Char(' '));
        const QString verb = w.value(1);
        trace(QStringLiteral("> ") + line);
        if (w[0] == QLatin1String("scan") && w.size() == 2) {
            tool_->Scan(computer(w[1]).index);
        } else if (w[0] == QLatin1String("send") && w.size() == 3) {
            const int from = computer(w[1]).index, to = computer(w[2]).index;
            // Pending() returns a copy, so transfers queued by these deliveries wait for a later
            // step.
            for (const SyncTool::Transfer &t : tool_->Pending())
                if (t.from == from && t.to == to)
                    tool_->Deliver(t);
        } else if (w[0] == QLatin1String("sync") && w.size() == 1) {
            // Takes the first transfer each time, which gives the fixed order of Pending().
            tool_->Settle([](unsigned) { return 0u; });
        } else {
            Computer &c = computer(w[0]);
            // The third word goes to the queue that pick() draws from, so "B edit 2" offers 2 as
            // the row.
            if (w.size() == 3)
                queued.Push(w[2].toUInt());
            if (verb == QLatin1String("add"))
                add(c);
            else if (verb == QLatin1String("edit") || verb == QLatin1String("rename"))
                edit(c, verb == QLatin1String("rename"));
            else if (verb == QLatin1String("delete"))
                remove(c);
            else if (verb == QLatin1String("import"))
                import(c);
            else if (verb == QLatin1String("undo"))
                undo(c);
            else if (verb == QLatin1String("redo"))
                redo(c);
            else if (verb == QLatin1String("check"))
                call(c, QStringLiteral("check"), [&] { c.core->CatchUp(); });
            else if (verb == QLatin1String("merge"))
                mergeCopies(c);
            else if (verb == QLatin1String("restart")) {
                close(c);
                call(c, QStringLiteral("start"), [&] { open(c); });
            } else if (verb == QLatin1String("lock") && sealed_)
                call(c, QStringLiteral("lock and login"), [&] {
                    // With a notebook that is not sealed, "lock" fails the condition above and
                    // ends as an unknown step.
                    c.core->Wipe();
                    login(c);
                });
            else
                throw std::invalid_argument("no step " + line.toStdString());
        }
        takeToolLog();
    }
    settle();
    check();
    for (Computer &c : computers_)
        close(c);
}

} // namespace

Outcome RunScript(const QStringList &script, const QString &tempRoot)
{
    QueuedChoices queued;
    // Declared before the world, which keeps a reference to it, so it outlives the world.
    Outcome outcome;
    // The queue is passed twice: here as the source of picks, and below as the place where script
    // lines push theirs.
    World world(queued, tempRoot, outcome);
    world.RunScript(script, queued);
    return outcome;
}

Outcome Run(Choices &choices, const QString &tempRoot)
{
    Outcome outcome;
    World world(choices, tempRoot, outcome);
    world.Run();
    return outcome;
}

bool CoreKeepsLineage()
{
    // The same condition as in GiveStateDir(), so the answer matches what the cores were given.
    return UseLineage && TakesStateDir<notebook::Notebook>;
}

QStringList Checked(const Outcome &outcome)
{
    const QString letters = qEnvironmentVariable("LOCKBOX_MODEL_CHECK");
    QStringList checked;
    // The second character of a violation is its letter. With "bd" set, "(b) ..." is kept and "(s)
    // ..." dropped; an unset or empty variable keeps them all.
    for (const QString &v : outcome.violations)
        if (letters.isEmpty() || (v.size() > 1 && letters.contains(v[1])))
            checked << v;
    return checked;
}

QString TempRoot()
{
    const QString chosen = qEnvironmentVariable("LOCKBOX_MODEL_TMP");
    if (!chosen.isEmpty())
        return chosen;
    // /dev/shm is held in memory, which suits a run that writes many small files. isWritable() is
    // false where it does not exist, and the system's temporary folder is used then.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm");
    return QDir::tempPath();
}

} // namespace model
