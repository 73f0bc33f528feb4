#pragma once
#include "transfer/Import.h"

#include <QString>
#include <QStringList>

class QWidget;
class TLockboxList;

// 导入… and 导出… of the main window's context menu: logins brought in from
// a CSV file and written out to one, by the same reader, rules and file
// handling as lockbox-cli import and export -o (transfer/). Every change
// goes through the entry list, and so through the notebook: a read-only
// notebook refuses, the files are checked before writing, a sealed notebook
// is written whole once, and one undo takes a whole import back.
namespace importexport
{

// Picks a file in a file dialog, shows what its import would do, and adds
// the entries when the user agrees; then tells what was done.
void Import(TLockboxList &list, QWidget *parent);
// Asks for the format, warns that every password is written in the clear,
// picks the file in a file dialog and writes it with mode 0600.
void Export(TLockboxList &list, QWidget *parent);

// The texts of the boxes.
QString PlanText(const QString &path, const transfer::ImportPlan &plan);
QString DoneText(const QString &path, const transfer::ImportPlan &plan);
inline const QString ImportTitle = QStringLiteral("导入");
inline const QString ExportTitle = QStringLiteral("导出");
inline const QString ImportButton = QStringLiteral("导入");
inline const QString CutButton = QStringLiteral("截短后导入");
inline const QString CancelButton = QStringLiteral("取消");
inline const QString ChangedMeanwhileText =
    QStringLiteral("导入期间密码箱文件被其他程序修改了；没有导入任何条目，请再导入一次。");
inline const QString NothingToImportText = QStringLiteral("没有可导入的条目。");
QString ExportWarningText();
QString ReplaceQuestionText(const QString &path);

} // namespace importexport
