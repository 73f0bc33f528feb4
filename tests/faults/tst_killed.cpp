// A program killed (SIGKILL) in the middle of a change, at each of its file
// operations in turn: the change is made by a child process that dies as its
// n-th file operation is about to run, for n = 1, 2, ... until one run
// completes. After every kill the notebook opened again holds exactly the
// entries it held before the change or exactly those after, in either form;
// a temporary file left beside it is private to its owner, and the next
// opening of the vault removes it. Writes move at most a page per system
// call, so a kill also falls between the pages of one large write.
#include "support/FaultInjector.h"

#include "notebook/Notebook.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using notebook::Notebook;

namespace
{
const QByteArray Password = "pw-killed";
// Enough entries that the whole file takes more than one page.
constexpr int Entries = 40;
constexpr qint64 PageBytes = 4096;
// A change that never completes stops the loop there.
constexpr int MostSteps = 200;

enum class Change {
    DeleteFirst,
    DeleteMiddle,
    DeleteLast,
    DeleteRangeInTheMiddle,
    DeleteLastTwo,
    Edit,
    AppendOne,
    InsertSeveral,
    ImportSeveral,
    UndoDelete,
    WholeWrite,
};

using Records = std::vector<TLockboxRecord>;

TLockboxRecord entry(const QByteArray &website)
{
    TLockboxRecord r{};
    r.Website.Assign(website);
    r.Address.Assign("https://" + website + ".example");
    r.UserName.Assign("user-" + website);
    r.Password.Assign("pw-" + website);
    return r;
}

Records initial()
{
    Records records;
    for (int k = 0; k < Entries; ++k)
        records.push_back(entry("site-" + QByteArray::number(k)));
    return records;
}

Records added(int count)
{
    Records records;
    for (int k = 0; k < count; ++k)
        records.push_back(entry("new-" + QByteArray::number(k)));
    return records;
}

QByteArray bytesOf(const Records &records)
{
    return QByteArray(reinterpret_cast<const char *>(records.data()),
                      qsizetype(records.size() * sizeof(TLockboxRecord)));
}

// The entries after `change`, worked out without the notebook.
Records after(Change change)
{
    Records r = initial();
    const auto at = [&](int k) { return r.begin() + k; };
    switch (change) {
    case Change::DeleteFirst:
        r.erase(at(0));
        break;
    case Change::DeleteMiddle:
        r.erase(at(Entries / 2));
        break;
    case Change::DeleteLast:
        r.pop_back();
        break;
    case Change::DeleteRangeInTheMiddle:
        r.erase(at(10), at(13));
        break;
    case Change::DeleteLastTwo:
        r.erase(at(Entries - 2), r.end());
        break;
    case Change::Edit:
        r[5] = entry("edited");
        break;
    case Change::AppendOne:
        r.push_back(entry("new-0"));
        break;
    case Change::InsertSeveral: {
        const Records more = added(3);
        r.insert(at(7), more.begin(), more.end());
        break;
    }
    case Change::ImportSeveral: {
        const Records more = added(5);
        r.insert(r.end(), more.begin(), more.end());
        break;
    }
    case Change::UndoDelete:
        // The delete of entry 3 was made before, without a kill: its undo
        // puts it back.
        break;
    case Change::WholeWrite: {
        r.erase(at(0), at(10));
        const Records more = added(2);
        r.insert(r.end(), more.begin(), more.end());
        break;
    }
    }
    return r;
}

// The entries before `change`.
Records before(Change change)
{
    Records r = initial();
    if (change == Change::UndoDelete)
        r.erase(r.begin() + 3);
    return r;
}

void make(Notebook &n, Change change)
{
    switch (change) {
    case Change::DeleteFirst:
        n.RemoveRow(0);
        break;
    case Change::DeleteMiddle:
        n.RemoveRow(Entries / 2);
        break;
    case Change::DeleteLast:
        n.RemoveRow(Entries - 1);
        break;
    case Change::DeleteRangeInTheMiddle:
        n.RemoveRows(10, 3);
        break;
    case Change::DeleteLastTwo:
        n.RemoveRows(Entries - 2, 2);
        break;
    case Change::Edit:
        n.OverwriteRow(5, entry("edited"));
        break;
    case Change::AppendOne:
        n.AppendRow(entry("new-0"));
        break;
    case Change::InsertSeveral: {
        const Records more = added(3);
        n.InsertRows(7, more);
        break;
    }
    case Change::ImportSeveral: {
        const Records more = added(5);
        n.AppendRows(more);
        break;
    }
    case Change::UndoDelete:
        n.InsertRow(3, initial()[3]);
        break;
    case Change::WholeWrite: {
        const Records next = after(change);
        vault::Records entries(next.begin(), next.end());
        std::vector<qint64> fromOld(std::size_t(n.Count()), -1);
        for (std::size_t k = 10; k < fromOld.size(); ++k)
            fromOld[k] = qint64(k) - 10;
        n.WriteWhole(entries, fromOld);
        break;
    }
    }
}

struct Folder {
    QTemporaryDir dir;
    QString vault = dir.path() + QLatin1String(vault::FileName);
    QString sealed = dir.path() + QLatin1String(sealed::FileName);
};

// What the notebook's file holds now: the vault's bytes, or the sealed
// file's entries opened with the password ("<damaged>" when it does not
// open).
QByteArray holds(const Folder &folder, bool sealedForm)
{
    if (!sealedForm) {
        QFile f(folder.vault);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no vault>");
    }
    const sealed::Opened opened = sealed::Open(folder.sealed, Password);
    if (opened.status != sealed::Status::Opened)
        return "<damaged>";
    return QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                      qsizetype(opened.payload.size()));
}

// The child: opens the notebook as the programs do, makes the change, and
// dies at the `killAt`-th file operation of it. Exits 0 when the change
// completed with the rows as expected, 1 when something threw, 2 when the
// rows are not the entries after.
[[noreturn]] void child(const Folder &folder, bool sealedForm, Change change, int killAt)
{
    int code = 1;
    try {
        LockboxRecordFile file;
        Notebook n(file, folder.vault);
        if (sealedForm) {
            n.UseSealed(folder.sealed);
            sealed::Opened opened = sealed::Open(folder.sealed, Password);
            n.OpenSealed(std::move(opened.key), opened.payload);
        } else {
            vault::OpenOrCreate(file, folder.vault);
            n.Opened();
            n.Load();
        }
        FaultInjector faults;
        faults.capTransfers(PageBytes);
        faults.killAt(killAt);
        make(n, change);
        const QByteArray rows(reinterpret_cast<const char *>(n.Rows().data()),
                              qsizetype(n.Rows().size_bytes()));
        code = rows == bytesOf(after(change)) ? 0 : 2;
    } catch (...) {
        code = 1;
    }
    ::_exit(code);
}

// Whether the temporary file beside `path`, if any, may be read by its owner
// only.
bool tempIsPrivate(const QString &path, QString &why)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    why = QStringLiteral("%1 has mode %2").arg(path).arg(st.st_mode & 0777, 0, 8);
    return (st.st_mode & 077) == 0;
}
} // namespace

class TestKilled : public QObject
{
    Q_OBJECT
private slots:
    void killedAtEachFileStep_data();
    void killedAtEachFileStep();
};

void TestKilled::killedAtEachFileStep_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("sealedForm");
    const struct {
        Change change;
        const char *name;
    } changes[] = {
        {Change::DeleteFirst, "delete the first entry"},
        {Change::DeleteMiddle, "delete an entry in the middle"},
        {Change::DeleteLast, "delete the last entry"},
        {Change::DeleteRangeInTheMiddle, "delete three entries in the middle"},
        {Change::DeleteLastTwo, "delete the last two entries"},
        {Change::Edit, "edit an entry"},
        {Change::AppendOne, "add an entry"},
        {Change::InsertSeveral, "insert three entries in the middle"},
        {Change::ImportSeveral, "import five entries"},
        {Change::UndoDelete, "undo of a delete: the entry put back in the middle"},
        {Change::WholeWrite, "the whole notebook written anew (a merge)"},
    };
    for (const auto &c : changes)
        for (const bool sealedForm : {false, true})
            QTest::addRow("%s, %s", sealedForm ? "sealed" : "legacy", c.name)
                << int(c.change) << sealedForm;
}

void TestKilled::killedAtEachFileStep()
{
    QFETCH(int, change);
    QFETCH(bool, sealedForm);
    const Change what = Change(change);
    const QByteArray was = bytesOf(before(what));
    const QByteArray will = bytesOf(after(what));

    bool completed = false;
    for (int n = 1; n <= MostSteps && !completed; ++n) {
        Folder folder;
        QVERIFY(folder.dir.isValid());
        if (sealedForm)
            sealed::Seal(folder.sealed, sealed::NewKey(Password, {1, 8192}), was);
        else
            vault::WriteWhole(folder.vault, before(what));

        const pid_t pid = ::fork();
        QVERIFY2(pid >= 0, "fork");
        if (pid == 0)
            child(folder, sealedForm, what, n);
        int status = 0;
        QVERIFY(::waitpid(pid, &status, 0) == pid);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        QVERIFY2(
            killed || completed,
            qPrintable(
                QStringLiteral("operation %1: the child ended with status %2").arg(n).arg(status)));

        const QByteArray now = holds(folder, sealedForm);
        const char *state = now == was ? "before" : now == will ? "after" : nullptr;
        QVERIFY2(state && (!completed || now == will),
                 qPrintable(QStringLiteral("killed at file operation %1: the notebook holds %2 "
                                           "entries (and %3 bytes over), neither the %4 before "
                                           "nor the %5 after")
                                .arg(n)
                                .arg(now.size() / vault::RecordSize)
                                .arg(now.size() % vault::RecordSize)
                                .arg(was.size() / vault::RecordSize)
                                .arg(will.size() / vault::RecordSize)));
        QString why;
        const QString temp =
            sealedForm ? folder.sealed + QStringLiteral(".tmp") : vault::TempPathFor(folder.vault);
        QVERIFY2(tempIsPrivate(temp, why), qPrintable(why));
        if (!sealedForm) {
            // The next start opens the vault: what a kill left beside it goes.
            LockboxRecordFile file;
            vault::OpenOrCreate(file, folder.vault);
            QVERIFY2(!QFile::exists(temp), "the temporary file outlives the next opening");
            QCOMPARE(holds(folder, false), now);
        }
    }
    QVERIFY2(completed, "the change never completed");
}

QTEST_GUILESS_MAIN(TestKilled)
#include "tst_killed.moc"
