// Merging sequences of vault records: the three-way merge's rules region by
// region, the two-way merge's multisets, the line-up, the conflict mark, and
// the rules again on larger sequences with the exact line-up and with its
// fallbacks forced.
#include "notebook/Merge.h"
#include "platform/Cp936.h"

#include <QTest>

#include <cstring>
#include <map>
#include <random>

using namespace notebook::merge;

namespace
{

// A record named by a short word: the word as website, and a password and
// remark made from it, so that different words differ in more than one field.
TLockboxRecord Entry(const QByteArray &word)
{
    // Same and Count work on whole records, so two calls with the same word have to give the same
    // bytes throughout, those behind the text of each field included.
    TLockboxRecord r;
    r.Website.Assign(word);
    r.Address.Assign("https://" + word.toLower() + ".example");
    r.UserName.Assign("user");
    r.Password.Assign("pw-" + word);
    r.Remark.Assign("");
    return r;
}

// "a b c" → three records; "b!" is b with the conflict mark.
vault::Records Entries(const QString &words)
{
    // SkipEmptyParts makes an empty string give no records at all, which the rows with an empty
    // side rely on; without it "" would give one record with an empty website.
    vault::Records records;
    for (const QString &w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool marked = w.endsWith(QLatin1Char('!'));
        records.push_back(Entry((marked ? w.chopped(1) : w).toLatin1()));
        if (marked)
            MarkConflict(records.back());
    }
    return records;
}

// Compares the raw bytes of the whole record, so a difference behind the end of a field's text
// counts as well, not just one in the visible text.
bool Same(const TLockboxRecord &a, const TLockboxRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The words of records made by Entries, for messages.
QString Words(std::span<const TLockboxRecord> records)
{
    // The inverse of Entries: a remark that ends with the mark gives the "!" back, so "a X! c"
    // survives the trip there and back. Other differences in the remark or the password don't show
    // here, which is why the tests compare bytes as well.
    QStringList words;
    for (const TLockboxRecord &r : records) {
        const bool marked = r.Remark.Text().endsWith(ConflictMark);
        words << QString::fromLatin1(r.Website.Text()) + (marked ? QStringLiteral("!") : QString());
    }
    return words.join(QLatin1Char(' '));
}

// Takes the record by value, so the caller's own stays unmarked and can still be compared.
TLockboxRecord Marked(TLockboxRecord r)
{
    MarkConflict(r);
    return r;
}

// What must hold of any result: each map points at the same bytes (theirs
// may point at its marked copy), strictly increasing unless allowed not to.
void CheckMaps(const Result &result, std::span<const TLockboxRecord> mine,
               std::span<const TLockboxRecord> theirs, bool theirsIncreasing)
{
    // The sizes come first because the loops below index the maps by the positions in mine and
    // theirs. A failed check leaves this helper but not the test that called it.
    QCOMPARE(result.fromMine.size(), mine.size());
    QCOMPARE(result.fromTheirs.size(), theirs.size());
    // Starting at -1 lets the first entry map to index 0 and still count as an increase.
    qint64 last = -1;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const qint64 k = result.fromMine[i];
        // A negative index says the entry has no place in the result, for example one of mine that
        // theirs deleted. It is skipped without touching last, so the order is checked across the
        // gap.
        if (k < 0)
            continue;
        // Strictly increasing means two things: mine keeps its order in the result, and no two
        // entries of mine share one merged record, which would lose a duplicate.
        QVERIFY2(k > last && k < qint64(result.merged.size()),
                 qPrintable(QStringLiteral("mine %1 maps to %2 after %3").arg(i).arg(k).arg(last)));
        QVERIFY2(Same(result.merged[std::size_t(k)], mine[i]),
                 qPrintable(QStringLiteral("mine %1 maps to other bytes").arg(i)));
        last = k;
    }
    last = -1;
    for (std::size_t t = 0; t < theirs.size(); ++t) {
        const qint64 k = result.fromTheirs[t];
        if (k < 0)
            continue;
        // The order is checked on request. In a two-way merge of "b a" with "a b" the result stays
        // "b a" and theirs maps to 1 and 0, which is right but not increasing; the upper bound
        // holds in either case.
        QVERIFY2(
            k < qint64(result.merged.size()) && (!theirsIncreasing || k > last),
            qPrintable(QStringLiteral("theirs %1 maps to %2 after %3").arg(t).arg(k).arg(last)));
        const TLockboxRecord &m = result.merged[std::size_t(k)];
        // An entry of theirs that lost a conflict is in the result with the mark in its remark, so
        // its bytes differ from the original in just that way.
        QVERIFY2(Same(m, theirs[t]) || Same(m, Marked(theirs[t])),
                 qPrintable(QStringLiteral("theirs %1 maps to other bytes").arg(t)));
        last = k;
    }
}

using Counts = std::map<QByteArray, qint64>;

// The records as a multiset: the key is the raw bytes, the value the number of copies. The length
// is passed explicitly because a record may hold zero bytes, at which a plain C string would end.
Counts Count(std::span<const TLockboxRecord> records)
{
    Counts c;
    for (const TLockboxRecord &r : records)
        ++c[QByteArray(reinterpret_cast<const char *>(&r), sizeof r)];
    return c;
}

} // namespace

class TestMerge : public QObject
{
    Q_OBJECT
private slots:
    void threeWay_data();
    void threeWay();
    void twoWay_data();
    void twoWay();
    void follow_data();
    void follow();
    void markConflict_data();
    void markConflict();
    void markIsTheChineseText();
    void largeSequences_data();
    void largeSequences();
};

void TestMerge::threeWay_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("expected");
    // conflicts, keptChanged, added, removed, changed
    QTest::addColumn<QList<qint64>>("counts");

    // Changes made by mine leave all the counts at zero: they tell what the merge did to mine, and
    // here it did nothing.
    QTest::newRow("mine changes") << "a b c"
                                  << "a B c"
                                  << "a b c"
                                  << "a B c" << QList<qint64>{0, 0, 0, 0, 0};
    // An entry replaced by theirs counts three times: X new entries are added, the old ones
    // removed, and the pair is also counted as changed, so b to B gives 1, 1 and 1.
    QTest::newRow("theirs changes") << "a b c"
                                    << "a b c"
                                    << "a B c"
                                    << "a B c" << QList<qint64>{0, 0, 1, 1, 1};
    QTest::newRow("mine adds") << "a b"
                               << "a x b"
                               << "a b"
                               << "a x b" << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("theirs adds at the end") << "a b"
                                            << "a b"
                                            << "a b y"
                                            << "a b y" << QList<qint64>{0, 0, 1, 0, 0};
    QTest::newRow("mine deletes") << "a b c"
                                  << "a c"
                                  << "a b c"
                                  << "a c" << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("theirs deletes") << "a b c"
                                    << "a b c"
                                    << "a c"
                                    << "a c" << QList<qint64>{0, 0, 0, 1, 0};
    QTest::newRow("both the same change") << "a b c"
                                          << "a B c"
                                          << "a B c"
                                          << "a B c" << QList<qint64>{0, 0, 0, 0, 0};
    // Both versions stay, mine first and unmarked, theirs behind it with the mark. Nothing of mine
    // is taken out, so one conflict and one added entry are all that is counted.
    QTest::newRow("both change differently") << "a b c"
                                             << "a B c"
                                             << "a X c"
                                             << "a B X! c" << QList<qint64>{1, 0, 1, 0, 0};
    // Conflicts are counted by the marked entries and not by the region: one region with X and Y
    // in it gives 2.
    QTest::newRow("both change two differently") << "a b c d"
                                                 << "a B C d"
                                                 << "a X Y d"
                                                 << "a B C X! Y! d" << QList<qint64>{2, 0, 2, 0, 0};
    // Inside a region changed by both, what is identical on both sides is settled first: B is
    // taken once and without a mark, which leaves C against Y as the one conflict.
    QTest::newRow("both change, one version the same")
        << "a b c d"
        << "a B C d"
        << "a B Y d"
        << "a B C Y! d" << QList<qint64>{1, 0, 1, 0, 0};
    // A change wins over a deletion, so X comes back into the place mine had emptied. It isn't
    // marked, as there is no second version to choose from; keptChanged records the case.
    QTest::newRow("mine deletes, theirs changes") << "a b c"
                                                  << "a c"
                                                  << "a X c"
                                                  << "a X c" << QList<qint64>{0, 1, 1, 0, 0};
    // The same case from the other side: B is already in mine, so keptChanged is 1 but nothing is
    // added.
    QTest::newRow("mine changes, theirs deletes") << "a b c"
                                                  << "a B c"
                                                  << "a c"
                                                  << "a B c" << QList<qint64>{0, 1, 0, 0, 0};
    // Two insertions at one place replace no entry of the base, so they are no conflict: both
    // stay, mine first, without a mark.
    QTest::newRow("both insert at the same place") << "a c"
                                                   << "a x c"
                                                   << "a y c"
                                                   << "a x y c" << QList<qint64>{0, 0, 1, 0, 0};
    QTest::newRow("identical inserts") << "a c"
                                       << "a x c"
                                       << "a x c"
                                       << "a x c" << QList<qint64>{0, 0, 0, 0, 0};
    // The x that both inserted is taken once, and z follows what mine has in that place. Just z
    // counts as added.
    QTest::newRow("inserts partly identical") << "a c"
                                              << "a x y c"
                                              << "a x z c"
                                              << "a x y z c" << QList<qint64>{0, 0, 1, 0, 0};
    QTest::newRow("changes apart") << "a b c d e"
                                   << "A b c d e"
                                   << "a b c d E"
                                   << "A b c d E" << QList<qint64>{0, 0, 1, 1, 1};
    // The two changes touch, with no unchanged entry between them, and still don't count as a
    // conflict, because each entry of the base was changed by one side alone.
    QTest::newRow("neighbouring changes") << "a b"
                                          << "A b"
                                          << "a B"
                                          << "A B" << QList<qint64>{0, 0, 1, 1, 1};
    // The insertion falls between b and c, both of which theirs replaced. There is no longer a
    // place between them, so x goes in front of B and C; the two replacements count as if mine had
    // not inserted anything.
    QTest::newRow("mine inserts inside what theirs changed")
        << "a b c d"
        << "a b x c d"
        << "a B C d"
        << "a x B C d" << QList<qint64>{0, 0, 2, 2, 2};
    // With no entries in the base everything is an insertion at the same place, so mine comes
    // first, then theirs, unmarked.
    QTest::newRow("empty base") << ""
                                << "a b"
                                << "c"
                                << "a b c" << QList<qint64>{0, 0, 1, 0, 0};
    QTest::newRow("empty base, same entries") << ""
                                              << "a b"
                                              << "a b"
                                              << "a b" << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "" << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("mine deletes all") << "a b c"
                                      << ""
                                      << "a b c"
                                      << "" << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("theirs deletes all") << "a b c"
                                        << "a b c"
                                        << ""
                                        << "" << QList<qint64>{0, 0, 0, 3, 0};
    // a and c go because mine left them as they were in the base; B stays because mine had changed
    // it. That gives two removed and one kept.
    QTest::newRow("theirs deletes all, mine changed one") << "a b c"
                                                          << "a B c"
                                                          << ""
                                                          << "B" << QList<qint64>{0, 1, 0, 2, 0};
    // Both deletions stand, as theirs didn't change a or b, and x remains as a plain insertion.
    QTest::newRow("mine deletes all, theirs adds") << "a b"
                                                   << ""
                                                   << "a x b"
                                                   << "x" << QList<qint64>{0, 0, 1, 0, 0};
    // Identical entries are separate entries: taking out one of two copies must leave the other,
    // and not remove both or bring the deleted one back.
    QTest::newRow("duplicates: theirs deletes one copy") << "a a b"
                                                         << "a a b"
                                                         << "a b"
                                                         << "a b" << QList<qint64>{0, 0, 0, 1, 0};
    QTest::newRow("duplicates: both add a copy") << "a"
                                                 << "a a"
                                                 << "a a"
                                                 << "a a" << QList<qint64>{0, 0, 0, 0, 0};
    // One copy in the base, one added by mine, one deleted by theirs: 1 + 1 - 1 leaves a single a.
    QTest::newRow("duplicates: mine adds a copy, theirs deletes the first")
        << "a b"
        << "a a b"
        << "b"
        << "a b" << QList<qint64>{0, 0, 0, 1, 0};
    // The first copy is unchanged on both sides and settles the line-up, so the conflict is about
    // the second copy alone.
    QTest::newRow("duplicates: both change copies differently")
        << "a a"
        << "a B"
        << "a X"
        << "a B X!" << QList<qint64>{1, 0, 1, 0, 0};
}

void TestMerge::threeWay()
{
    QFETCH(QString, base);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, expected);
    QFETCH(QList<qint64>, counts);
    const vault::Records b = Entries(base), m = Entries(mine), t = Entries(theirs);
    const Result result = ThreeWay(b, m, t);
    // The words are compared first because they make a readable message; the bytes after them
    // catch what the words don't show.
    QCOMPARE(Words(result.merged), Words(Entries(expected)));
    const vault::Records e = Entries(expected);
    // The sizes must be compared before std::equal, which takes its length from the expected
    // records and would read past the end of a shorter result.
    QVERIFY2(result.merged.size() == e.size() &&
                 std::equal(e.begin(), e.end(), result.merged.begin(), Same),
             "the merged bytes differ from the expected records");
    const QList<qint64> got = {result.conflicts, result.keptChanged, result.added, result.removed,
                               result.changed};
    QCOMPARE(got, counts);
    // Entries that come back belong to the two-way merge; with a base, a deletion can be told from
    // an addition, and this count stays zero.
    QCOMPARE(result.cameBack, 0);
    CheckMaps(result, m, t, true);
    // The sides swapped keep the same entries, theirs' conflict copies marked.
    const Result swapped = ThreeWay(b, t, m);
    // Just what is the same from both sides is compared. The other counts aren't: b changed to B
    // by theirs gives added, removed and changed 1 each, but the same change made by mine gives 0.
    QCOMPARE(swapped.merged.size(), result.merged.size());
    QCOMPARE(swapped.conflicts, result.conflicts);
    QCOMPARE(swapped.keptChanged, result.keptChanged);
}

// Without a base, an entry that one side lacks may have been deleted there or added on the other,
// so the merge keeps it. cameBack counts the entries of theirs that mine didn't have.
void TestMerge::twoWay_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("cameBack");

    QTest::newRow("theirs holds one more") << "a b"
                                           << "a x b"
                                           << "a x b" << qint64(1);
    QTest::newRow("theirs lacks one") << "a b c"
                                      << "a c"
                                      << "a b c" << qint64(0);
    QTest::newRow("identical once") << "a b"
                                    << "a b"
                                    << "a b" << qint64(0);
    QTest::newRow("nothing in common: mine first") << "a b"
                                                   << "x y"
                                                   << "a b x y" << qint64(2);
    // The two versions of an edited entry can't be known to belong together, so both stay, mine
    // first, and neither is marked as a conflict.
    QTest::newRow("changed entry: both versions") << "a b c"
                                                  << "a B c"
                                                  << "a b B c" << qint64(1);
    // Each distinct entry ends up as often as in the side that has more copies of it: one against
    // two gives two, so one comes back.
    QTest::newRow("two copies against one") << "a b"
                                            << "a a b"
                                            << "a a b" << qint64(1);
    QTest::newRow("three copies against one") << "a"
                                              << "a a a"
                                              << "a a a" << qint64(2);
    // Copies are matched wherever they stand. Going by the line-up alone would match one entry
    // here and add the other a second time.
    QTest::newRow("the copy elsewhere in mine") << "b a"
                                                << "a b"
                                                << "b a" << qint64(0);
    QTest::newRow("more copies in mine") << "a a a"
                                         << "a"
                                         << "a a a" << qint64(0);
    QTest::newRow("empty mine") << ""
                                << "a b"
                                << "a b" << qint64(2);
    QTest::newRow("empty theirs") << "a b"
                                  << ""
                                  << "a b" << qint64(0);
}

void TestMerge::twoWay()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, expected);
    QFETCH(qint64, cameBack);
    const vault::Records m = Entries(mine), t = Entries(theirs);
    const Result result = TwoWay(m, t);
    QCOMPARE(Words(result.merged), expected);
    QCOMPARE(result.cameBack, cameBack);
    // What comes back is the one thing this merge adds, so the two counts must agree; removals and
    // conflicts can't occur.
    QCOMPARE(result.added, cameBack);
    QCOMPARE(result.removed, 0);
    QCOMPARE(result.conflicts, 0);
    // The order of theirs isn't required here, as a match may stand elsewhere in mine.
    CheckMaps(result, m, t, false);
    // A two-way merge drops nothing, so unlike in the three-way merge each entry of both sides
    // must have a place in the result.
    for (qint64 k : result.fromMine)
        QVERIFY2(k >= 0, "an entry of mine is missing");
    for (qint64 k : result.fromTheirs)
        QVERIFY2(k >= 0, "an entry of theirs points nowhere");
}

// The expected string holds one number for each entry of a: the index of its match in b, or -1
// where it has none.
void TestMerge::follow_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");

    QTest::newRow("identical") << "a b c"
                               << "a b c"
                               << "0 1 2";
    QTest::newRow("insertion") << "a b"
                               << "a x b"
                               << "0 2";
    QTest::newRow("deletion") << "a x b"
                              << "a b"
                              << "0 -1 1";
    QTest::newRow("replacement") << "a b c"
                                 << "a X c"
                                 << "0 -1 2";
    QTest::newRow("nothing in common") << "a b"
                                       << "x y z"
                                       << "-1 -1";
    QTest::newRow("empty a") << ""
                             << "a"
                             << "";
    QTest::newRow("empty b") << "a b"
                             << ""
                             << "-1 -1";
    // One copy in b can match just one in a, so the first gets it and the second is left without.
    QTest::newRow("a copy fewer") << "a a"
                                  << "a"
                                  << "0 -1";
    // Matches may not cross. Keeping b and c gives two of them and keeping a gives one, so a gets
    // -1 although b does hold it, at index 2.
    QTest::newRow("rotated") << "a b c"
                             << "b c a"
                             << "-1 0 1";
    // The longest common sequence is b d e f, at 0, 2, 3 and 5 in b, with gaps on both sides. c
    // isn't in b, and a stands there behind all the others, so matching it would cost the four.
    QTest::newRow("longest common run") << "a b c d e f"
                                        << "b x d e y f a"
                                        << "-1 0 -1 2 3 5";
}

void TestMerge::follow()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    const std::vector<qint64> match = Follow(Entries(a), Entries(b));
    QStringList got;
    for (qint64 k : match)
        got << QString::number(k);
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
}

void TestMerge::markConflict_data()
{
    const QByteArray mark(ConflictMark);
    const QByteArray zhong("\xD6\xD0"); // 中
    QTest::addColumn<QByteArray>("remark");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << mark;
    QTest::newRow("ASCII") << QByteArray("note") << QByteArray("note") + mark;
    // The mark takes 8 bytes of the 50 in the field, so 42 bytes of text are the most that can
    // stay whole in front of it.
    QTest::newRow("42 bytes: fits") << QByteArray(42, 'x') << QByteArray(42, 'x') + mark;
    QTest::newRow("43 bytes: one goes") << QByteArray(43, 'x') << QByteArray(42, 'x') + mark;
    QTest::newRow("full 50 bytes") << QByteArray(50, 'x') << QByteArray(42, 'x') + mark;
    // The character takes bytes 42 and 43, so a cut after 42 would leave its first half. All of it
    // goes, and the result has 41 + 8 = 49 bytes.
    QTest::newRow("double-byte character across the cut")
        << QByteArray(41, 'x') + zhong + "yyyyyyy" << QByteArray(41, 'x') + mark;
    // Here the character ends exactly at byte 42, so it stays and the field is filled to its 50
    // bytes.
    QTest::newRow("double-byte character at the cut")
        << QByteArray(40, 'x') + zhong + "yyyyyyyy" << QByteArray(40, 'x') + zhong + mark;
    // 25 characters are 50 bytes; 21 of them, 42 bytes, stay.
    QTest::newRow("all double-byte") << zhong.repeated(25) << zhong.repeated(21) + mark;
    // There is room enough, yet the lone first byte has to go: left in place it would pair with
    // the first byte of the mark and garble both.
    QTest::newRow("lone first byte at the end") << QByteArray("ab\xB0") << QByteArray("ab") + mark;
    QTest::newRow("already marked") << QByteArray("note") + mark << QByteArray("note") + mark;
    QTest::newRow("full and already marked")
        << QByteArray(42, 'x') + mark << QByteArray(42, 'x') + mark;
    // Just a mark at the very end counts as one already set. Here text follows it, so a second
    // mark is appended.
    QTest::newRow("mark not at the end") << mark + "x" << mark + "x" + mark;
}

void TestMerge::markConflict()
{
    QFETCH(QByteArray, remark);
    QFETCH(QByteArray, expected);
    TLockboxRecord r = Entry("site");
    r.Remark.Assign(remark);
    const TLockboxRecord before = r;
    MarkConflict(r);
    // The record wanted is built with Assign from the state before the marking, so the full
    // comparison also covers the other fields and the bytes that Assign leaves behind the text.
    TLockboxRecord want = before;
    want.Remark.Assign(expected);
    // Compared as hex so that a failure shows the bytes themselves; these are in code page 936 and
    // would not print as UTF-8.
    QCOMPARE(r.Remark.Text().toHex(' '), expected.toHex(' '));
    QVERIFY2(Same(r, want), "other fields or the bytes after the remark changed");
    QVERIFY2(r.Remark.Length() <= 50, "the remark outgrew its field");
    // A copy may go through several merges, so a second marking must neither append another mark
    // nor cut more of the text.
    MarkConflict(r);
    QVERIFY2(Same(r, want), "marking twice changed the record again");
}

void TestMerge::markIsTheChineseText()
{
    // Encoding the text here ties the bytes of the constant to the characters a reader sees at the
    // end of a remark.
    QCOMPARE(cp936::Encode(QStringLiteral("（冲突）")).value_or(QByteArray()),
             QByteArray(ConflictMark));
}

void TestMerge::largeSequences_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("edits");
    QTest::addColumn<int>("words");
    // The work allowed per entry: 0 for the defaults; 16 skips the exact
    // line-up for the entries that occur once; 1 leaves little but the
    // common ends, the rest taken as replaced.
    QTest::addColumn<int>("work");
    // A million possible words make nearly all of the 3000 entries distinct, while the rows with 6
    // words and 800 entries have about 133 copies of each, which leaves hardly an entry that
    // occurs once to line up by.
    QTest::newRow("distinct entries, exact line-up") << 3000 << 60 << 1000000 << 0;
    QTest::newRow("distinct entries, unique anchors") << 3000 << 60 << 1000000 << 16;
    QTest::newRow("distinct entries, replaced") << 3000 << 60 << 1000000 << 1;
    QTest::newRow("many copies, exact line-up") << 800 << 80 << 6 << 0;
    QTest::newRow("many copies, unique anchors") << 800 << 80 << 6 << 16;
    QTest::newRow("many copies, replaced") << 800 << 80 << 6 << 1;
}

// Larger sequences edited at random on both sides: what each side added is
// in the result, the maps are right, and an untouched side gives the other.
void TestMerge::largeSequences()
{
    QFETCH(int, size);
    QFETCH(int, edits);
    QFETCH(int, words);
    QFETCH(int, work);
    const Limits limits = work == 0 ? Limits{} : Limits{0, 0, work, 0};
    // The seed depends on size and edits alone, for example 3000 * 31 + 60 = 93060, so the three
    // rows of a group run on the same sequences and differ just in how these are lined up. A
    // failure repeats on the next run.
    std::mt19937 random(size * 31 + edits);
    auto word = [&] { return Entry("w" + QByteArray::number(int(random() % unsigned(words)))); };
    vault::Records base;
    for (int i = 0; i < size; ++i)
        base.push_back(word());
    // Each call starts again from the base but draws further numbers from the shared generator, so
    // the two sides get different edits.
    auto edited = [&] {
        vault::Records side = base;
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the last entry. That is valid for an insertion at the
            // end; deleting and replacing skip it, so a side may get slightly fewer edits than
            // asked for.
            const std::size_t at = random() % (side.size() + 1);
            switch (random() % 3) {
            case 0:
                side.insert(side.begin() + qsizetype(at), word());
                break;
            case 1:
                if (at < side.size())
                    side.erase(side.begin() + qsizetype(at));
                break;
            default:
                if (at < side.size())
                    side[at] = word();
            }
        }
        return side;
    };
    const vault::Records mine = edited(), theirs = edited();
    const Result result = ThreeWay(base, mine, theirs, limits);
    CheckMaps(result, mine, theirs, true);
    const Counts inBase = Count(base);
    for (const auto &[side, map] :
         {std::pair{&mine, &result.fromMine}, std::pair{&theirs, &result.fromTheirs}}) {
        // Counts the entries of this side that have a place in the result, by their bytes.
        Counts kept;
        // The length of 165 has to equal the sizeof used in Count: with keys of another length no
        // lookup in kept below would find anything.
        for (std::size_t i = 0; i < side->size(); ++i)
            if ((*map)[i] >= 0)
                ++kept[QByteArray(reinterpret_cast<const char *>(&(*side)[i]), 165)];
        for (const auto &[bytes, n] : Count(*side)) {
            const auto b = inBase.find(bytes);
            // The copies this side has beyond the base: 5 against 3 means 2 were added, and at
            // least 2 must have a place in the result. Where the side deleted copies the number is
            // negative and the check holds by itself.
            const qint64 added = n - (b == inBase.end() ? 0 : b->second);
            QVERIFY2(kept[bytes] >= added, "an entry one side added is missing");
        }
    }
    // This must hold whatever the line-up made of the sequences: a poor line-up may take more
    // entries as replaced, but with one side equal to the base the result is the other side, byte
    // for byte and in order.
    const Result untouchedTheirs = ThreeWay(base, mine, base, limits);
    QVERIFY2(untouchedTheirs.merged.size() == mine.size() &&
                 std::equal(mine.begin(), mine.end(), untouchedTheirs.merged.begin(), Same),
             "with theirs untouched the result is not mine");
    const Result untouchedMine = ThreeWay(base, base, theirs, limits);
    QVERIFY2(untouchedMine.merged.size() == theirs.size() &&
                 std::equal(theirs.begin(), theirs.end(), untouchedMine.merged.begin(), Same),
             "with mine untouched the result is not theirs");
    // Holds with the fallbacks as well: where both sides carry the same new entries, these must
    // not come out twice or as conflicts.
    const Result same = ThreeWay(base, theirs, theirs, limits);
    QVERIFY2(same.merged.size() == theirs.size() &&
                 std::equal(theirs.begin(), theirs.end(), same.merged.begin(), Same),
             "the same change on both sides is not taken once");

    const Result two = TwoWay(mine, theirs, limits);
    CheckMaps(two, mine, theirs, false);
    Counts merged = Count(two.merged);
    // Checks the number of copies and not just their presence: if theirs holds an entry three
    // times, the result must hold it at least three times.
    for (const auto &[bytes, n] : Count(theirs))
        QVERIFY2(merged[bytes] >= n, "an entry of theirs is missing from the two-way merge");
}

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
