// The notebook core on two or three computers whose data folders a sync tool
// shares, driven by seeded schedules of user steps and tool steps; after
// each schedule the tool settles and the invariants of World.h are checked.
//
//   LOCKBOX_MODEL_SEEDS=N    how many seeds (default 300), from
//   LOCKBOX_MODEL_FIRST=S    the first seed (default 1)
//   LOCKBOX_MODEL_STEPS=K    steps per schedule (default 60)
//   LOCKBOX_MODEL_SEED=S     replays seed S alone and prints its whole trace
//   LOCKBOX_MODEL_CHECK=L    checks only the invariants whose letters are in L
//   LOCKBOX_MODEL_WITHOUT_LINEAGE=1  runs the seeds although the core keeps
//                            no lineage (without it they are skipped then)
#include "model/World.h"

#include <QMap>
#include <QTest>

namespace
{
int Setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}
} // namespace

class TestModel : public QObject
{
    Q_OBJECT
private slots:
    void writtenSchedulesKeepTheInvariants_data();
    void writtenSchedulesKeepTheInvariants();
    void schedulesKeepTheInvariants();
};

namespace
{
// Without the lineage a merge forgets the state a copy came from, and
// nearly every seed loses or brings back entries (README.md).
bool SkipWithoutLineage()
{
    return !model::CoreKeepsLineage() &&
           !qEnvironmentVariableIsSet("LOCKBOX_MODEL_WITHOUT_LINEAGE");
}
} // namespace

// The stories the seeds tell most often, each written out small.
void TestModel::writtenSchedulesKeepTheInvariants_data()
{
    QTest::addColumn<QStringList>("script");
    // A's change loses the tool's conflict: it is in the copy beside the
    // file, which A merges.
    QTest::newRow("a change that lost the conflict comes back from the copy") << QStringList{
        "2 legacy 2", "A edit 0", "B add", "scan A", "scan B", "send B A", "A check", "A merge"};
    // The copy of A's deletion is already there when A starts again: merged
    // against the state it came from, the deletion stands.
    QTest::newRow("a deletion in a copy there at start stays a deletion")
        << QStringList{"2 legacy 2", "A delete 0", "B add",     "scan A",
                       "scan B",     "send B A",   "A restart", "A merge"};
    // A merges a copy, then a later copy of B that lacks what A added since:
    // what A added is not taken as deleted by B.
    QTest::newRow("a second copy is merged against its own base, not the first merge")
        << QStringList{"2 legacy 1", "A add", "scan A", "B add",  "scan B",   "send B A", "A merge",
                       "A add",      "B add", "scan A", "scan B", "send B A", "A merge"};
    // The tool renamed B's copy over A's file while A was open: the import
    // goes into the file the folder names.
    QTest::newRow("an import goes into the file the folder names now")
        << QStringList{"2 legacy 1", "B add", "scan B", "send B A", "A import"};
    QTest::newRow("sealed: after a lock and login the copy is merged against its own base")
        << QStringList{"2 sealed 2", "A edit 0", "B add",  "scan A",
                       "scan B",     "send B A", "A lock", "A merge"};
}

void TestModel::writtenSchedulesKeepTheInvariants()
{
    QFETCH(QStringList, script);
    if (SkipWithoutLineage())
        QSKIP("the core keeps no lineage yet (SetStateDir)");
    const model::Outcome outcome = model::RunScript(script, model::TempRoot());
    const QStringList violations = model::Checked(outcome);
    if (!violations.isEmpty())
        qInfo().noquote() << outcome.trace.join(QLatin1Char('\n'));
    QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
}

void TestModel::schedulesKeepTheInvariants()
{
    const int steps = Setting("LOCKBOX_MODEL_STEPS", 60);
    const bool replay = qEnvironmentVariableIsSet("LOCKBOX_MODEL_SEED");
    if (!replay && SkipWithoutLineage())
        QSKIP("the core keeps no lineage yet (SetStateDir); LOCKBOX_MODEL_WITHOUT_LINEAGE=1 runs "
              "the seeds all the same");
    const int first = replay ? Setting("LOCKBOX_MODEL_SEED", 1) : Setting("LOCKBOX_MODEL_FIRST", 1);
    const int seeds = replay ? 1 : Setting("LOCKBOX_MODEL_SEEDS", 300);
    const QString root = model::TempRoot();

    // For each invariant broken: the seeds that broke it.
    QMap<QString, QList<int>> broken;
    QString firstTrace;
    int conflicts = 0;
    int notes = 0;
    for (int seed = first; seed < first + seeds; ++seed) {
        model::SeededChoices choices(std::uint64_t(seed), steps);
        const model::Outcome outcome = model::Run(choices, root);
        conflicts += outcome.conflictsKept;
        notes += int(outcome.notes.size());
        const QStringList violations = model::Checked(outcome);
        for (const QString &v : violations)
            broken[v.left(3)] << seed;
        if (replay || (!violations.isEmpty() && firstTrace.isEmpty()))
            firstTrace = QStringLiteral("seed %1 (LOCKBOX_MODEL_SEED=%1 replays it):\n%2\n%3")
                             .arg(seed)
                             .arg((outcome.violations + outcome.notes).join(QLatin1Char('\n')),
                                  outcome.trace.join(QLatin1Char('\n')));
    }
    QStringList summary;
    for (auto it = broken.cbegin(); it != broken.cend(); ++it) {
        QList<int> seedsOf = it.value();
        seedsOf.erase(std::unique(seedsOf.begin(), seedsOf.end()), seedsOf.end());
        QStringList some;
        for (int k = 0; k < std::min<qsizetype>(8, seedsOf.size()); ++k)
            some << QString::number(seedsOf[k]);
        summary << QStringLiteral("%1 broken by %2 of %3 seeds, e.g. %4")
                       .arg(it.key())
                       .arg(seedsOf.size())
                       .arg(seeds)
                       .arg(some.join(QLatin1Char(' ')));
    }
    if (replay || !broken.isEmpty())
        qInfo().noquote() << firstTrace;
    qInfo("%d seeds of %d steps, %d entries kept as conflicts at the end, %d of them versions "
          "deleted by a computer that held them",
          seeds, steps, conflicts, notes);
    QVERIFY2(broken.isEmpty(), qPrintable(summary.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
