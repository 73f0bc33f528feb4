// The window program's login beside the new file of a seal or an unseal
// made on another computer, which a sync tool brought before that computer's
// config.ini: the file is kept, and the owner is told what lies in the
// folder. Removed here, the removal would travel back and take the notebook
// from both computers.
#include "support/ProgramSession.h"

#include "store/Sealed.h"
#include "store/SealedForm.h"
#include "store/Settings.h"
#include "ui/WindowGate.h"

#include <QFile>
#include <QTest>

namespace
{
const QByteArray Password = "Zq7-kept";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}
} // namespace

class TestOtherForm : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { QVERIFY(kit::EndProgram()); }
    void otherComputersNewFileIsKept_data();
    void otherComputersNewFileIsKept();
};

void TestOtherForm::otherComputersNewFileIsKept_data()
{
    QTest::addColumn<bool>("sealedHere");
    QTest::newRow("unsealed here, sealed there") << false;
    QTest::newRow("sealed here, unsealed there") << true;
}

void TestOtherForm::otherComputersNewFileIsKept()
{
    QFETCH(bool, sealedHere);
    TempDataDir data;
    MessageRecorder boxes;
    const QByteArray two = fixture::Entry("GitHub", "https://github.com", "octo", "s3cret", "") +
                           fixture::Entry("Gitee", "https://gitee.com", "octo", "pw2", "");
    TConfigRecord record;
    record.MasterPassword.Assign(Password);
    if (sealedHere)
        settings::MarkSealed(record);
    const QByteArray config(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
    // Both files hold the same entries under the same password: only the
    // other computer knows which one it wrote last.
    data.writeVault(two);
    sealed::Seal(data.sealedPath(), sealed::NewKey(Password, {1, 8192}), two);
    const QString other = sealedHere ? data.vaultPath() : data.sealedPath();
    const QByteArray otherBytes = readFile(other);

    QVERIFY(kit::StartAndLogIn(data, config, QString::fromLatin1(Password)));
    QTRY_VERIFY(!WindowGate->IsChecking());
    QCOMPARE(MainForm->Entries()->rowCount(), 2);
    const QString told = sealedform::BothFormsText(
        data.dataDir(), sealedHere ? sealedform::Form::Sealed : sealedform::Form::Legacy);
    QTRY_VERIFY2(boxes.texts() == QStringList{told}, qPrintable(boxes.texts().join('|')));
    QCOMPARE(readFile(other), otherBytes);
}

QTEST_MAIN(TestOtherForm)
#include "tst_otherform.moc"
