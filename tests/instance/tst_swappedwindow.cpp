// The window program's data folder swapped while it runs: renamed away,
// another put at its path, and a second copy holding that one's lock. The
// notebook turns read-only with its notice, and neither folder is written,
// whatever the user does next.
#include "support/ProgramSession.h"

#include "notebook/FolderCheck.h"
#include "platform/OneCopy.h"
#include "store/Sealed.h"
#include "store/Settings.h"
#include "ui/Globals.h"
#include "ui/WindowGate.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace
{
const QByteArray Password = "Zq7-kept";

// Hidden files are included, so comparing two of these maps also shows a file added or removed,
// not just changed bytes. A file that cannot be opened stays in the map under a marker text.
QMap<QString, QByteArray> filesIn(const QString &dir)
{
    QMap<QString, QByteArray> files;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(d.filePath(name));
        files.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}
} // namespace

class TestSwappedWindow : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each data row, also when a check in it failed, so no window is carried into the
    // next row.
    void cleanup() { QVERIFY(kit::EndProgram()); }
    void swappedFolderIsNotWritten_data();
    void swappedFolderIsNotWritten();
};

void TestSwappedWindow::swappedFolderIsNotWritten_data()
{
    QTest::addColumn<bool>("sealedForm");
    QTest::newRow("legacy pair") << false;
    QTest::newRow("sealed") << true;
}

void TestSwappedWindow::swappedFolderIsNotWritten()
{
    QFETCH(bool, sealedForm);
    TempDataDir data;
    MessageRecorder boxes;
    TConfigRecord record;
    record.MasterPassword.Assign(Password);
    if (sealedForm)
        settings::MarkSealed(record);
    data.writeConfig(QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof record)));
    const QByteArray two = fixture::Entry("GitHub", "https://github.com", "octo", "s3cret", "") +
                           fixture::Entry("Gitee", "https://gitee.com", "octo", "pw2", "");
    if (sealedForm)
        sealed::Seal(data.sealedPath(), sealed::NewKey(Password, {1, 8192}), two);
    else
        data.writeVault(two);

    std::unique_ptr<onecopy::DataFolderLock> lock;
    // -1 lets the start go on; a folder held by another copy gives an exit code of 0 or more
    // instead.
    QCOMPARE(TakeDataFolder(lock), -1);
    QVERIFY(kit::StartProgram());
    kit::TypePassword(QString::fromLatin1(Password));
    QTRY_VERIFY(MainForm && MainForm->isVisible() && !WindowGate->IsChecking());
    QCOMPARE(MainForm->Entries()->rowCount(), 2);
    // Only boxes shown after the swap may count below.
    boxes.clear();

    const QString dir = data.dataDir();
    const QString moved = dir + QStringLiteral(".moved");
    // A flock belongs to the opened folder, not to its path: the running copy's lock moves along
    // to the new name, and the folder made next at the old path can be locked by `second`.
    QVERIFY(QDir().rename(dir, moved));
    QVERIFY(QDir().mkpath(dir));
    for (const auto &[name, bytes] : filesIn(moved).asKeyValueRange()) {
        // Closed at the end of each turn, so the bytes are written out before the folder is read
        // for `atPath`.
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    onecopy::DataFolderLock second(dir);
    QVERIFY(second.Take() == onecopy::LockResult::Taken);
    const auto atPath = filesIn(dir);
    const auto locked = filesIn(moved);
    const QString notice = notebook::FolderReplacedText(data.vaultPath());

    // The second round runs on a notebook that has already refused once. The boxes are cleared
    // after each round, so it must bring up the notice again by itself.
    for (int attempt = 0; attempt < 2; ++attempt) {
        kit::Trigger(MainForm, "N1");
        QVERIFY(AddLockboxForm);
        kit::Find<QLineEdit>(AddLockboxForm, "WebsiteEdit")->setText(QStringLiteral("new"));
        kit::Find<QPushButton>(AddLockboxForm, "Button1")->click();
        // The click may already have closed the dialog, which leaves the pointer null.
        if (AddLockboxForm)
            AddLockboxForm->close();
        QVERIFY2(boxes.texts().contains(notice), qPrintable(boxes.texts().join(QLatin1Char('|'))));
        boxes.clear();
    }
    QVERIFY(MainForm->Entries()->ReadOnly());
    // The refused entry must not stay in the list either: the two rows loaded at the start remain.
    QCOMPARE(MainForm->Entries()->rowCount(), 2);
    QCOMPARE(filesIn(dir), atPath);
    QCOMPARE(filesIn(moved), locked);
}

QTEST_MAIN(TestSwappedWindow)
#include "tst_swappedwindow.moc"
