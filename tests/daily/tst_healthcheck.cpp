// The password check (密码体检) of the main window: the find bar showing only
// the entries whose password is empty, weak or reused, its counts, the
// commands on those rows with the vault checked byte for byte, leaving it,
// and a lock of a sealed notebook in the middle of it; and the same with the
// passwords estimated on the worker thread, held in the middle of its run.
#include "support/FaultInjector.h"
#include "support/MemoryScan.h"
#include "support/OtherComputer.h"
#include "support/ProgramSession.h"

#include "platform/Fonts.h"
#include "store/PasswordStrength.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "ui/Globals.h"
#include "ui/HealthCheck.h"
#include "ui/NotebookLock.h"
#include "ui/WindowGate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QSaveFile>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <sodium.h>

using fixture::Gbk;

namespace
{
// Two strong passwords of their own, one strong password shared by two
// entries, two weak ones (one of them shared), two empty ones.
const QByteArray Strong1 = "Xk9#mQ2$vL7pR4wZ";
// Two entries hold it, so each of them is listed for being reused alone, its strength never adding
// a second finding. If one of the two changes or goes, the other is sound again and leaves the
// rows too.
const QByteArray Shared = "T7r!pWq3zV9m";
const QByteArray Strong2 = "G4#hN8q!Lz2@Wx";
// In no entry of the notebook, and expected to count as strong: an entry given it is neither weak
// nor reused, so it has no finding left.
const QByteArray Mended = "Vb8#Qz!m2Rk5&Lp9";

// Only the password varies. The other fields are fixed by the number, so a test can build the
// exact record that an edit has to leave in the vault. Numbers other than 0 to 7 give the last
// entry, 淘宝, which the notebook has as number 8.
QByteArray entry(int k, const QByteArray &password)
{
    switch (k) {
    case 0:
        return fixture::Entry(Gbk("支付宝"), "alipay.com", "zhangsan", password, "");
    case 1:
        return fixture::Entry(Gbk("招商银行"), "cmbchina.com", Gbk("先生"), password, "");
    case 2:
        return fixture::Entry("GitHub", "github.com", "octo", password, "");
    case 3:
        return fixture::Entry(Gbk("知乎"), "zhihu.com", "reader", password, "");
    case 4:
        return fixture::Entry(Gbk("QQ邮箱"), "mail.qq.com", Gbk("李四"), password, "");
    case 5:
        return fixture::Entry(Gbk("微博"), "weibo.com", "wb", password, "");
    case 6:
        return fixture::Entry("Steam", "steampowered.com", "gamer", password, "");
    case 7:
        return fixture::Entry(Gbk("京东"), "jd.com", "jd", password, "");
    default:
        return fixture::Entry(Gbk("淘宝"), "taobao.com", "tb", password, "");
    }
}

// Indexed by entry number: 0 is weak, 2 and 3 share a strong password, 4 and 5 are empty, 6 and 7
// share a weak one, 1 and 8 are sound. It must stay below the constants it copies, since the
// globals of a file are initialised in the order they are written.
const QByteArray Passwords[] = {"123456", Strong1,    Shared,     Shared, "",
                                "",       "password", "password", Strong2};

// The number is not checked here: it must be 0 to 8, the range of the table.
QByteArray notebookEntry(int k)
{
    return entry(k, Passwords[k]);
}

// The notebook with entry `changed` in the place of entry `k`.
QByteArray notebookWith(int k, const QByteArray &changed)
{
    QByteArray vault;
    // The 9 is the length of the password table and has to change with it, here and in the other
    // loops and counts that use it.
    for (int i = 0; i < 9; ++i)
        vault += i == k ? changed : notebookEntry(i);
    return vault;
}

// No entry has the number -1, so nothing is replaced and the result is the untouched notebook.
QByteArray checkNotebook()
{
    return notebookWith(-1, {});
}

// The notebook with entry `k` given `password`.
QByteArray checkNotebook(int k, const QByteArray &password)
{
    return notebookWith(k, entry(k, password));
}

// The notebook as a delete must leave it: the later records move up by one, so without(2) has 知乎
// as entry 2 instead of 3.
QByteArray without(int gone)
{
    QByteArray vault;
    for (int k = 0; k < 9; ++k)
        if (k != gone)
            vault += notebookEntry(k);
    return vault;
}

// In notebook order, without the sound entries 招商银行 (1) and 淘宝 (8). From GitHub on, a shown row
// therefore differs from its entry number: 知乎 is row 2 but entry 3, Steam is row 5 but entry 6.
// The tests rely on this to catch a command that lands on the wrong entry.
const QStringList Findings{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博", "Steam", "京东"};
// Reused are entries 2, 3, 6 and 7, weak are 0, 6 and 7, empty are 4 and 5. The sum is 9 for seven
// rows because Steam and 京东 count as both reused and weak.
const QString FindingsCount = QStringLiteral("重复 4 · 弱 3 · 空 2");

// Found by its object name. The tests ask it only whether it is visible, which tells an ended
// check from a running one.
QWidget *barOf(TMainForm *form)
{
    return kit::Find<QWidget>(form, "FindBar");
}

// Read from the first column of each selected row. The tests expect one website or none, so the
// order in which the selection lists its rows does not matter.
QStringList selectedWebsites(TMainForm *form)
{
    QStringList sites;
    for (const QModelIndex &i : kit::ListOf(form)->selectionModel()->selectedRows())
        sites << i.data().toString();
    return sites;
}

// The same label serves both uses of the bar: 密码体检： during the check, 查找： otherwise. It is how the
// tests tell a check from a find while the bar is open.
QString captionOf(TMainForm *form)
{
    return kit::Find<QLabel>(form, "FindLabel")->text();
}

// Null when the form has no such child, so a caller has to test the result before using it.
THealthCheck *checkOf(TMainForm *form)
{
    return form->findChild<THealthCheck *>(QStringLiteral("HealthCheck"));
}

// No check object counts as zero passwords known. The tests that expect 0 after leaving or locking
// therefore hold whether the object was emptied or is gone.
int passwordsKnown(TMainForm *form)
{
    const auto *check = checkOf(form);
    return check ? check->Known() : 0;
}

// False also when there is no check object, so "not estimating" covers both a finished check and
// one that has ended.
bool estimating(TMainForm *form)
{
    const auto *check = checkOf(form);
    return check && check->IsEstimating();
}

// The notebook's distinct passwords that are not empty: what the worker is
// given.
const QString NotebookProgress = THealthCheck::ProgressText(0, 5);

// Selects the row that shows this website, the list focused.
bool selectShown(TMainForm *form, const QString &website)
{
    // The row is looked up among the rows shown, not in the whole notebook. An entry the check
    // hides gives -1 and the function fails instead of selecting something else.
    const int row = int(kit::ShownWebsites(form).indexOf(website));
    if (row < 0)
        return false;
    kit::SelectRows(form, {row});
    kit::ListOf(form)->setFocus();
    // The window system may grant the focus later than the call, so it is waited for before the
    // callers send keys meant for the list.
    return QTest::qWaitFor([&] { return kit::ListOf(form)->hasFocus(); });
}

// An item view makes its editors children of the viewport. Null means no rename is under way, and
// the tests use it both ways: to see that F2 opened one and that Return closed it.
QLineEdit *captionEditor(TMainForm *form)
{
    return kit::ListOf(form)->viewport()->findChild<QLineEdit *>();
}

// Fills the open entry dialog's password and saves.
void savePassword(const QByteArray &password)
{
    // The dialog must be open already. run() makes sure of that before calling, for the add and
    // the edit alike.
    QLineEdit *edit = kit::Find<QLineEdit>(AddLockboxForm, "PasswordEdit");
    // Typing goes on from what the field holds, so an old password left there would become part of
    // the new one.
    edit->clear();
    kit::Type(edit, QString::fromLatin1(password));
    kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
}

// Runs a command of commandsActOnTheRightEntries on the selected row, which
// shows `selected`.
void run(TMainForm *form, const QString &command, const QString &selected)
{
    // "edit abc123" splits into the verb "edit" and the password "abc123". The second part runs to
    // the end of the command, so a password could contain spaces; "delete" and "rename" have none
    // and leave it empty.
    const QString verb = command.section(' ', 0, 0);
    const QByteArray password = command.section(' ', 1).toLatin1();
    if (verb == QLatin1String("edit")) {
        kit::Trigger(form, "N6");
        // A failed QVERIFY2 returns from this helper only, not from the test that called it.
        // Callers have to look at QTest::currentTestFailed() afterwards.
        QVERIFY2(AddLockboxForm, "the edit dialog opens");
        // Shows that the dialog was opened on the entry behind the shown row. A mix-up of the two
        // numberings would show here: row 2 of the check is 知乎, but entry 2 is GitHub.
        QCOMPARE(kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->text(), selected);
        savePassword(password);
    } else if (verb == QLatin1String("add")) {
        kit::Trigger(form, "N1");
        QVERIFY2(AddLockboxForm, "the add dialog opens");
        // Only the website and the password are filled in. The expected record therefore has its
        // other fields empty.
        kit::Type(kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit"), "新站");
        savePassword(password);
    } else if (verb == QLatin1String("delete")) {
        // No question is answered here, as none is expected: the test that called checks that no
        // message box came up.
        kit::Trigger(form, "N2");
    } else {
        // Any other verb is taken as a rename, always to 知乎专栏, the name the data row expects.
        QTest::keyClick(kit::ListOf(form), Qt::Key_F2);
        QVERIFY2(captionEditor(form), "F2 opens the caption for editing");
        captionEditor(form)->selectAll();
        kit::Type(captionEditor(form), "知乎专栏");
        QTest::keyClick(captionEditor(form), Qt::Key_Return);
        // The view may delete its editor only when control is back in the event loop, so its going
        // is waited for.
        QTRY_VERIFY(!captionEditor(form));
    }
}
// Leaves the check the way `by` names, the focus where a person's would be.
// False if that place could not take the focus.
bool leaveBy(TMainForm *form, const QString &by)
{
    // Only "Esc in the bar" starts in the edit, the other ways start in the list. The two Esc rows
    // press the same key and differ in nothing but this focus.
    QWidget *focused =
        by == "Esc in the bar" ? static_cast<QWidget *>(kit::FindEditOf(form)) : kit::ListOf(form);
    focused->setFocus();
    // Without the focus in place, Esc or Ctrl+F would test some other widget's handling of the
    // key, so the helper reports failure and presses nothing.
    if (!QTest::qWaitFor([&] { return focused->hasFocus(); }))
        return false;
    if (by == "close button")
        QTest::mouseClick(kit::Find<QToolButton>(form, "FindClose"), Qt::LeftButton);
    else if (by == "Ctrl+F")
        QTest::keyClick(focused, Qt::Key_F, Qt::ControlModifier);
    else if (by == "N8")
        kit::Trigger(form, "N8");
    else
        QTest::keyClick(focused, Qt::Key_Escape);
    return true;
}
} // namespace

class TestHealthCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        fonts::InstallSubstitutions();
        // Read before any test changes it, so that cleanup() can put back the program's own limit
        // instead of a number repeated here.
        workerFrom_ = THealthCheck::WorkerFrom();
    }
    // An earlier row's copied text could otherwise make a copy that did nothing look as if it had
    // worked.
    void init() { QGuiApplication::clipboard()->clear(); }
    // Runs after a failed row too. A row that stops half way with its worker held would otherwise
    // leave the hold, and the limit of 1, to the tests after it.
    void cleanup()
    {
        THealthCheck::SetWorkerFrom(workerFrom_);
        // A count of -1 means no hold: workers run through. The tests use the same call to let a
        // held worker go on.
        THealthCheck::HoldWorkersAfter(-1);
    }

    void showsOnlyTheFindings_data();
    void showsOnlyTheFindings();
    void saysWhyEachIsListed();
    void namesAFewOfManySharers();
    void startsOverEveryEntryFromAFind();
    void typingNarrowsWithinTheFindings();
    void commandsActOnTheRightEntries_data();
    void commandsActOnTheRightEntries();
    void copiesFromTheShownRow_data();
    void copiesFromTheShownRow();
    void leaving_data();
    void leaving();
    void lockEndsTheCheckOfASealedNotebook();
    void lockInTheCheckKeepsTheRenameAndTheSelection_data();
    void lockInTheCheckKeepsTheRenameAndTheSelection();
    void readOnlyListIsCheckedAndLeftAlone();
    void undoInsideTheCheck_data();
    void undoInsideTheCheck();

    void progressText_data();
    void progressText();
    void workerFindsTheSame_data() { showsOnlyTheFindings_data(); }
    void workerFindsTheSame();
    void changeWhileTheWorkerRuns_data();
    void changeWhileTheWorkerRuns();
    void leavingCancelsTheWorker_data();
    void leavingCancelsTheWorker();
    void lockCancelsTheWorker_data();
    void lockCancelsTheWorker();
    void closingTheWindowEndsTheWorker();
    void outsideChangeInTheCheckShowsItsFindings();

private:
    // The limit that decides whether the passwords are estimated at once or on the worker, as it
    // was before the first test.
    int workerFrom_ = 0;
};

// The passwords of a notebook of entries named site0, site1 …, the entries
// shown and the counts.
void TestHealthCheck::showsOnlyTheFindings_data()
{
    QTest::addColumn<QList<QByteArray>>("passwords");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");

    // A check without findings still opens: no rows and three zeros, not a message box.
    QTest::newRow("every password sound")
        << QList<QByteArray>{Strong1, Strong2} << QStringList{} << "重复 0 · 弱 0 · 空 0";
    // Although both entries hold the same bytes, the reused count stays 0: empty passwords are
    // left out of the comparison.
    QTest::newRow("two empty passwords are empty, not reused")
        << QList<QByteArray>{"", Strong1, ""} << QStringList{"site0", "site2"}
        << "重复 0 · 弱 0 · 空 2";
    // Three entries give 3 reused and 3 weak. A row is listed once, however many findings it has.
    QTest::newRow("a weak password used thrice counts under both")
        << QList<QByteArray>{"qwerty", Strong1, "qwerty", "qwerty"}
        << QStringList{"site0", "site2", "site3"} << "重复 3 · 弱 3 · 空 0";
    // The three differ in case or by one trailing space, so no two are equal and none is listed.
    // They are also expected to be strong enough each on its own.
    QTest::newRow("reused means the same bytes: case tells apart")
        << QList<QByteArray>{Shared, Shared.toLower(), Shared + " "} << QStringList{}
        << "重复 0 · 弱 0 · 空 0";
    // The vault holds these as GBK bytes. The row expects the text to be judged strong as Chinese
    // and its two copies to be found equal.
    QTest::newRow("a strong Chinese password shared")
        << QList<QByteArray>{Gbk("雪山飞狐倚天屠龙记"), Strong1, Gbk("雪山飞狐倚天屠龙记")}
        << QStringList{"site0", "site2"} << "重复 2 · 弱 0 · 空 0";
    // All three are different, so they are listed for weakness alone and the reused count stays 0.
    QTest::newRow("a word, a date and a keyboard walk are weak")
        << QList<QByteArray>{"dragon", "19880808", Strong1, "qazwsx"}
        << QStringList{"site0", "site1", "site3"} << "重复 0 · 弱 3 · 空 0";
}

void TestHealthCheck::showsOnlyTheFindings()
{
    QFETCH(QList<QByteArray>, passwords);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    QByteArray vault;
    for (qsizetype k = 0; k < passwords.size(); ++k)
        vault += fixture::Entry("site" + QByteArray::number(k), "", "", passwords[k], "");
    Session s;
    // The vault has to be on disk before the program starts, as the form takes its entries from
    // there.
    s.data.writeVault(vault);
    TMainForm *form = s.start();

    kit::Trigger(form, "HealthCheckAction");

    QVERIFY2(barOf(form)->isVisible(), "the find bar opens");
    QCOMPARE(captionOf(form), QStringLiteral("密码体检："));
    QCOMPARE(kit::ShownWebsites(form), shown);
    QCOMPARE(kit::FindCountText(form), count);
    // The focus may arrive after the command returns, so it is waited for; the rows and counts
    // above are expected at once.
    QTRY_VERIFY2(kit::FindEditOf(form)->hasFocus(), "typing goes to the bar");
    // Looking for weak passwords must not write: the file is compared byte for byte with what was
    // put there.
    QCOMPARE(s.data.readVault(), vault);
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

// Every row listed says why, where the user looks: in its tooltip, and in
// the bar's line for the selected row.
void TestHealthCheck::saysWhyEachIsListed()
{
    // The expected text is built with the program's own estimator, so a better estimate does not
    // break the test. What is tested is that the row carries the estimate of its own password.
    const auto weak = [](const char *password) {
        return QStringLiteral("弱：") +
               passwordstrength::DescribeGuesses(
                   passwordstrength::Assess(QString::fromLatin1(password)).log10Guesses);
    };
    const QString wordPassword = weak("password");
    // Since the text above comes from the code under test, its form is checked on its own: it has
    // to start with "弱：约 " and write the number without a power sign.
    QVERIFY2(wordPassword.startsWith(QStringLiteral("弱：约 ")) &&
                 !wordPassword.contains(QLatin1Char('^')),
             qPrintable(wordPassword));
    const QMap<QString, QString> why{
        {"支付宝", weak("123456")},
        {"GitHub", "重复：与 知乎 相同"},
        {"知乎", "重复：与 GitHub 相同"},
        {"QQ邮箱", "空：没有密码"},
        {"微博", "空：没有密码"},
        {"Steam", wordPassword + "；重复：与 京东 相同"},
        {"京东", wordPassword + "；重复：与 Steam 相同"},
    };
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), Findings);
    auto *detail = kit::Find<QLabel>(form, "FindDetail");
    QVERIFY2(!detail->isVisible(), "no line while no row is selected");

    QTreeView *list = kit::ListOf(form);
    for (int row = 0; row < Findings.size(); ++row) {
        const QString website = Findings[row];
        // Column 2 here, column 0 in the test of many sharers: the reason belongs to the row, not
        // only to its website cell.
        const QModelIndex cell = list->model()->index(row, 2);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), why[website]);
        // As the mouse rests on the row.
        QHelpEvent rest(QEvent::ToolTip, list->visualRect(cell).center(),
                        list->viewport()->mapToGlobal(list->visualRect(cell).center()));
        // Sent straight to the viewport, where a real mouse would cause it. The event carries the
        // position twice, in viewport coordinates to find the cell and in screen coordinates to
        // place the tooltip.
        QCoreApplication::sendEvent(list->viewport(), &rest);
        QTRY_COMPARE(QToolTip::text(), why[website]);
        QToolTip::hideText();

        QVERIFY(selectShown(form, website));
        QVERIFY2(detail->isVisible(), qPrintable(website));
        // The bar's line is the website, a colon and the same reason as the tooltip, so the two
        // places cannot come to say different things.
        QCOMPARE(detail->text(), website + QStringLiteral("：") + why[website]);
    }

    // Mended, 京东 leaves; Steam's password is no longer shared.
    QVERIFY(selectShown(form, "Steam"));
    // The row number is taken again from the rows shown, because SelectRows() wants a row of the
    // check and not the entry number 7.
    const int jd = int(kit::ShownWebsites(form).indexOf(QStringLiteral("京东")));
    kit::SelectRows(form, {jd});
    kit::Trigger(form, "N6");
    savePassword(Mended);
    QTRY_VERIFY(!kit::ShownWebsites(form).contains(QStringLiteral("京东")));
    QVERIFY(selectShown(form, "Steam"));
    // The line had "；重复：与 京东 相同" at its end. With no other entry holding the password only the
    // weak part is left, so the reasons of the other sharers are renewed by an edit too.
    QCOMPARE(detail->text(), QStringLiteral("Steam：") + wordPassword);

    // Out of the check, rows have no reasons and the line goes.
    kit::Find<QToolButton>(form, "FindClose")->click();
    QVERIFY2(!detail->isVisible(), "the line goes with the check");
    // An invalid QVariant, not an empty string: outside the check the model gives no tooltip at
    // all.
    QCOMPARE(list->model()->index(0, 0).data(Qt::ToolTipRole), QVariant());
}

// Of many entries sharing a password, the first few are named.
void TestHealthCheck::namesAFewOfManySharers()
{
    QByteArray vault;
    for (int k = 0; k < 6; ++k)
        vault += fixture::Entry("site" + QByteArray::number(k), "", "", Shared, "");
    // A sharer without a website. It is the last of the seven, so in the first row it is counted
    // but not named.
    vault += fixture::Entry("", "", "", Shared, "");
    vault += fixture::Entry("siteA", "", "", Strong2, "");
    vault += fixture::Entry("", "", "", Strong2, "");
    Session s;
    s.data.writeVault(vault);
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    QTreeView *list = kit::ListOf(form);
    // Seven entries share the password, so the first row has six others: three are named and the 6
    // counts all of them, the nameless one included, but not the row itself.
    QCOMPARE(list->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("重复：与 site1、site2、site3 等 6 条 相同"));
    // The names are the first three in notebook order apart from the row's own entry, hence site0
    // here where the first row began with site1.
    QCOMPARE(list->model()->index(6, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("重复：与 site0、site1、site2 等 6 条 相同"));
    // With a single other sharer there is no total. That one has no website, so a fixed text
    // stands in its place.
    QCOMPARE(list->model()->index(7, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("重复：与 （无网站名） 相同"));
}

void TestHealthCheck::startsOverEveryEntryFromAFind()
{
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    QTest::keyClick(kit::ListOf(form), Qt::Key_F, Qt::ControlModifier);
    kit::Type(kit::FindEditOf(form), "zh");
    // 招商银行 has no "zh" in any of its fields as written; it matches by the pinyin of its first
    // character, zhao. It is sound, so its going afterwards shows that the rows come from the
    // check.
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"支付宝", "招商银行", "知乎"}));

    kit::Trigger(form, "HealthCheckAction");

    // Text left from the find would go on narrowing the rows and hide findings such as GitHub.
    QCOMPARE(kit::FindEditOf(form)->text(), QString());
    QCOMPARE(kit::ShownWebsites(form), Findings);
    QCOMPARE(kit::FindCountText(form), FindingsCount);
}

// What is typed narrows the rows; the counts stay the notebook's.
void TestHealthCheck::typingNarrowsWithinTheFindings()
{
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");

    kit::Type(kit::FindEditOf(form), "zh");
    // 招商银行 matches "zh" as well but is sound, so the typed text only narrows the findings and
    // never adds to them.
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"支付宝", "知乎"}));
    QCOMPARE(kit::FindCountText(form), FindingsCount);

    // Two letters were typed, so two presses empty the field, and empty text narrows nothing.
    QTest::keyClick(kit::FindEditOf(form), Qt::Key_Backspace);
    QTest::keyClick(kit::FindEditOf(form), Qt::Key_Backspace);
    QCOMPARE(kit::ShownWebsites(form), Findings);
}

// A command on the row of the check that shows `selected` (none when
// empty), the vault after it, the rows then shown, the counts and the
// selection.
void TestHealthCheck::commandsActOnTheRightEntries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QStringList>("selectedAfter");

    // Weak falls from 3 to 2. The edited entry was in row 0 and GitHub has moved up into that row,
    // so GitHub is selected.
    QTest::newRow("weak password made strong: it leaves, the next row is selected")
        << "edit " + QString::fromLatin1(Mended) << "支付宝" << checkNotebook(0, Mended)
        << QStringList{"GitHub", "知乎", "QQ邮箱", "微博", "Steam", "京东"}
        << "重复 4 · 弱 2 · 空 2" << QStringList{"GitHub"};
    // Both rows 1 and 2 go, GitHub with the edited 知乎, and reused falls from 4 to 2. The selection
    // stays at row number 2, which is now 微博; QQ邮箱, which followed 知乎, has moved up to row 1.
    QTest::newRow("reused password changed: it and its twin leave")
        << "edit " + QString::fromLatin1(Mended) << "知乎" << checkNotebook(3, Mended)
        << QStringList{"支付宝", "QQ邮箱", "微博", "Steam", "京东"} << "重复 2 · 弱 3 · 空 2"
        << QStringList{"微博"};
    // Empty falls from 2 to 1 and weak rises from 3 to 4. No other entry has abc123, so reused
    // stays 4.
    QTest::newRow("empty password filled with a weak one: it stays, weak now")
        << "edit abc123"
        << "QQ邮箱" << checkNotebook(4, "abc123") << Findings << "重复 4 · 弱 4 · 空 1"
        << QStringList{"QQ邮箱"};
    // 京东 holds "password" already, so saving it again has to give the same vault, rows and counts.
    QTest::newRow("weak twin given the other's password: still both")
        << "edit password"
        << "京东" << checkNotebook() << Findings << FindingsCount << QStringList{"京东"};
    // Reused falls by two for one entry deleted, as 知乎 has lost its only partner. Unlike an edit,
    // a delete is expected to leave nothing selected.
    QTest::newRow("reused one deleted: its twin is no longer reused")
        << "delete"
        << "GitHub" << without(2) << QStringList{"支付宝", "QQ邮箱", "微博", "Steam", "京东"}
        << "重复 2 · 弱 3 · 空 2" << QStringList{};
    // Reused falls from 4 to 2 and weak from 3 to 2. 京东 loses one of its two findings and stays
    // for the other.
    QTest::newRow("one of two weak twins deleted: the other stays weak")
        << "delete"
        << "Steam" << without(6)
        << QStringList{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博", "京东"}
        << "重复 2 · 弱 2 · 空 2" << QStringList{};
    // Only the website changes, so the counts stay and the selection is found under the new name.
    // Every other byte of the record has to be as before.
    QTest::newRow("renamed in place: it stays")
        << "rename"
        << "知乎"
        << notebookWith(3, fixture::Entry(Gbk("知乎专栏"), "zhihu.com", "reader", Shared, ""))
        << QStringList{"支付宝", "GitHub", "知乎专栏", "QQ邮箱", "微博", "Steam", "京东"}
        << FindingsCount << QStringList{"知乎专栏"};
    // 淘宝 held Strong2 alone and was not shown. The new entry is put at the end of the vault, both
    // become reused, and the count goes from 4 to 6.
    QTest::newRow("added with a sound password's bytes: both show")
        << "add " + QString::fromLatin1(Strong2) << ""
        << checkNotebook() + fixture::Entry(Gbk("新站"), "", "", Strong2, "")
        << QStringList{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博",
                       "Steam",  "京东",   "淘宝", "新站"}
        << "重复 6 · 弱 3 · 空 2" << QStringList{};
    // The entry is in the vault but not among the rows. The comparison of all rows with the vault
    // is what shows that it was added.
    QTest::newRow("added with a sound password of its own: not shown")
        << "add " + QString::fromLatin1(Mended) << ""
        << checkNotebook() + fixture::Entry(Gbk("新站"), "", "", Mended, "") << Findings
        << FindingsCount << QStringList{};
}

void TestHealthCheck::commandsActOnTheRightEntries()
{
    QFETCH(QString, command);
    QFETCH(QString, selected);
    QFETCH(QByteArray, vault);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    QFETCH(QStringList, selectedAfter);
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), Findings);
    // The add rows leave `selected` empty, since adding needs no row.
    if (!selected.isEmpty())
        QVERIFY2(selectShown(form, selected), qPrintable(selected));

    run(form, command, selected);
    // Stops here if a check inside run() failed; the comparisons below would only add failures
    // that follow from the first.
    if (QTest::currentTestFailed())
        return;

    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
    QCOMPARE(s.data.readVault(), vault);
    // Compares the rows in the list, hidden ones included, with the entries read from the expected
    // bytes, so memory and file cannot drift apart unseen.
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(vault));
    QCOMPARE(kit::ShownWebsites(form), shown);
    QCOMPARE(kit::FindCountText(form), count);
    QCOMPARE(selectedWebsites(form), selectedAfter);
    QCOMPARE(captionOf(form), QStringLiteral("密码体检："));
}

void TestHealthCheck::copiesFromTheShownRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("copied");
    QTest::newRow("user name") << int(Qt::Key_B) << "知乎"
                               << "reader";
    // Steam is row 5 of the check, while entry 5 is 微博 with an empty password. A copy by the wrong
    // number would put an empty text on the clipboard.
    QTest::newRow("password") << int(Qt::Key_C) << "Steam"
                              << "password";
    QTest::newRow("empty password") << int(Qt::Key_C) << "微博"
                                    << "";
}

void TestHealthCheck::copiesFromTheShownRow()
{
    QFETCH(int, key);
    QFETCH(QString, selected);
    QFETCH(QString, copied);
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    // Something has to be there first: for the empty password the clipboard must change from
    // "before" to empty, which shows that the copy took place.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QVERIFY(selectShown(form, selected));

    QTest::keyClick(kit::ListOf(form), Qt::Key(key), Qt::ControlModifier);

    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // The copy must not move the selection to another entry.
    QCOMPARE(kit::RowTexts(form, form->FirstSelectedRow())[0], selected);
}

void TestHealthCheck::leaving_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("Esc in the bar") << "Esc in the bar";
    QTest::newRow("Esc in the list") << "Esc in the list";
    QTest::newRow("close button") << "close button";
    QTest::newRow("Ctrl+F") << "Ctrl+F";
    QTest::newRow("查找 in the context menu") << "N8";
}

void TestHealthCheck::leaving()
{
    QFETCH(QString, by);
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    // The text gives leaving something to clear. Left in the field, it would narrow the list after
    // the check had ended.
    kit::Type(kit::FindEditOf(form), "zh");
    QVERIFY(selectShown(form, "知乎"));
    // Makes the 0 expected after leaving mean that the passwords were let go, not that there were
    // none.
    QVERIFY2(passwordsKnown(form) > 0, "the check knows the passwords");
    QVERIFY(leaveBy(form, by));

    // Ctrl+F and the menu command turn the check into a plain find with the bar still open; the
    // other three ways close the bar.
    const bool finding = by == "Ctrl+F" || by == "N8";
    QCOMPARE(barOf(form)->isVisible(), finding);
    QCOMPARE(kit::FindEditOf(form)->text(), QString());
    QCOMPARE(captionOf(form), QStringLiteral("查找："));
    QCOMPARE(kit::ShownWebsites(form).size(), 9);
    QCOMPARE(passwordsKnown(form), 0);
    // 知乎 was the second row while narrowed. With all nine entries back it is row 3, its place in
    // the notebook, and still the selected one.
    QCOMPARE(form->FirstSelectedRow(), 3);
    if (finding) {
        // The find has a count of its own, rows shown out of all rows, in place of the three
        // findings.
        QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 9 / 9 条"));
        // The find is a find again: passwords are not looked at.
        kit::Type(kit::FindEditOf(form), "steam");
        QCOMPARE(kit::ShownWebsites(form), QStringList{"Steam"});
        QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 1 / 9 条"));
    }
    QCOMPARE(s.data.readVault(), checkNotebook());
}

namespace
{
const QByteArray SealPassword = "secret1";

bool loginWith(const QByteArray &password)
{
    if (!LoginForm)
        return false;
    kit::TypePassword(QString::fromLatin1(password));
    return QTest::qWaitFor([] { return WindowGate && !WindowGate->IsChecking(); });
}
} // namespace

// At a lock the check ends: the bar closes and it holds nothing of the
// passwords, not even their hashes; after the login every entry shows, and
// the check runs again when asked.
void TestHealthCheck::lockEndsTheCheckOfASealedNotebook()
{
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord config;
    settings::MarkSealed(config);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
    const QString sealedPath = data.dataDir() + QLatin1String(sealed::FileName);
    sealed::Seal(sealedPath, sealed::NewKey(SealPassword, {1, 8192}), checkNotebook());
    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(SealPassword));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TMainForm *form = MainForm;
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), Findings);
    QCOMPARE(kit::FindCountText(form), FindingsCount);

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !form->isVisible());
    QVERIFY2(form->Entries()->IsWiped(), "the entries are wiped");
    QCOMPARE(passwordsKnown(form), 0);
    QVERIFY2(!barOf(form)->isVisible(), "the check ends with the lock");

    QVERIFY(loginWith(SealPassword));
    QTRY_VERIFY(form->isVisible());
    QVERIFY2(!barOf(form)->isVisible(), "the check is not taken up again");
    QCOMPARE(kit::ShownWebsites(form).size(), 9);
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), Findings);
    QCOMPARE(kit::FindCountText(form), FindingsCount);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QVERIFY(kit::EndProgram());
}

// A lock in the check, text typed in its bar, a caption being renamed: the
// check ends, and after the login the rename is still under way and the
// same entry selected, in either form. The sealed form's entries are wiped
// only once the check has let go of them.
void TestHealthCheck::lockInTheCheckKeepsTheRenameAndTheSelection_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy") << false;
    QTest::newRow("sealed") << true;
}

void TestHealthCheck::lockInTheCheckKeepsTheRenameAndTheSelection()
{
    QFETCH(bool, sealedForm);
    TempDataDir data;
    MessageRecorder boxes;
    if (sealedForm) {
        TConfigRecord config;
        settings::MarkSealed(config);
        data.writeConfig(
            QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
        sealed::Seal(data.dataDir() + QLatin1String(sealed::FileName),
                     sealed::NewKey(SealPassword, {1, 8192}), checkNotebook());
    } else {
        data.writeConfig(fixture::Config(0, SealPassword));
        data.writeVault(checkNotebook());
    }
    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(SealPassword));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TMainForm *form = MainForm;
    kit::Trigger(form, "HealthCheckAction");
    kit::Type(kit::FindEditOf(form), "zh");
    QVERIFY(selectShown(form, "知乎"));
    QTest::keyClick(kit::ListOf(form), Qt::Key_F2);
    QVERIFY2(captionEditor(form), "F2 opens the caption for editing");

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !form->isVisible());
    QCOMPARE(form->Entries()->IsWiped(), sealedForm);
    QVERIFY(loginWith(SealPassword));
    QTRY_VERIFY(form->isVisible());
    QVERIFY2(!barOf(form)->isVisible(), "the check ends with the lock");
    QVERIFY2(captionEditor(form), "the rename under way was dropped");
    QCOMPARE(captionEditor(form)->text(), QStringLiteral("知乎"));
    QCOMPARE(selectedWebsites(form), QStringList{"知乎"});
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QVERIFY(kit::EndProgram());
}

// A list the vault could not be read into whole is read-only: the check
// shows its findings among the entries read, and a command on its rows is
// refused as on any row.
void TestHealthCheck::readOnlyListIsCheckedAndLeftAlone()
{
    TempDataDir data;
    MessageRecorder boxes;
    // One block of entries and one more, which the failing read leaves out.
    QByteArray vault;
    // Runs up to and including BlockRecords, so there is one entry more than a block holds.
    for (qint64 k = 0; k <= vault::BlockRecords; ++k) {
        // The first entry is weak and the next two share a password. The last has "abc", which
        // would add a fourth row if it were read. The others get their number appended to Strong1,
        // so they are strong and all different.
        const QByteArray password = k == 0                     ? QByteArray("123456")
                                    : k == 1 || k == 2         ? Shared
                                    : k == vault::BlockRecords ? QByteArray("abc")
                                                               : Strong1 + QByteArray::number(k);
        vault += fixture::Entry("site" + QByteArray::number(k), "", "", password, "");
    }
    data.writeVault(vault);
    data.writeConfig(fixture::Config(0, "580417"));
    int lastRead = 0;
    {
        FaultInjector counter;
        QVERIFY(kit::StartProgram() && kit::EndProgram());
        // A clean run shows which file operation is the last read. lastIndexOf() counts from 0 and
        // failNth() from 1, hence the one added.
        lastRead = int(counter.ops().lastIndexOf(fs::FileOp::Read)) + 1;
    }
    FaultInjector faults;
    faults.failNth(lastRead, EIO);
    QVERIFY(kit::StartProgram());
    // Asked before the login: the entries have been read by then, and the main window exists
    // though it is not shown yet.
    QVERIFY2(MainForm->Entries()->ReadOnly(), "the list is read-only");
    kit::TypePassword(QStringLiteral("580417"));
    QTRY_VERIFY(MainForm && MainForm->isVisible() && !LoginForm);
    TMainForm *form = MainForm;
    // Drops what was shown during the start, so that the comparisons below see only messages from
    // the check and the delete.
    boxes.clear();

    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"site0", "site1", "site2"}));
    // Weak is 1 and not 2, so the entry that could not be read is not counted.
    QCOMPARE(kit::FindCountText(form), QStringLiteral("重复 2 · 弱 1 · 空 0"));
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));

    QVERIFY(selectShown(form, "site1"));
    kit::Trigger(form, "N2");
    // Exactly one message, the refusal. The rows and the file stay as they were.
    QCOMPARE(boxes.texts(), QStringList{TLockboxList::ReadOnlyText});
    QCOMPARE(kit::ShownWebsites(form), (QStringList{"site0", "site1", "site2"}));
    QCOMPARE(data.readVault(), vault);
    QVERIFY(kit::EndProgram());
}

// A weak entry deleted in the check and the delete undone with Ctrl+Z: it
// comes back among the rows at its place, selected, with the counts as they
// were; in the middle of the worker's run too.
void TestHealthCheck::undoInsideTheCheck_data()
{
    QTest::addColumn<bool>("midRun");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QStringList>("shownMeanwhile");
    // With the program's own limit, nine entries are estimated at once, so the counts are final
    // before the delete.
    QTest::newRow("weak, once the counts are final")
        << false << "支付宝" << QStringList{"GitHub", "知乎", "QQ邮箱", "微博", "Steam", "京东"};
    // Its twin leaves meanwhile: no longer reused, and not yet known weak.
    QTest::newRow("weak and reused, while the worker runs")
        << true << "Steam" << QStringList{"GitHub", "知乎", "QQ邮箱", "微博"};
}

void TestHealthCheck::undoInsideTheCheck()
{
    QFETCH(bool, midRun);
    QFETCH(QString, deleted);
    QFETCH(QStringList, shownMeanwhile);
    // Set before the check is opened. A limit of 1 sends even this small notebook to the worker,
    // and a hold after 0 stops it before its first password.
    if (midRun) {
        THealthCheck::SetWorkerFrom(1);
        THealthCheck::HoldWorkersAfter(0);
    }
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(estimating(form), midRun);
    // In the middle of the run this is not the full list: 支付宝 is only weak and not known as such
    // yet, so it is missing until the worker has gone on.
    const QStringList before = kit::ShownWebsites(form);
    QVERIFY(selectShown(form, deleted));

    kit::Trigger(form, "N2");
    QCOMPARE(kit::ShownWebsites(form), shownMeanwhile);
    // The delete has to reach the file; otherwise the comparison after the undo would pass without
    // anything having been undone.
    QVERIFY(s.data.readVault() != checkNotebook());
    QTest::keyClick(kit::ListOf(form), Qt::Key_Z, Qt::ControlModifier);

    QCOMPARE(s.data.readVault(), checkNotebook());
    QCOMPARE(kit::ShownWebsites(form), before);
    QCOMPARE(selectedWebsites(form), QStringList{deleted});
    // While the worker is held the bar still says 0 of 5: neither the delete nor the undo started
    // the estimates over or made them look finished.
    QCOMPARE(kit::FindCountText(form), midRun ? NotebookProgress : FindingsCount);
    // Lets the worker finish in the middle row. In the other one nothing is held and the
    // comparisons below hold at once.
    THealthCheck::HoldWorkersAfter(-1);
    QTRY_COMPARE(kit::FindCountText(form), FindingsCount);
    QCOMPARE(kit::ShownWebsites(form), Findings);
    QCOMPARE(selectedWebsites(form), QStringList{deleted});
    QCOMPARE(captionOf(form), QStringLiteral("密码体检："));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

void TestHealthCheck::progressText_data()
{
    QTest::addColumn<int>("estimated");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("none yet") << 0 << 5 << "正在检查… 0 / 5";
    // A comma goes before each group of three digits, in both numbers.
    QTest::newRow("thousands grouped") << 12345 << 99889 << "正在检查… 12,345 / 99,889";
    QTest::newRow("a million") << 1000000 << 1234567 << "正在检查… 1,000,000 / 1,234,567";
}

void TestHealthCheck::progressText()
{
    QFETCH(int, estimated);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(THealthCheck::ProgressText(estimated, total), text);
}

// The passwords estimated on the worker: the reused and empty entries show
// at once, the bar says how far it is, and once it has done the rows and
// counts are those found at once on the window's thread.
void TestHealthCheck::workerFindsTheSame()
{
    QFETCH(QList<QByteArray>, passwords);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    QByteArray vault;
    QSet<QByteArray> distinct;
    for (qsizetype k = 0; k < passwords.size(); ++k) {
        vault += fixture::Entry("site" + QByteArray::number(k), "", "", passwords[k], "");
        // Each password goes to the worker once and empty ones not at all. For the row with
        // "qwerty" three times and Strong1 the total is therefore 2, not 4.
        if (!passwords[k].isEmpty())
            distinct.insert(passwords[k]);
    }
    THealthCheck::SetWorkerFrom(1);
    THealthCheck::HoldWorkersAfter(0);
    Session s;
    s.data.writeVault(vault);
    TMainForm *form = s.start();

    kit::Trigger(form, "HealthCheckAction");

    QVERIFY2(estimating(form), "the worker runs");
    QCOMPARE(captionOf(form), QStringLiteral("密码体检："));
    QCOMPARE(kit::FindCountText(form), THealthCheck::ProgressText(0, int(distinct.size())));
    // Entries that are only weak are still missing here, so the rows can be fewer than expected at
    // the end, but none may be shown that does not belong.
    for (const QString &site : kit::ShownWebsites(form))
        QVERIFY2(shown.contains(site), qPrintable(site));
    THealthCheck::HoldWorkersAfter(-1);
    QTRY_VERIFY(!estimating(form));
    QCOMPARE(kit::ShownWebsites(form), shown);
    QCOMPARE(kit::FindCountText(form), count);
    QCOMPARE(s.data.readVault(), vault);
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

// A command on a row shown while the worker is held before its first
// password: the estimates it brings in afterwards land on the entries that
// hold each password then.
void TestHealthCheck::changeWhileTheWorkerRuns_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");

    // 京东 is left as the only one with "password". It is no longer reused, so only the estimate
    // that comes in later can bring it back.
    QTest::newRow("weak twin made strong: the other stays weak")
        << "edit " + QString::fromLatin1(Mended) << "Steam" << checkNotebook(6, Mended)
        << QStringList{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博", "京东"}
        << "重复 2 · 弱 2 · 空 2";
    // Weak are 支付宝, Steam and 京东. abc123 was not among the passwords the worker was given at the
    // start and still has to be judged.
    QTest::newRow("weak twin given another weak password: both weak, neither reused")
        << "edit abc123"
        << "京东" << checkNotebook(7, "abc123") << Findings << "重复 2 · 弱 3 · 空 2";
    QTest::newRow("weak twin deleted: the other stays weak")
        << "delete"
        << "Steam" << without(6)
        << QStringList{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博", "京东"}
        << "重复 2 · 弱 2 · 空 2";
    // Steam and 京东 move from entries 6 and 7 to 5 and 6. An estimate tied to an entry number taken
    // at the start would land on the wrong one.
    QTest::newRow("an entry before the weak ones deleted: they move up and stay weak")
        << "delete"
        << "GitHub" << without(2) << QStringList{"支付宝", "QQ邮箱", "微博", "Steam", "京东"}
        << "重复 2 · 弱 3 · 空 2";
    // The password is among those the worker was given but not estimated yet. One estimate has to
    // reach two entries, 支付宝 and the new one.
    QTest::newRow("added with a password not yet estimated: weak and reused")
        << "add 123456"
        << "" << checkNotebook() + fixture::Entry(Gbk("新站"), "", "", "123456", "")
        << QStringList{"支付宝", "GitHub", "知乎", "QQ邮箱", "微博", "Steam", "京东", "新站"}
        << "重复 6 · 弱 4 · 空 2";
}

void TestHealthCheck::changeWhileTheWorkerRuns()
{
    QFETCH(QString, command);
    QFETCH(QString, selected);
    QFETCH(QByteArray, vault);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);
    THealthCheck::SetWorkerFrom(1);
    THealthCheck::HoldWorkersAfter(0);
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    // 支付宝 is missing, being only weak. Steam and 京东 are here already because reuse shows without
    // an estimate.
    QCOMPARE(kit::ShownWebsites(form),
             (QStringList{"GitHub", "知乎", "QQ邮箱", "微博", "Steam", "京东"}));
    if (!selected.isEmpty())
        QVERIFY2(selectShown(form, selected), qPrintable(selected));

    run(form, command, selected);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(estimating(form), "the worker is still held");
    // The total stays 5 even where an edit brought in a sixth password, such as Mended: the line
    // goes by what the worker was given when it started.
    QCOMPARE(kit::FindCountText(form), NotebookProgress);
    THealthCheck::HoldWorkersAfter(-1);

    // The final counts take the place of the progress text once the estimates are in, so waiting
    // for them also waits for the worker.
    QTRY_COMPARE(kit::FindCountText(form), count);
    QCOMPARE(kit::ShownWebsites(form), shown);
    QCOMPARE(s.data.readVault(), vault);
    QCOMPARE(kit::AllRows(form), kit::EntriesOf(vault));
    QCOMPARE(captionOf(form), QStringLiteral("密码体检："));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

void TestHealthCheck::leavingCancelsTheWorker_data()
{
    // The same five ways out as for a finished check.
    leaving_data();
}

// Leaving while the worker is held stops it there: it is waited for, its
// estimates never come in, and nothing reopens the check.
void TestHealthCheck::leavingCancelsTheWorker()
{
    QFETCH(QString, by);
    THealthCheck::SetWorkerFrom(1);
    // Held half way, so there are estimates already made as well as some outstanding when the
    // check is left.
    THealthCheck::HoldWorkersAfter(2);
    Session s;
    s.data.writeVault(checkNotebook());
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    // Waits until the worker has reached its hold; leaving earlier would test a worker that had
    // hardly begun.
    QTRY_COMPARE(kit::FindCountText(form), THealthCheck::ProgressText(2, 5));
    QVERIFY(leaveBy(form, by));

    // Asked without waiting: the worker must be over by the time leaving returns, even though the
    // hold has not been lifted.
    QVERIFY2(!estimating(form), "the worker was stopped and waited for");
    QCOMPARE(passwordsKnown(form), 0);
    THealthCheck::HoldWorkersAfter(-1);
    // Gives anything the worker may have posted a chance to be delivered. A late result would then
    // show in the checks that follow.
    QCoreApplication::processEvents();
    const bool finding = by == "Ctrl+F" || by == "N8";
    QCOMPARE(barOf(form)->isVisible(), finding);
    QCOMPARE(captionOf(form), QStringLiteral("查找："));
    QCOMPARE(kit::ShownWebsites(form).size(), 9);
    if (finding)
        QCOMPARE(kit::FindCountText(form), QStringLiteral("显示 9 / 9 条"));

    // Opened again, it starts over and finishes.
    kit::Trigger(form, "HealthCheckAction");
    QTRY_COMPARE(kit::FindCountText(form), FindingsCount);
    QCOMPARE(kit::ShownWebsites(form), Findings);
}

void TestHealthCheck::lockCancelsTheWorker_data()
{
    QTest::addColumn<bool>("sealed");
    // The passwords of the first entry and the last, one more on each byte;
    // each row its own: the entries of a notebook in the clear stay in
    // memory after it is closed.
    QTest::addColumn<QByteArray>("estimatedShifted");
    QTest::addColumn<QByteArray>("pendingShifted");
    QTest::newRow("notebook in the clear")
        << false << QByteArray("Lq5$Rx8!uPn3") << QByteArray("Zs6&Wm2#oBh7");
    QTest::newRow("sealed notebook")
        << true << QByteArray("Vqep.7s2N.xR") << QByteArray("Ibs9%Xq1&nMm");
}

// A lock while the worker is held after its first two passwords: it stops,
// and in sealed form nothing of a password is left in memory, not of the
// one it estimated nor of those it had still to do.
void TestHealthCheck::lockCancelsTheWorker()
{
    QFETCH(bool, sealed);
    QFETCH(QByteArray, estimatedShifted);
    QFETCH(QByteArray, pendingShifted);
#ifdef LOCKBOX_SANITIZE
    if (sealed)
        QSKIP("the memory of a sanitized process is too large to scan");
#endif
    // The first entry holds the first password the worker estimates, the
    // last one one it never reaches.
    const QByteArray placeholder(estimatedShifted.size(), 'x');
    QByteArray vault;
    for (int k = 0; k < 9; ++k)
        vault += k == 0 || k == 8 ? entry(k, placeholder) : notebookEntry(k);
    // Written into the records in place: no copy of them is made on the way.
    const auto unshiftInto = [&](int k, const QByteArray &shifted) {
        char *stored = vault.data() + k * 165 + 21 + 51 + 21 + 1;
        for (qsizetype i = 0; i < shifted.size(); ++i)
            stored[i] = char(shifted[i] - 1);
    };
    unshiftInto(0, estimatedShifted);
    unshiftInto(8, pendingShifted);

    TempDataDir data;
    MessageRecorder boxes;
    const QByteArray master = sealed ? SealPassword : QByteArray("580417");
    if (sealed) {
        TConfigRecord config;
        settings::MarkSealed(config);
        data.writeConfig(
            QByteArray(reinterpret_cast<const char *>(&config), qsizetype(sizeof config)));
        sealed::Seal(data.dataDir() + QLatin1String(sealed::FileName),
                     sealed::NewKey(SealPassword, {1, 8192}), vault);
    } else {
        data.writeConfig(fixture::Config(0, master));
        data.writeVault(vault);
    }
    sodium_memzero(vault.data(), std::size_t(vault.size()));
    vault.clear();
    THealthCheck::SetWorkerFrom(1);
    THealthCheck::HoldWorkersAfter(2);
    QVERIFY(kit::StartProgram());
    QVERIFY(loginWith(master));
    QTRY_VERIFY(MainForm && MainForm->isVisible());
    TMainForm *form = MainForm;
    kit::Trigger(form, "HealthCheckAction");
    QTRY_COMPARE(kit::FindCountText(form), THealthCheck::ProgressText(2, 5));

    WindowGate->Lock()->Lock();
    QTRY_VERIFY(LoginForm && !form->isVisible());
    QVERIFY2(!estimating(form), "the worker was stopped and waited for");
    QCOMPARE(passwordsKnown(form), 0);
    if (sealed) {
        QVERIFY2(!kit::InMemory(estimatedShifted), "the estimated password is left in memory");
        QVERIFY2(!kit::InMemory(pendingShifted), "a password still to estimate is left in memory");
    }
    THealthCheck::HoldWorkersAfter(-1);
    QCoreApplication::processEvents();
    QVERIFY2(!barOf(form)->isVisible(), "the check ends with the lock");

    QVERIFY(loginWith(master));
    QTRY_VERIFY(form->isVisible());
    QVERIFY2(!barOf(form)->isVisible(), "the check is not taken up again");
    QCOMPARE(kit::ShownWebsites(form).size(), 9);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('|')));
    QVERIFY(kit::EndProgram());
}

// Closing the main window while the worker is held ends it: the window goes,
// the worker with it.
void TestHealthCheck::closingTheWindowEndsTheWorker()
{
    THealthCheck::SetWorkerFrom(1);
    // One password done and four to go: the window is closed on a worker that has begun and cannot
    // finish by itself.
    THealthCheck::HoldWorkersAfter(1);
    Session s;
    s.data.writeVault(checkNotebook());
    // A QPointer becomes null when its object is deleted, so the test can see the form go without
    // touching freed memory.
    QPointer<TMainForm> form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    // Without this wait the window could close before the worker had reached its hold.
    QTRY_COMPARE(kit::FindCountText(form), THealthCheck::ProgressText(1, 5));
    QPointer<THealthCheck> check = checkOf(form);

    form->close();

    // The window may be deleted only after close() has returned, from the event loop, so its going
    // is waited for.
    QTRY_VERIFY(!form);
    QVERIFY2(!check, "the check went with the window");
    QCOMPARE(s.data.readVault(), checkNotebook());
}

// Another computer's copy put in place while the check shows: an entry
// went, one changed, one came, and the check counts what the file holds
// now, the entries that stayed keeping what it knew of them.
void TestHealthCheck::outsideChangeInTheCheckShowsItsFindings()
{
    const auto notebook = [](const QList<QByteArray> &passwords, const QList<int> &sites) {
        QByteArray vault;
        for (qsizetype k = 0; k < passwords.size(); ++k)
            vault +=
                fixture::Entry("site" + QByteArray::number(sites[k]), "", "", passwords[k], "");
        return vault;
    };
    Session s;
    s.data.writeVault(notebook({Strong1, "qwerty", Strong2}, {0, 1, 2}));
    TMainForm *form = s.start();
    kit::Trigger(form, "HealthCheckAction");
    QCOMPARE(kit::ShownWebsites(form), QStringList{"site1"});

    // Another computer's change, renamed into place as a sync tool does.
    othercomputer::PutVault(s.data, notebook({Strong1, Strong1, "dragon"}, {0, 2, 3}));
    QTRY_COMPARE_WITH_TIMEOUT(kit::ShownWebsites(form), (QStringList{"site0", "site2", "site3"}),
                              2000);
    QCOMPARE(kit::FindCountText(form), QStringLiteral("重复 2 · 弱 1 · 空 0"));
    QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.texts().join('|')));
}

// Makes the application object and runs the slots. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestHealthCheck)
#include "tst_healthcheck.moc"
