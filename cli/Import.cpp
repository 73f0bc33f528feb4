#include "Command.h"

#include "Interruptions.h"
#include "notebook/FileStamp.h"
#include "notebook/FolderCheck.h"
#include "platform/FileServices.h"
#include "transfer/Files.h"
#include "transfer/Import.h"
#include "transfer/Texts.h"

#include <QFileInfo>

#include <cstring>
#include <new>

// import FILE [--dry-run] [--cut]: the entries of a CSV file appended, all of
// them or none.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp = QStringLiteral(
    "  import 文件 [--dry-run] [--cut]\n"
    "        导入 Chrome/Edge、Firefox、KeePassXC、Bitwarden 或 export 写出的 CSV，\n"
    "        按标题行识别格式，条目添加到末尾。先检查每一行：任何文本超出字段长度\n"
    "        （网站 20、网址 50、用户名 20、密码 20、备注 50 字节，代码页 936）\n"
    "        或含有代码页 936 无法保存的字符时，列出这些行，什么也不写入。\n"
    "        --cut    截短过长的网站、网址和备注（网址先缩为协议和主机名），逐条列出；\n"
    "                 用户名和密码从不截短，这样的行被跳过并列出。\n"
    "        --dry-run  只列出将要添加、跳过和截短的内容，不写入。\n"
    "        五项（网站、网址、用户名、密码、备注）都与已有条目或文件中前面的行相同的行\n"
    "        作为重复项跳过。\n"
    "        文件必须是 UTF-8 编码的普通文件。\n");
const QString EnglishHelp = QStringLiteral(
    "  import FILE [--dry-run] [--cut]\n"
    "        Appends the entries of a CSV file written by Chrome/Edge, Firefox, KeePassXC,\n"
    "        Bitwarden or export, recognised by its header row. Every row is checked\n"
    "        first: a text longer than its field (website 20, address 50, user name 20,\n"
    "        password 20, remark 50 bytes of code page 936) or holding a character code\n"
    "        page 936 cannot store is listed, and nothing is written.\n"
    "        --cut      cut website, address (first to scheme and host) and remark to\n"
    "                   fit, each cut listed; a user name or password is never cut:\n"
    "                   such rows are skipped and listed.\n"
    "        --dry-run  list what would be added, skipped and cut; write nothing.\n"
    "        A row whose five fields all equal an entry's, or an earlier row's, is\n"
    "        skipped as a duplicate. FILE must be a regular file of UTF-8 text.\n");

class Import : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("import"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }
    int Operands() const override { return 1; }
    QList<QCommandLineOption> TakesOptions(const Options &o) const override
    {
        return {o.dryRun, o.cut};
    }

protected:
    // Read before the lock is taken and the password asked for, so that a
    // file that cannot be imported is refused at once.
    void Prepare(const Invocation &invocation) override
    {
        try {
            bytes_ = ReadImportFile(invocation.operands[0]);
        } catch (const FileRefused &refused) {
            RefuseFile(refused, Name());
        }
    }

    bool Writes(const Invocation &invocation) const override
    {
        return !invocation.IsSet(invocation.options.dryRun);
    }

    int ExecuteWithDatabase(const Invocation &invocation) override;

private:
    void append(const QList<TLockboxRecord> &add);

    QByteArray bytes_;
};

int Import::ExecuteWithDatabase(const Invocation &invocation)
{
    const bool dryRun = invocation.IsSet(invocation.options.dryRun);
    const bool cut = invocation.IsSet(invocation.options.cut);
    // Either nothing is written or all of it: a signal before the writing
    // stops the import with nothing written; one during it waits until the
    // import is whole, and is told after the summary.
    const CatchInterruptions catcher;
    const bool sealed = Session().IsSealed();
    const QString notebookPath = Session().NotebookPath();
    const notebook::FileStamp before = notebook::StampOf(notebookPath, sealed);
    const ImportPlan plan = PlanImport(bytes_, Entries(), {cut, dryRun});
    StopIfInterrupted();
    QString report;
    for (const QString &line : plan.report)
        report += Visible(line) + QLatin1Char('\n');
    invocation.Out(report);
    if (!plan.refusal.isEmpty())
        throw Stop{Refused, plan.refusal + Tr("；没有导入任何条目。", "; nothing imported.")};
    if (plan.broken > 0)
        throw Stop{Refused, Tr("有 %1 行无法读取；没有导入任何条目。",
                               "%1 rows cannot be read; nothing imported.")
                                .arg(plan.broken)};
    if (plan.unfit > 0)
        throw Stop{Refused,
                   Tr("有 %1 行放不下；没有导入任何条目。--cut 可以截短网站、网址和备注。",
                      "%1 rows do not fit; nothing imported. --cut cuts website, address and "
                      "remark to fit.")
                       .arg(plan.unfit)};
    if (dryRun) {
        invocation.Out(Tr("试运行，没有写入：", "Dry run, nothing written: ") + Summary(plan) +
                       QLatin1Char('\n'));
        return Done;
    }
    StopIfInterrupted();
    // Only into the folder this run locked: another put at its path may be
    // another copy's.
    if (!plan.add.isEmpty() && notebook::FolderReplaced(Session().DataDir()))
        throw Stop{Refused,
                   notebook::FolderReplacedText(Session().VaultPath(), !transfer::Chinese())};
    // Never into a notebook that changed since it was read here (a sync
    // tool renaming another copy over it): the duplicates were judged
    // against what it held then.
    if (!plan.add.isEmpty() && notebook::StampOf(notebookPath, sealed) != before)
        throw Stop{Refused,
                   Tr("导入期间密码箱文件被其他程序修改了；没有导入任何条目，请再运行一次。",
                      "The notebook changed on the disk during the import; nothing "
                      "imported. Run the import again.")};
    // More than one entry into a vault in the clear is written as a new
    // vault beside the file the vault names and renamed over it: that folder
    // must take a new file, as the data folder must for every other write.
    if (!sealed && plan.add.size() > 1 && fs::FileExists(Session().VaultPath()))
        RefuseUnlessWritable(
            QFileInfo(QFileInfo(Session().VaultPath()).canonicalFilePath()).path());
    if (!plan.add.isEmpty()) {
        // A vault in the clear is opened for writing (or made) first.
        Session().OpenForWriting();
        {
            const HoldSignals hold;
            StopIfInterrupted();
            append(plan.add);
        }
        // A vault in the clear is closed before the summary, so that a
        // failure to close it is told instead.
        if (!sealed)
            if (const QList<notebook::Message> failures = Session().CloseFiles();
                !failures.isEmpty())
                throw Stop{IoFailure, failures.first().text};
    }
    invocation.Out(Summary(plan) + QLatin1Char('\n'));
    // Held back while the notebook was written, the signal arrives here.
    if (const int sig = InterruptedBy()) {
        invocation.Error(Tr("写入密码箱时收到 %1：导入已先完成，上面列出的条目全部写入了密码箱。",
                            "%1 came while the vault was being written: the import was finished "
                            "first, and all of it is in the vault.")
                             .arg(SignalName(sig)));
        return InterruptedAfterWriting;
    }
    return Done;
}

// Through the notebook's append, all or nothing: the sealed file, or the vault
// file, written whole once, old entries and new, beside the old one and
// renamed over it (the sealed file under the key it was opened with and a
// fresh nonce): a failure, or a kill, leaves the old file.
void Import::append(const QList<TLockboxRecord> &add)
{
    notebook::Notebook &n = Notebook();
    const bool sealed = Session().IsSealed();
    const std::span<const TLockboxRecord> old = n.Rows();
    sealed::SecretBuffer expected(old.size_bytes() +
                                  std::size_t(add.size()) * sizeof(TLockboxRecord));
    if (!old.empty())
        std::memcpy(expected.data(), old.data(), old.size_bytes());
    for (qsizetype i = 0; i < add.size(); ++i)
        std::memcpy(expected.data() + old.size_bytes() + std::size_t(i) * sizeof(TLockboxRecord),
                    &add[i], sizeof(TLockboxRecord));
    const auto failed = [sealed](const QString &failure, bool inPlace) {
        if (!sealed)
            return Stop{
                IoFailure,
                failure + QLatin1Char('\n') +
                    (inPlace ? Tr("导入已写入密码箱，但无法确认它已到达磁盘：断电可能使它丢失。",
                                  "The import is in the vault, but it is not known to "
                                  "have reached the disk: a power cut may lose it.")
                             : Tr("没有导入任何条目，密码箱保持原样。",
                                  "Nothing imported; the notebook is as it was."))};
        return Stop{IoFailure,
                    failure + QLatin1Char('\n') +
                        (inPlace
                             ? Tr("导入已写入加密的密码箱，但无法确认它已到达磁盘：断电可能使它"
                                  "丢失。",
                                  "The import is in the sealed notebook, but it is not known to "
                                  "have reached the disk: a power cut may lose it.")
                             : Tr("没有导入任何条目，密码箱保持原样。",
                                  "Nothing imported; the notebook is as it was."))};
    };
    try {
        Session().AppendRows(
            std::span<const TLockboxRecord>(add.constData(), std::size_t(add.size())));
    } catch (const EInOutError &e) {
        // Either form is written whole beside the old file and renamed
        // over it: only the last step, flushing the folder, fails with the
        // new file in place. The notebook read the file again after the
        // failure, and what it holds now tells which.
        const std::span<const TLockboxRecord> now = n.Rows();
        const bool inPlace = now.size_bytes() == expected.size() &&
                             std::memcmp(now.data(), expected.data(), expected.size()) == 0;
        throw failed(e.DisplayText(), inPlace);
    } catch (const notebook::Refusal &refusal) {
        // The file could not be read again after the failure, or memory ran
        // out.
        if (!refusal.HasFailure())
            throw std::bad_alloc();
        throw failed(refusal.Failure(), false);
    }
}
} // namespace

std::unique_ptr<Command> MakeImport()
{
    return std::make_unique<Import>();
}

} // namespace cli
