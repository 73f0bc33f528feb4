/*
 * Takes the user through importing a CSV file into the entry list and exporting the list to one,
 * with a box at each decision and each failure. Import reads the file once, plans it against the
 * list's current rows, shows the plan and hands the planned records to the list only if the list
 * has not changed since. Export asks for format and path first, then builds the CSV in memory,
 * writes it and zeroes the buffer. The text functions word the same plan before and after the
 * import, so both boxes count alike.
 */
#include "ImportExport.h"

#include "LockboxList.h"
#include "platform/Guard.h"
#include "platform/IoError.h"
#include "platform/MessageBox.h"
#include "transfer/Files.h"
#include "transfer/Formats.h"
#include "transfer/Texts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>

#include <sys/stat.h>

namespace importexport
{
namespace
{
// A box shows this many lines of the report; the rest are counted.
constexpr qsizetype kShownLines = 30;

// Each line starts with its own line break, so the result can be appended straight to a sentence,
// and an empty report adds nothing. A report of 32 lines shows 30 and then says 2 more were left
// out; one of exactly 30 has no such last line.
QString reportLines(const QStringList &report)
{
    QString text;
    for (qsizetype i = 0; i < report.size() && i < kShownLines; ++i)
        text += QLatin1Char('\n') + transfer::Visible(report[i]);
    if (report.size() > kShownLines)
        text += QStringLiteral("\n……另有 %1 行").arg(report.size() - kShownLines);
    return text;
}

// The file dialogs are Qt's own, whose texts the program's translations make
// Chinese; they work the same on every desktop.
QString pickFile(QWidget *parent, QFileDialog::AcceptMode mode, const QString &title,
                 const QString &suggested)
{
    QFileDialog dialog(parent, title, suggested, QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    dialog.setObjectName(mode == QFileDialog::AcceptOpen ? QStringLiteral("ImportFileDialog")
                                                         : QStringLiteral("ExportFileDialog"));
    // Links stay unresolved so that Export's lstat sees the link the user picked and not its
    // target. Qt's overwrite question is off because Export asks its own.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks |
                      QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    // The suffix is added before the path is returned, so Export looks for an existing file under
    // the final name: "a" typed here is checked as "a.csv".
    if (mode == QFileDialog::AcceptSave)
        dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void warn(const QString &text)
{
    ShowMessageBox(text, QStringLiteral("警告"), MessageIcon::Warning);
}

QString formatName(const QString &format)
{
    if (format == QLatin1String("lockbox"))
        return QStringLiteral("Zandrel密码箱");
    if (format == QLatin1String("firefox"))
        return QStringLiteral("Firefox");
    return transfer::ExportFormatTitle(format);
}

// The cut entries are among the added ones, not on top of them: 10 added and 2 cut means 10 new
// entries.
QString counts(const transfer::ImportPlan &plan)
{
    return QStringLiteral("添加 %1 条，跳过重复 %2 条，跳过其他 %3 条，截短 %4 条")
        .arg(plan.add.size())
        .arg(plan.duplicates)
        .arg(plan.skipped)
        .arg(plan.cut);
}
} // namespace

QString PlanText(const QString &path, const transfer::ImportPlan &plan)
{
    // Path and format go into one arg call: chained calls would take a "%2" inside the path for a
    // placeholder.
    QString text = QStringLiteral("%1（%2 格式）\n")
                       .arg(QDir::toNativeSeparators(path), formatName(plan.format));
    text += QStringLiteral("将添加 %1 条，跳过重复（五项都相同）%2 条，跳过其他 %3 条，"
                           "放不下 %4 条。")
                .arg(plan.add.size())
                .arg(plan.duplicates)
                .arg(plan.skipped)
                .arg(plan.unfit);
    if (plan.cut > 0)
        text += QStringLiteral("截短后添加的 %1 条已计入。").arg(plan.cut);
    text += reportLines(plan.report);
    if (plan.unfit > 0)
        text += QStringLiteral("\n\n有放不下的行时不能原样导入：“%1”截短过长的网站、网址和备注"
                               "（网址先缩为协议和主机名），用户名或密码过长的行跳过。")
                    .arg(CutButton);
    return text;
}

QString DoneText(const QString &path, const transfer::ImportPlan &plan)
{
    // The counts are joined on after arg has run, so a percent sign in the path cannot disturb
    // them.
    return QStringLiteral("已从 %1 导入：").arg(QDir::toNativeSeparators(path)) + counts(plan) +
           QStringLiteral("。") + reportLines(plan.report);
}

QString ExportWarningText()
{
    return QStringLiteral("导出的文件以明文保存全部记录，包括每一个密码：能读取这个文件的人都能"
                          "看到它们。文件只有您自己可以读写（权限 0600），用完请删除。\n\n"
                          "请选择格式：");
}

QString ReplaceQuestionText(const QString &path)
{
    return QStringLiteral("%1 已经存在。要替换它吗？").arg(QDir::toNativeSeparators(path));
}

void Import(TLockboxList &list, QWidget *parent)
{
    transfer::SpeakChinese();
    // Comes before the file dialog, so a read-only list refuses before the user has picked
    // anything.
    list.RefuseWhenReadOnly();
    const QString path =
        pickFile(parent, QFileDialog::AcceptOpen, QStringLiteral("导入"), QDir::homePath());
    if (path.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = transfer::ReadImportFile(path);
    } catch (const transfer::FileRefused &refused) {
        warn(QStringLiteral("%1 是%2，不是普通文件；只能导入普通文件。")
                 .arg(QDir::toNativeSeparators(path), transfer::KindOf(refused.mode)));
        return;
    } catch (const EInOutError &e) {
        warn(QDir::toNativeSeparators(path) + QStringLiteral("：") + e.DisplayText() +
             QStringLiteral("\n没有导入任何条目。"));
        return;
    }
    // Judged against the entries as the file holds them now.
    list.CatchUp();
    // Fetches the rows anew at each call instead of keeping a view of them across the boxes. The
    // file's bytes are kept, so a second plan judges the same contents as the first.
    const auto plan = [&](bool cut) {
        const std::span<const TLockboxRecord> rows = list.Notebook().Rows();
        return transfer::PlanImport(bytes, rows, {cut, false});
    };
    transfer::ImportPlan p = plan(false);
    if (!p.refusal.isEmpty()) {
        warn(p.refusal + QStringLiteral("；没有导入任何条目。"));
        return;
    }
    // One unreadable line stops the whole import: with 1 broken among 500, none of the other 499
    // is added.
    if (p.broken > 0) {
        warn(QStringLiteral("有 %1 行无法读取；没有导入任何条目。").arg(p.broken) +
             reportLines(p.report));
        return;
    }
    // Rows that do not fit keep the import going even when nothing else can be added, since
    // cutting may still make entries of them.
    if (p.add.isEmpty() && p.unfit == 0) {
        ShowMessageBox(NothingToImportText + QLatin1Char('\n') + PlanText(path, p), ImportTitle,
                       MessageIcon::None);
        return;
    }
    // The accepting button must stay first: any answer but index 0 ends the import. When some rows
    // do not fit, cutting is the only way on; the fitting rows are not offered by themselves.
    const QStringList buttons = {p.unfit > 0 ? CutButton : ImportButton, CancelButton};
    if (AskChoice(PlanText(path, p), ImportTitle,
                  p.unfit > 0 ? MessageIcon::Warning : MessageIcon::None, buttons) != 0)
        return;
    // Cutting does not save every row: if each one that did not fit has too long a password, the
    // second plan may be empty as well.
    if (p.unfit > 0) {
        p = plan(true);
        if (p.add.isEmpty()) {
            ShowMessageBox(NothingToImportText + QLatin1Char('\n') + PlanText(path, p), ImportTitle,
                           MessageIcon::None);
            return;
        }
    }
    // Never into entries that changed while the box was up: the duplicates
    // were judged against what they were then.
    if (list.CatchUp()) {
        warn(ChangedMeanwhileText);
        return;
    }
    // The plan has at least one entry here, as both empty cases have returned above. The list gets
    // a view into the plan, which must outlive the call.
    list.Import({p.add.constData(), std::size_t(p.add.size())});
    ShowMessageBox(DoneText(path, p), ImportTitle, MessageIcon::None);
}

void Export(TLockboxList &list, QWidget *parent)
{
    transfer::SpeakChinese();
    const QStringList formats = transfer::ExportFormatNames();
    QStringList buttons;
    for (const QString &f : formats)
        buttons << formatName(f);
    // Cancel goes last so that a button's index is also its format's index. With three formats,
    // cancel is 3 and fails the range check below, as a negative answer does.
    buttons << CancelButton;
    const int chosen = AskChoice(ExportWarningText(), ExportTitle, MessageIcon::Warning, buttons);
    if (chosen < 0 || chosen >= formats.size())
        return;
    const QString format = formats[chosen];
    const QString path =
        pickFile(parent, QFileDialog::AcceptSave, QStringLiteral("导出"),
                 QDir::home().filePath(QStringLiteral("lockbox-%1.csv").arg(format)));
    if (path.isEmpty())
        return;
    transfer::Replace replace = transfer::Replace::Nothing;
    struct stat st {
    };
    // lstat looks at the name itself, so even a dangling link counts as existing. Only a regular
    // file is asked about; anything else goes on to the write, whose refusal is reported below. If
    // nothing is found, the write may replace nothing, so a file that turns up in the meantime is
    // reported as existing.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISREG(st.st_mode) && !AskQuestion(ReplaceQuestionText(path), ExportTitle))
            return;
        replace = transfer::Replace::RegularOnly;
    }
    // Done after the dialogs, so the export holds the entries as they are now and not as they were
    // when the user began choosing.
    list.CatchUp();
    const std::span<const TLockboxRecord> rows = list.Notebook().Rows();
    transfer::Export exported = transfer::ExportCsv(format, rows);
    // Set up before the write so that the plaintext passwords are zeroed on every way out, the
    // early returns after a failed write included.
    const auto wipe = qScopeGuard([&] {
        if (!exported.csv.isEmpty())
            sodium_memzero(exported.csv.data(), std::size_t(exported.csv.size()));
    });
    try {
        transfer::WriteOutputFile(path, exported.csv, replace);
    } catch (const transfer::FileRefused &refused) {
        if (refused.reason == transfer::FileRefused::Exists)
            warn(QStringLiteral("%1 已经存在；没有导出。").arg(QDir::toNativeSeparators(path)));
        else
            warn(QStringLiteral("%1 是%2，不是普通文件；只能替换普通文件。没有导出。")
                     .arg(QDir::toNativeSeparators(path), transfer::KindOf(refused.mode)));
        return;
    } catch (const EInOutError &e) {
        warn(QDir::toNativeSeparators(path) + QStringLiteral("：") + e.DisplayText() +
             QStringLiteral("\n没有导出。"));
        return;
    }
    // The size is made signed before the subtraction. 100 rows with 3 left out are reported as 97.
    QString text = QStringLiteral("已导出 %1 条记录到 %2（%3 格式，权限 0600）。")
                       .arg(qint64(rows.size()) - exported.leftOut.size())
                       .arg(QDir::toNativeSeparators(path), formatName(format));
    if (!exported.leftOut.isEmpty())
        text += QStringLiteral("\n%1 条 %2 无法导入，没有写出：")
                    .arg(exported.leftOut.size())
                    .arg(formatName(format)) +
                reportLines(exported.leftOut);
    ShowMessageBox(text, ExportTitle, MessageIcon::None);
}

} // namespace importexport
