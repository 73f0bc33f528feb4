/*
 * Reads a conflict copy, joins its entries with the notebook's in memory, writes the result in one
 * call, and only then renames the copy. Until that write, each failure leaves as a thrown Stop or
 * exception with the notebook untouched. A file stamp taken before the merge is compared again
 * just ahead of the write, and both record buffers are wiped on every way out, thrown or returned.
 */
#include "Command.h"

#include "Interruptions.h"
#include "notebook/ConflictCopies.h"
#include "notebook/FileStamp.h"
#include "notebook/Merge.h"
#include "platform/Cp936.h"
#include "platform/Memory.h"
#include "transfer/Files.h"
#include "transfer/Texts.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>

#include <cerrno>
#include <new>
#include <sys/stat.h>

// merge FILE: a sync tool's conflict copy merged into the notebook.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp = QStringLiteral(
    "  merge 文件  把同步软件留下的冲突副本（LockboxF.sync-conflict-….qxe 或 .sealed 等）\n"
    "        合并进密码箱：副本里有而密码箱里没有的条目都加到密码箱中（相同的只留一份；\n"
    "        在一台电脑上删除过的条目可能因此回来，会报告回来了多少条）。加密的副本\n"
    "        用另一个主密码加密时，会再要求输入它的主密码。合并后的密码箱写入之后，\n"
    "        数据文件夹里的冲突副本才改名为 ….merged。\n");
const QString EnglishHelp = QStringLiteral(
    "  merge FILE  Merges a sync tool's conflict copy (LockboxF.sync-conflict-….qxe or\n"
    "        .sealed and the like) into the notebook: every entry of the copy that the\n"
    "        notebook lacks is added (identical ones once; an entry deleted on one\n"
    "        computer may come back, and how many came back is reported). A sealed copy\n"
    "        under another master password asks for that password. Only once the merged\n"
    "        notebook is written is a conflict copy in the data folder renamed ….merged.\n");

// Keeps no state of its own: the copy's records pass from readCopy to ExecuteWithDatabase by
// value, which leaves their wiping to the latter.
class Merge : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("merge"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }
    int Operands() const override { return 1; }

protected:
    // True even for a copy that turns out to add nothing, since that is known only after the
    // merge.
    bool Writes(const Invocation &) const override { return true; }
    int ExecuteWithDatabase(const Invocation &invocation) override;

private:
    vault::Records readCopy(const Invocation &invocation, const QString &copyPath);
};

// The entries of a conflict copy, legacy or sealed. A sealed copy opens
// with the notebook's master password, or else with its own, asked for.
vault::Records Merge::readCopy(const Invocation &invocation, const QString &copyPath)
{
    // Builds the Stop and leaves the throwing to the caller, so that each failure to read names
    // the copy and says that nothing was written.
    const auto cannotRead = [&](const QString &why) {
        return Stop{IoFailure, copyPath + Tr("：", ": ") + why + QLatin1Char('\n') +
                                   Tr("无法读取冲突副本；什么也没有写入。",
                                      "The conflict copy cannot be read; nothing was written.")};
    };
    struct stat st {
    };
    // lstat does not follow a symbolic link, so a link is refused below as not a regular file,
    // even when it points to one.
    if (::lstat(QFile::encodeName(copyPath).constData(), &st) != 0)
        throw cannotRead(EInOutError::FromErrno(errno).DisplayText());
    if (!S_ISREG(st.st_mode))
        throw Stop{Refused, Tr("%1 不是普通文件（%2）；什么也没有写入。",
                               "%1 is not a regular file (%2); nothing was written.")
                                .arg(copyPath, KindOf(st.st_mode))};
    // Passed to ReadCopy as a callback, so that the question is put only if ReadCopy calls it. The
    // typed text is UTF-8 and is turned to code page 936; when Encode gives no value, that is
    // handed on as it is.
    const auto otherPassword = [&]() -> std::optional<QByteArray> {
        QByteArray typed = invocation.AskPassword(
            Tr("冲突副本的主密码：", "The conflict copy's master password: "));
        std::optional<QByteArray> other = cp936::Encode(QString::fromUtf8(typed));
        // Wiped as soon as the encoded form exists, before control goes back to ReadCopy.
        mem::Wipe(typed);
        return other;
    };
    notebook::Session::Copy copy;
    try {
        copy = notebook::Session::ReadCopy(copyPath, Password(), otherPassword);
    } catch (const EInOutError &e) {
        throw cannotRead(e.DisplayText());
    } catch (const std::bad_alloc &) {
        // The copy is named: the notebook itself opened.
        throw Stop{IoFailure,
                   Tr("冲突副本太大（%2 字节），内存放不下，无法打开：%1\n什么也没有写入。",
                      "The conflict copy is too large to open (%2 bytes): it does not "
                      "fit in memory: %1\nNothing was written.")
                       .arg(copyPath, QString::number(qint64(st.st_size)))};
    }
    // Every status but Read throws, so the return below is reached only with records that were
    // read.
    switch (copy.status) {
    case notebook::Session::Copy::Status::Read:
        break;
    case notebook::Session::Copy::Status::WrongPassword:
        // The notebook's own password was right: the copy's is named.
        throw Stop{Refused,
                   Tr("冲突副本的主密码错误（密码箱的主密码是对的）；什么也没有写入：%1",
                      "Wrong master password for the conflict copy (the notebook's own was "
                      "right); nothing was written: %1")
                       .arg(copyPath)};
    case notebook::Session::Copy::Status::Damaged:
        throw Stop{Refused, Tr("冲突副本已损坏（%2），无法打开：%1\n什么也没有写入。",
                               "The conflict copy is damaged (%2) and cannot be opened: %1\n"
                               "Nothing was written.")
                                .arg(copyPath, DamageText(copy.damage))};
    }
    // A member is not moved implicitly on return: without std::move the records would be copied,
    // leaving a second buffer that nothing here wipes.
    return std::move(copy.records);
}

int Merge::ExecuteWithDatabase(const Invocation &invocation)
{
    const QString &copyPath = invocation.operands[0];
    // Lives to the end of the command, so it must be declared before the HoldSignals further down:
    // a signal held during the write then still meets this handler when it is let through.
    const CatchInterruptions catcher;
    vault::Records theirs = readCopy(invocation, copyPath);
    // The whole capacity is cleared, not just the size, to cover records that once stood past the
    // present end. Declared after the buffer, the guard runs before the buffer is freed, also when
    // something below throws.
    const auto wipeTheirs = qScopeGuard(
        [&] { sodium_memzero(theirs.data(), theirs.capacity() * sizeof(TLockboxRecord)); });
    const bool sealed = Session().IsSealed();
    const QString notebookPath = Session().NotebookPath();
    // This program was not open while the two computers parted: it does not
    // know the state both came from, so nothing of the copy is dropped.
    const notebook::FileStamp before = notebook::StampOf(notebookPath, sealed);
    // The notebook's entries go first and the copy's second. The result carries the merged rows,
    // the counts for the summary, and fromMine, which WriteWhole takes along with the rows.
    notebook::merge::Result result =
        notebook::merge::TwoWay(Entries(), std::span<const TLockboxRecord>(theirs));
    const auto wipeMerged = qScopeGuard([&] {
        sodium_memzero(result.merged.data(), result.merged.capacity() * sizeof(TLockboxRecord));
    });
    // The last point at which a signal stops the merge; from here on it is only noted.
    StopIfInterrupted();
    // Never over a notebook that changed since it was read here (a sync
    // tool writing it meanwhile): the merge would drop that change.
    if (notebook::StampOf(notebookPath, sealed) != before)
        throw Stop{Refused, Tr("合并期间密码箱文件被其他程序修改了；什么也没有写入，请再运行一次。",
                               "The notebook changed on the disk during the merge; nothing was "
                               "written. Run the merge again.")};
    const qint64 total = qint64(result.merged.size());
    // With nothing added the file is not written at all, yet the summary is still printed and the
    // copy can still be renamed, since the notebook already holds its entries.
    if (result.added > 0) {
        // Lasts to the end of this block, so a signal that comes during WriteWhole is delivered
        // after it.
        const HoldSignals hold;
        // Thrown from either handler below, this skips the summary and the rename, which is why
        // the copy is still there for another try.
        const auto failed = [&](const QString &failure) {
            return Stop{IoFailure, notebookPath + Tr("：", ": ") + failure + QLatin1Char('\n') +
                                       Tr("合并没有写完；冲突副本保留着，可以再合并一次。",
                                          "The merge was not written whole; the conflict copy is "
                                          "kept and can be merged again.")};
        };
        try {
            Notebook().WriteWhole(result.merged, result.fromMine);
        } catch (const EInOutError &e) {
            throw failed(e.DisplayText());
        } catch (const notebook::Refusal &refusal) {
            // The file could not be read again after the failure, or memory
            // ran out.
            if (!refusal.HasFailure())
                throw std::bad_alloc();
            // A Refusal that carries a failure is reported in the same words as a plain write
            // error.
            throw failed(refusal.Failure());
        }
    }
    invocation.Out(
        Tr("合并了 %1：新增 %2 条（其中 %3 条是密码箱里没有的，可能是在一台电脑上删除过的条目），"
           "现在共 %4 条。\n",
           "merged %1: %2 entries added (%3 of them not in the notebook, perhaps entries deleted "
           "on one computer), %4 in all now.\n")
            .arg(copyPath)
            .arg(result.added)
            .arg(result.cameBack)
            .arg(total));
    // Only a sync tool's copy in the data folder is moved out of the way; a
    // file the user named elsewhere is theirs to keep.
    const QFileInfo copy(copyPath);
    bool sealedCopy = false;
    // Both must hold: the copy lies directly in the data folder, and its name is that of a
    // conflict copy. The paths are compared in absolute form, so a bare file name given from
    // inside the data folder matches too.
    if (copy.absolutePath() == QFileInfo(DataDir()).absoluteFilePath() &&
        notebook::IsConflictCopyName(copy.fileName(), &sealedCopy)) {
        const QString aside = QFileInfo(notebook::MergedName(copyPath)).fileName();
        try {
            notebook::MoveAside(copyPath);
            invocation.Out(
                Tr("冲突副本已改名为 %1。\n", "The conflict copy was renamed %1.\n").arg(aside));
        } catch (const EInOutError &e) {
            // Told but not thrown: the merged entries are already written, so the command still
            // ends with Done.
            invocation.Error(
                Tr("冲突副本没能改名：%1（合并已写入；再合并一次不会重复添加条目）",
                   "The conflict copy could not be renamed: %1 (the merge is written; merging it "
                   "again adds nothing twice)")
                    .arg(e.DisplayText()));
        }
    }
    return Done;
}
} // namespace

std::unique_ptr<Command> MakeMerge()
{
    return std::make_unique<Merge>();
}

} // namespace cli
