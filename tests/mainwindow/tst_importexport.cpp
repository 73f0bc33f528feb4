// 导入… and 导出… of the context menu as the user meets them: the real Qt
// file dialog (its file name typed and Enter pressed), the summary box
// answered by its buttons, and then the notebook's file on the disk and the
// exported file read back. Legacy and sealed notebooks alike; a whole import
// undone and done again at once; a read-only notebook; exports that must
// not replace a link or a FIFO.
#include "support/ProgramSession.h"

#include "platform/FileServices.h"
#include "platform/QtTexts.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "ui/ImportExport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::Gbk;

namespace
{
const QByteArray Password = "Ha9!secret-Lq3";
constexpr sealed::KdfParams Quick{1, 8192};
const QByteArray Header = "网站,网址,用户名,密码,备注\r\n";

// The program on these entries, legacy or sealed, logged in, its boxes
// recorded.
struct Program {
    TempDataDir data;
    MessageRecorder boxes;
    bool sealedForm = false;

    bool start(const QByteArray &vault, bool sealed)
    {
        sealedForm = sealed;
        if (!sealed) {
            data.writeVault(vault);
            return kit::StartAndLogIn(data, fixture::Config(0, Password),
                                      QString::fromLatin1(Password));
        }
        data.writeConfig(fixture::SealedConfig());
        sealed::Seal(data.sealedPath(), sealed::NewKey(Password, Quick), vault);
        return kit::StartAndLogIn(data, fixture::SealedConfig(), QString::fromLatin1(Password));
    }
    ~Program() { kit::EndProgram(); }

    // The entries the notebook holds on the disk.
    QByteArray holds() const
    {
        if (!sealedForm)
            return data.readVault();
        const sealed::Opened opened = sealed::Open(data.sealedPath(), Password);
        return opened.status == sealed::Status::Opened ? opened.payload.view().toByteArray()
                                                       : QByteArray("unopened");
    }
    // Each run's files have names of their own: the file dialog's model
    // remembers the names it saw in the folders of earlier runs.
    const int run = ++runs;
    static inline int runs = 0;
    QString file(const QString &name) const
    {
        return data.base() + QStringLiteral("/%1-").arg(run) + name;
    }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(file(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }
};

// Answers the next file dialog as a person would: waits until it shows,
// types `path` into its file name edit and presses Enter. Sets what it returns to the
// dialog's title once it was answered.
std::shared_ptr<QString> answerFileDialog(const QString &path)
{
    // Shared with the poll, which may outlive a test that opened no dialog.
    auto seen = std::make_shared<QString>();
    auto *poll = new QTimer;
    poll->setInterval(20);
    auto waited = std::make_shared<int>(0);
    auto shown = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog) {
            // None came within five seconds: nothing to answer.
            if (++*waited > 250)
                poll->deleteLater();
            return;
        }
        // Until it has shown, taken the focus and loaded its folder, which
        // empties the file name edit.
        if (QApplication::activeWindow() != dialog || ++*shown < 10)
            return;
        poll->stop();
        poll->deleteLater();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            dialog->reject();
            return;
        }
        *seen = dialog->windowTitle();
        name->setFocus();
        name->clear();
        // Typed whole: the completion list, which follows the folders of
        // earlier dialogs, stays shut.
        name->setCompleter(nullptr);
        QTest::keyClicks(name, path);
        if (name->text() != path) {
            qWarning() << "typed" << path << "but the edit holds" << name->text();
            seen->clear();
            dialog->reject();
            return;
        }
        // A box of the dialog's own (no such file) would wait for ever.
        QTimer::singleShot(3000, dialog, [dialog, seen] {
            for (auto *box : dialog->findChildren<QMessageBox *>())
                if (box->isVisible()) {
                    qWarning() << "the file dialog said" << box->text();
                    seen->clear();
                    box->reject();
                }
        });
        QTest::keyClick(name, Qt::Key_Return);
        // A name the dialog would not take leaves it open: the test is
        // told by the title missing, and does not hang.
        if (dialog->isVisible()) {
            seen->clear();
            dialog->reject();
        }
    });
    poll->start();
    return seen;
}

QAction *action(const char *name)
{
    return kit::Find<QAction>(MainForm, name);
}

// 导入… from the context menu, the file dialog answered with `path`. True
// when the dialog showed and took it.
bool importFrom(const QString &path)
{
    const auto seen = answerFileDialog(path);
    action("ImportAction")->trigger();
    return *seen == QStringLiteral("导入");
}

QByteArray entry(const char *website, const char *address, const char *user, const char *pw,
                 const char *remark)
{
    return fixture::Entry(Gbk(website), Gbk(address), Gbk(user), Gbk(pw), Gbk(remark));
}

// Presses the button of that caption in the next choice box.
std::function<int(const QStringList &)> press(const QString &caption)
{
    return [caption](const QStringList &buttons) { return int(buttons.indexOf(caption)); };
}
} // namespace

class TestImportExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void importThroughTheFileDialog_data();
    void importThroughTheFileDialog();
    void importRefusedFiles_data();
    void importRefusedFiles();
    void readOnlyNotebookRefusesImport();
    void undoTakesBackTheWholeImport_data();
    void undoTakesBackTheWholeImport();
    void entriesChangedWhileTheBoxIsUp();
    void failingDiskLeavesTheNotebookAsItWas_data();
    void failingDiskLeavesTheNotebookAsItWas();
    void exportWritesEveryEntryPrivately_data();
    void exportWritesEveryEntryPrivately();
    void exportRefusesWhatIsNotARegularFile_data();
    void exportRefusesWhatIsNotARegularFile();
    void exportThenImportAddsNothing();
    void fileDialogSpeaksChinese();
};

void TestImportExport::initTestCase()
{
    if (::geteuid() == 0) {
        // Root writes a write-protected vault all the same: the suite runs
        // as a user who owns nothing here but what it makes.
        QVERIFY(::setgroups(0, nullptr) == 0);
        QVERIFY(::setresgid(65534, 65534, 65534) == 0);
        QVERIFY(::setresuid(65534, 65534, 65534) == 0);
        QVERIFY(::prctl(PR_SET_DUMPABLE, 1) == 0);
    }
}

// What the summary box offers and says, the button pressed, and what the
// notebook holds afterwards. The notebook starts with sample::Vault().
void TestImportExport::importThroughTheFileDialog_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QByteArray>("added");

    const QByteArray twoNew = Header + "shop,https://shop.example.com,carol,pw9,\r\n" +
                              // Entry0 with another remark: not a duplicate.
                              "mail,https://mail.example.com,alice,pw0,second account\r\n" +
                              // Entry2, all five the same: a duplicate.
                              "forum,https://forum.example.org,bob,pw2,note\r\n";
    const QByteArray newEntries =
        entry("shop", "https://shop.example.com", "carol", "pw9", "") +
        entry("mail", "https://mail.example.com", "alice", "pw0", "second account");
    for (const bool sealedForm : {false, true}) {
        const char *form = sealedForm ? "sealed" : "legacy";
        QTest::addRow("%s: two added, a duplicate skipped", form)
            << sealedForm << twoNew << QStringList{"导入", "取消"} << "导入"
            << QStringList{"将添加 2 条，跳过重复（五项都相同）1 条，跳过其他 0 条，放不下 0 条。",
                           "第 4 行：与已有条目重复（五项都相同），跳过",
                           "添加 2 条，跳过重复 1 条，跳过其他 0 条，截短 0 条"}
            << newEntries;
        QTest::addRow("%s: cancelled", form)
            << sealedForm << twoNew << QStringList{"导入", "取消"} << "取消"
            << QStringList{"将添加 2 条"} << QByteArray();
    }
    // A website of 30 bytes, where 20 fit; a password of 25.
    const QByteArray tooLong = Header + "shop,https://shop.example.com,carol,pw9,\r\n" +
                               "a-very-long-website-name-here,,dave,pw8,\r\n" +
                               "ok,,erin,0123456789012345678901234,\r\n";
    QTest::newRow("over-long: cancel writes nothing")
        << false << tooLong << QStringList{"截短后导入", "取消"} << "取消"
        << QStringList{"放不下 2 条", "第 3 行：网站：29 字节，超过 20 字节",
                       "第 4 行：密码：25 字节，超过 20 字节"}
        << QByteArray();
    QTest::newRow("over-long: cut as --cut cuts, the long password skipped")
        << false << tooLong << QStringList{"截短后导入", "取消"} << "截短后导入"
        << QStringList{"放不下 2 条", "添加 2 条，跳过重复 0 条，跳过其他 1 条，截短 1 条",
                       "第 3 行：网站 截短：\"a-very-long-website-name-here\" → "
                       "\"a-very-long-website-\""}
        << entry("shop", "https://shop.example.com", "carol", "pw9", "") +
               entry("a-very-long-website-", "", "dave", "pw8", "");
    QTest::newRow("Chrome's export, the website from the address")
        << true
        << QByteArray("name,url,username,password,note\r\n"
                      ",https://news.example.net/login,frank,pw7,\r\n")
        << QStringList{"导入", "取消"} << "导入" << QStringList{"（Chrome 格式）", "添加 1 条"}
        << entry("news.example.net", "https://news.example.net/login", "frank", "pw7", "");
}

void TestImportExport::importThroughTheFileDialog()
{
    QFETCH(bool, sealedForm);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, buttons);
    QFETCH(QString, pressed);
    QFETCH(QStringList, said);
    QFETCH(QByteArray, added);

    Program p;
    QVERIFY(p.start(sample::Vault(), sealedForm));
    p.write(QStringLiteral("logins.csv"), csv);
    p.boxes.clear();
    p.boxes.choose = press(pressed);
    QVERIFY2(importFrom(p.file(QStringLiteral("logins.csv"))), "the file dialog took the name");

    QCOMPARE(p.boxes.choiceButtons, QList<QStringList>{buttons});
    const QString all = p.boxes.texts().join(QLatin1Char('\n'));
    for (const QString &text : said)
        QVERIFY2(all.contains(text), qPrintable(QStringLiteral("%1 not in:\n%2").arg(text, all)));
    QCOMPARE(p.holds(), sample::Vault() + added);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault() + added));
    // The box before writing, and the one after it when something was.
    QCOMPARE(p.boxes.shown.size(), added.isEmpty() ? 1 : 2);
}

// Files refused as a whole: nothing is written and the user is told why.
void TestImportExport::importRefusedFiles_data()
{
    QTest::addColumn<QByteArray>("csv"); // "fifo" for a FIFO
    QTest::addColumn<QString>("said");
    QTest::newRow("empty") << QByteArray() << "文件是空的，没有标题行；没有导入任何条目。";
    QTest::newRow("unknown header")
        << QByteArray("a,b,c\r\n1,2,3\r\n")
        << "无法识别的格式：标题行不属于 lockbox, bitwarden, keepassxc, chrome, firefox "
           "中的任何一种；没有导入任何条目。";
    QTest::newRow("quoting") << Header + "x,\"y,z,w,v\r\n"
                             << "引号用错了，文件无法读取；没有导入任何条目。";
    QTest::newRow("a row short of fields")
        << Header + "x,y,z\r\n"
        << "有 1 行无法读取；没有导入任何条目。\n第 2 行：有 3 个字段，标题行有 5 个";
    QTest::newRow("FIFO") << QByteArray("fifo")
                          << "是命名管道（FIFO），不是普通文件；只能导入普通文件。";
}

void TestImportExport::importRefusedFiles()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, said);
    Program p;
    QVERIFY(p.start(sample::Vault(), false));
    const QString path = p.file(QStringLiteral("in.csv"));
    if (csv == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else
        p.write(QStringLiteral("in.csv"), csv);
    p.boxes.clear();
    QVERIFY2(importFrom(path), "the file dialog took the name");
    QCOMPARE(p.boxes.shown.size(), 1);
    QVERIFY2(p.boxes.shown[0].text.contains(said), qPrintable(p.boxes.shown[0].text));
    QVERIFY2(p.boxes.choiceButtons.isEmpty(), "nothing offered to import");
    QCOMPARE(p.holds(), sample::Vault());
}

void TestImportExport::readOnlyNotebookRefusesImport()
{
    Program p;
    p.data.writeVault(sample::Vault());
    QVERIFY(::chmod(QFile::encodeName(p.data.vaultPath()).constData(), 0400) == 0);
    QVERIFY(
        kit::StartAndLogIn(p.data, fixture::Config(0, Password), QString::fromLatin1(Password)));
    p.write(QStringLiteral("logins.csv"), Header + "shop,,carol,pw9,\r\n");
    p.boxes.clear();
    bool dialogShown = false;
    QTimer::singleShot(500, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                dialogShown = true;
                d->reject();
            }
    });
    action("ImportAction")->trigger();
    QVERIFY2(!dialogShown, "no file dialog for a read-only notebook");
    QCOMPARE(p.boxes.texts(), QStringList{TLockboxList::WriteProtectedText(p.data.vaultPath())});
    QCOMPARE(p.data.readVault(), sample::Vault());
    QTest::qWait(600);
}

void TestImportExport::undoTakesBackTheWholeImport_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy") << false;
    QTest::newRow("sealed") << true;
}

void TestImportExport::undoTakesBackTheWholeImport()
{
    QFETCH(bool, sealedForm);
    Program p;
    QVERIFY(p.start(sample::Vault(), sealedForm));
    p.write(QStringLiteral("logins.csv"), Header + "a,,u1,p1,\r\nb,,u2,p2,\r\nc,,u3,p3,\r\n");
    p.boxes.choose = press(QStringLiteral("导入"));
    QVERIFY(importFrom(p.file(QStringLiteral("logins.csv"))));
    const QByteArray imported = entry("a", "", "u1", "p1", "") + entry("b", "", "u2", "p2", "") +
                                entry("c", "", "u3", "p3", "");
    QCOMPARE(p.holds(), sample::Vault() + imported);
    QCOMPARE(action("UndoAction")->text(), QStringLiteral("撤销导入"));

    action("UndoAction")->trigger();
    QCOMPARE(p.holds(), sample::Vault());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));
    QVERIFY2(!action("UndoAction")->isEnabled(), "one undo took the whole import back");
    QCOMPARE(action("RedoAction")->text(), QStringLiteral("重做导入"));

    action("RedoAction")->trigger();
    QCOMPARE(p.holds(), sample::Vault() + imported);
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault() + imported));
    // And back once more: the import is again the change to undo.
    action("UndoAction")->trigger();
    QCOMPARE(p.holds(), sample::Vault());
}

// The entries change on the disk while the summary box is up (another
// program, a sync tool): nothing is written, and the user is told.
void TestImportExport::entriesChangedWhileTheBoxIsUp()
{
    Program p;
    QVERIFY(p.start(sample::Vault(), false));
    p.write(QStringLiteral("logins.csv"), Header + "shop,,carol,pw9,\r\n");
    const QByteArray outside = sample::Vault() + entry("other", "", "x", "y", "");
    p.boxes.choose = [&](const QStringList &buttons) {
        p.data.writeVault(outside);
        return int(buttons.indexOf(QStringLiteral("导入")));
    };
    QVERIFY(importFrom(p.file(QStringLiteral("logins.csv"))));
    QCOMPARE(p.boxes.texts().constLast(), importexport::ChangedMeanwhileText);
    QCOMPARE(p.data.readVault(), outside);
}

void TestImportExport::failingDiskLeavesTheNotebookAsItWas_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy: the new file's second write fails") << false;
    QTest::newRow("sealed: the file's write fails") << true;
}

// All or nothing: a write that fails part way through the import leaves the
// file and the list as they were, and the error is told.
void TestImportExport::failingDiskLeavesTheNotebookAsItWas()
{
    QFETCH(bool, sealedForm);
    Program p;
    QVERIFY(p.start(sample::Vault(), sealedForm));
    p.write(QStringLiteral("logins.csv"), Header + "a,,u1,p1,\r\nb,,u2,p2,\r\nc,,u3,p3,\r\n");
    int writes = 0;
    p.boxes.choose = [&](const QStringList &buttons) {
        // From the answer on: the writes of the import.
        fs::SetFaultHook([&](fs::FileOp op) {
            return op == fs::FileOp::Write && ++writes == (sealedForm ? 1 : 2) ? EIO : 0;
        });
        return int(buttons.indexOf(QStringLiteral("导入")));
    };
    const bool took = importFrom(p.file(QStringLiteral("logins.csv")));
    fs::SetFaultHook(nullptr);
    QVERIFY(took);
    QVERIFY2(writes >= (sealedForm ? 1 : 2), "the import reached the disk");
    QVERIFY2(p.boxes.texts().contains(QStringLiteral("I/O error 5.")),
             qPrintable(p.boxes.texts().join(QLatin1Char('\n'))));
    QCOMPARE(p.holds(), sample::Vault());
    QCOMPARE(kit::AllRows(MainForm), kit::EntriesOf(sample::Vault()));
    QVERIFY2(!action("UndoAction")->isEnabled(), "nothing to undo");
}

void TestImportExport::exportWritesEveryEntryPrivately_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("legacy, Zandrel密码箱, new file")
        << false << "Zandrel密码箱" << false << QByteArray("网站,网址,用户名,密码,备注\r\n");
    QTest::newRow("sealed, KeePassXC, new file")
        << true << "KeePassXC" << false
        << QByteArray("Group,Title,Username,Password,URL,Notes\r\n");
    QTest::newRow("legacy, Bitwarden, replacing a regular file")
        << false << "Bitwarden" << true << QByteArray("folder,favorite,type,name");
}

void TestImportExport::exportWritesEveryEntryPrivately()
{
    QFETCH(bool, sealedForm);
    QFETCH(QString, format);
    QFETCH(bool, existing);
    QFETCH(QByteArray, header);
    Program p;
    QVERIFY(p.start(sample::Vault(), sealedForm));
    const QString path = p.file(QStringLiteral("out.csv"));
    if (existing) {
        p.write(QStringLiteral("out.csv"), "old");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    }
    p.boxes.clear();
    p.boxes.answer = true;
    p.boxes.choose = press(format);
    const auto seen = answerFileDialog(path);
    action("ExportAction")->trigger();
    QCOMPARE(*seen, QStringLiteral("导出"));
    QCOMPARE(p.boxes.choiceButtons,
             (QList<QStringList>{{"Zandrel密码箱", "KeePassXC", "Bitwarden", "Chrome", "取消"}}));
    QVERIFY2(p.boxes.texts().constFirst().contains(QStringLiteral("明文")),
             "the clear-text warning comes first");
    if (existing)
        QVERIFY2(p.boxes.texts().contains(importexport::ReplaceQuestionText(path)),
                 "asked before replacing");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    QVERIFY2(written.startsWith(header), written.constData());
    QVERIFY2(written.contains("secret1") && written.contains("pw0") && written.contains("pw2"),
             "every password is in the file");
    struct stat st {
    };
    QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QVERIFY(S_ISREG(st.st_mode));
    QVERIFY2(p.boxes.texts().constLast().contains(QStringLiteral("已导出 3 条记录")),
             qPrintable(p.boxes.texts().constLast()));
}

void TestImportExport::exportRefusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("symbolic link") << "link"
                                   << "是符号链接，不是普通文件；只能替换普通文件。没有导出。";
    QTest::newRow("dangling link") << "dangling"
                                   << "是符号链接，不是普通文件；只能替换普通文件。没有导出。";
    QTest::newRow("FIFO") << "fifo"
                          << "是命名管道（FIFO），不是普通文件；只能替换普通文件。没有导出。";
}

void TestImportExport::exportRefusesWhatIsNotARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Program p;
    QVERIFY(p.start(sample::Vault(), false));
    const QString path = p.file(QStringLiteral("out.csv"));
    const QString target = p.file(QStringLiteral("target.txt"));
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        if (kind == QLatin1String("link"))
            p.write(QStringLiteral("target.txt"), "kept");
        QVERIFY(QFile::link(target, path));
    }
    p.boxes.clear();
    p.boxes.answer = true;
    p.boxes.choose = press(QStringLiteral("Zandrel密码箱"));
    const auto seen = answerFileDialog(path);
    action("ExportAction")->trigger();
    QCOMPARE(*seen, QStringLiteral("导出"));
    QVERIFY2(p.boxes.texts().constLast().contains(said), qPrintable(p.boxes.texts().constLast()));
    struct stat st {
    };
    QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
    QVERIFY2(kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode),
             "the name is left as it was");
    if (kind == QLatin1String("link")) {
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), QByteArray("kept"));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY2(!QFileInfo::exists(target), "nothing written through the link");
    }
    QVERIFY2(QDir(p.data.base()).entryList({QStringLiteral("*out.csv.*")}, QDir::Files).isEmpty(),
             "no temporary file left");
}

// What was exported imports again as duplicates only, in either form.
void TestImportExport::exportThenImportAddsNothing()
{
    Program p;
    QVERIFY(p.start(sample::Vault(), true));
    const QString path = p.file(QStringLiteral("round.csv"));
    p.boxes.choose = press(QStringLiteral("Zandrel密码箱"));
    const auto seen = answerFileDialog(path);
    action("ExportAction")->trigger();
    QCOMPARE(*seen, QStringLiteral("导出"));
    p.boxes.clear();
    p.boxes.choose = press(QStringLiteral("导入"));
    QVERIFY(importFrom(path));
    QCOMPARE(p.boxes.shown.size(), 1);
    QVERIFY2(p.boxes.texts().constFirst().startsWith(importexport::NothingToImportText),
             qPrintable(p.boxes.texts().constFirst()));
    QVERIFY2(p.boxes.texts().constFirst().contains(QStringLiteral("跳过重复（五项都相同）3 条")),
             qPrintable(p.boxes.texts().constFirst()));
    QCOMPARE(p.holds(), sample::Vault());
}

// The program loads Qt's own translations: the file dialog's buttons and
// labels are Chinese.
void TestImportExport::fileDialogSpeaksChinese()
{
    QVERIFY2(InstallChineseQtTexts(), "Qt's Simplified Chinese translation is installed");
    Program p;
    QVERIFY(p.start(sample::Vault(), false));
    QStringList texts;
    QTimer::singleShot(200, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                for (const QPushButton *b : d->findChildren<QPushButton *>())
                    texts << b->text();
                for (const QLabel *l : d->findChildren<QLabel *>())
                    texts << l->text();
                d->reject();
            }
    });
    action("ImportAction")->trigger();
    const QString all = texts.join(QLatin1Char('|'));
    QVERIFY2(all.contains(QStringLiteral("打开")) && all.contains(QStringLiteral("取消")) &&
                 all.contains(QStringLiteral("文件类型")),
             qPrintable(all));
}

QTEST_MAIN(TestImportExport)
#include "tst_importexport.moc"
