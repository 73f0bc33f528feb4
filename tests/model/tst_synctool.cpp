// The model of the sync tool on its own: two folders, one file changed on
// one side or both, and what each folder holds once everything travelled, in
// either order of delivery.
#include "model/SyncTool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using model::SyncTool;

namespace
{
const QString Name = QStringLiteral("LockboxF.qxe");

// The QVERIFY and QCOMPARE here return from this helper alone: on a failure the test is marked
// failed, but the caller runs on. The QFile closes on return, so the bytes are on disk before the
// caller tells the tool of them.
void Write(const QString &folder, const QByteArray &bytes)
{
    QFile file(folder + QLatin1Char('/') + Name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a folder holds: "name=bytes" for each file, sorted by name.
QString Holds(const QString &folder)
{
    QStringList files;
    QDir dir(folder);
    // Hidden files are listed too, so a temporary file left behind would break the comparison.
    // Sorted by name, "LockboxF.qxe" comes before "LockboxF.sync-conflict-...", the order the
    // expected strings rely on.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable ") + name;
        files << name + QLatin1Char('=') + QString::fromLatin1(file.readAll());
    }
    return files.join(QLatin1Char(' '));
}

// The change of one side: "write:BYTES" at `when`, "delete", or "".
void Change(SyncTool &tool, int device, const QString &change, qint64 when)
{
    const QString folder = tool.Folder(device);
    // mid(6) drops "write:", so "write:one" writes "one". An empty change leaves the folder alone.
    if (change.startsWith(QLatin1String("write:")))
        Write(folder, change.mid(6).toLatin1());
    else if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(folder + QLatin1Char('/') + Name));
    tool.Observe(device, when);
}
} // namespace

class TestSyncTool : public QObject
{
    Q_OBJECT
private slots:
    void bothSidesAgreeOnTheRules_data();
    void bothSidesAgreeOnTheRules();
    void conflictCopyNamesAsSyncthingDoes();
};

// Each row is one pair of changes made from the same starting file, and `holds` is what both
// folders must end with, whichever side is delivered first.
void TestSyncTool::bothSidesAgreeOnTheRules_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<qint64>("aWhen");
    QTest::addColumn<QString>("b");
    QTest::addColumn<qint64>("bWhen");
    // Whether B's folder is scanned before the tool delivers A's change.
    QTest::addColumn<bool>("bScanned");
    QTest::addColumn<QString>("holds");

    // The stamp is the tool's start time, without the 10, 20 or 30 the rows pass as times; the
    // last part is the id of the device whose bytes lost.
    const QString copyOfA = QStringLiteral("LockboxF.sync-conflict-20270105-101010-AAAAAAA.qxe");
    const QString copyOfB = QStringLiteral("LockboxF.sync-conflict-20270105-101010-BBBBBBB.qxe");
    QTest::newRow("a change on one side travels")
        << "write:one" << qint64(10) << "" << qint64(0) << true << "LockboxF.qxe=one";
    QTest::newRow("a deletion travels") << "delete" << qint64(10) << "" << qint64(0) << true << "";
    QTest::newRow("concurrent changes: the newer wins, the other kept beside it")
        << "write:a" << qint64(10) << "write:b" << qint64(20) << true
        << "LockboxF.qxe=b " + copyOfA + "=a";
    // The mirror of the row above: A's 30 beats B's 20, so a rule that favoured one side would
    // fail here.
    QTest::newRow("concurrent changes: the newer wins whichever side it is on")
        << "write:a" << qint64(30) << "write:b" << qint64(20) << true
        << "LockboxF.qxe=a " + copyOfB + "=b";
    // With 10 on both sides the ids decide: "BBBBBBB" sorts after "AAAAAAA", so B's bytes keep the
    // name.
    QTest::newRow("concurrent changes at the same time: the greater device id wins")
        << "write:a" << qint64(10) << "write:b" << qint64(10) << true
        << "LockboxF.qxe=b " + copyOfA + "=a";
    // The deletion at 30 is later than the write at 10 and still loses; it has no bytes to keep,
    // so no copy appears.
    QTest::newRow("a change beats a deletion, however late the deletion")
        << "delete" << qint64(30) << "write:b" << qint64(10) << true << "LockboxF.qxe=b";
    QTest::newRow("both deleted: gone, no copy")
        << "delete" << qint64(10) << "delete" << qint64(20) << true << "";
    QTest::newRow("the same bytes on both sides are no conflict")
        << "write:same" << qint64(10) << "write:same" << qint64(20) << true << "LockboxF.qxe=same";
    QTest::newRow("a change not yet scanned is a change all the same")
        << "write:a" << qint64(10) << "write:b" << qint64(20) << false
        << "LockboxF.qxe=b " + copyOfA + "=a";
}

void TestSyncTool::bothSidesAgreeOnTheRules()
{
    QFETCH(QString, a);
    QFETCH(qint64, aWhen);
    QFETCH(QString, b);
    QFETCH(qint64, bWhen);
    QFETCH(bool, bScanned);
    QFETCH(QString, holds);
    const qint64 start =
        QDateTime(QDate(2027, 1, 5), QTime(10, 10, 10), QTimeZone::utc()).toSecsSinceEpoch();
    // Both orders start from new folders and a new tool, so nothing carries over from the first
    // pass.
    for (const bool aFirst : {true, false}) {
        QTemporaryDir left, right;
        SyncTool tool({left.path(), right.path()}, {"AAAAAAA", "BBBBBBB"}, start);
        // Both folders must hold "zero" before the changes: it gives a deletion something to
        // remove and makes the two changes concurrent ones on a shared state.
        Write(left.path(), "zero");
        tool.Observe(0, 1);
        tool.Settle([](unsigned) { return 0u; });
        QCOMPARE(Holds(right.path()), QStringLiteral("LockboxF.qxe=zero"));

        Change(tool, 0, a, aWhen);
        Change(tool, 1, b, bWhen);
        tool.Scan(0);
        if (bScanned)
            tool.Scan(1);
        // The first delivery from the side named first, then all the rest.
        const auto pending = tool.Pending();
        // `pending` is a copy taken before the first delivery, so the loop does not depend on what
        // Deliver does to the tool's queue.
        for (const SyncTool::Transfer &t : pending)
            if (t.from == (aFirst ? 0 : 1))
                tool.Deliver(t);
        // This picks the last choice where the first settling picked 0, so the deliveries that
        // remain are taken in another order.
        tool.Settle([](unsigned n) { return n - 1; });
        const QString why = QStringLiteral("%1 delivered first; log:\n%2")
                                .arg(aFirst ? "a" : "b", tool.Log().join(QLatin1Char('\n')));
        QVERIFY2(Holds(left.path()) == holds, qPrintable(Holds(left.path()) + "; " + why));
        QVERIFY2(Holds(right.path()) == holds, qPrintable(Holds(right.path()) + "; " + why));
    }
}

void TestSyncTool::conflictCopyNamesAsSyncthingDoes()
{
    // Built in UTC and expected back with the same digits, so the name must not depend on the time
    // zone of the computer running the test.
    const qint64 when =
        QDateTime(QDate(2026, 12, 14), QTime(10, 10, 10), QTimeZone::utc()).toSecsSinceEpoch();
    QCOMPARE(
        SyncTool::ConflictName(QStringLiteral("LockboxF.sealed"), when, QStringLiteral("ABCDEFG")),
        QStringLiteral("LockboxF.sync-conflict-20261214-101010-ABCDEFG.sealed"));
}

QTEST_GUILESS_MAIN(TestSyncTool)
#include "tst_synctool.moc"
