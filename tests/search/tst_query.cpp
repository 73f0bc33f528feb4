// Finding entries by text and by pinyin: queries against a small vault of
// Chinese and Latin texts, stored as code page 936 bytes.
#include "platform/Cp936.h"
#include "search/Matcher.h"
#include "search/Query.h"

#include <QTest>

namespace
{
// The four searchable texts of an entry: website, address, user name, remark.
struct Entry {
    // Kept as code page 936 bytes because Matches takes bytes; found and the failure messages
    // decode them again for display.
    QByteArray website, address, userName, remark;
    // The property tests go through the texts one by one, so the empty ones, such as the user name
    // of 西安旅游, are searched as well.
    QList<QByteArray> texts() const { return {website, address, userName, remark}; }
};

// A character the code page lacks stops the whole run here. Otherwise the entry would hold
// something other than what the table of rules expects, and the rows would fail for a misleading
// reason.
QByteArray gbk(const QString &text)
{
    const auto bytes = cp936::Encode(text);
    if (!bytes)
        qFatal("fixture text outside code page 936");
    return *bytes;
}

// Takes readable text and encodes each part. An entry with broken bytes cannot be made this way,
// which is why the last one in vault() is put together by hand.
Entry entry(const QString &website, const QString &address, const QString &userName,
            const QString &remark)
{
    return {gbk(website), gbk(address), gbk(userName), gbk(remark)};
}

// Built on the first call and shared by the tests from then on, so a query sees the same ten
// entries in the same order. The order matters: found() returns names in it, and the expected
// lists in rows() are written in it.
const QList<Entry> &vault()
{
    static const QList<Entry> entries = [] {
        QList<Entry> v{
            entry(u"支付宝"_qs, u"https://www.alipay.com"_qs, u"zhangsan@163.com"_qs,
                  u"常用账户"_qs),
            entry(u"招商银行"_qs, u"cmbchina.com"_qs, u"先生"_qs, u"信用卡 13800138000"_qs),
            entry(u"重庆航空"_qs, u"flights.example.com"_qs, u"Li_Lei"_qs, u"订票"_qs),
            entry(u"长城宽带"_qs, u"gwbn.net.cn"_qs, u"乐乐"_qs, u"了解套餐"_qs),
            entry(u"绿色家园"_qs, u"green.example.org"_qs, u"女王"_qs, u"略读"_qs),
            entry(u"西安旅游"_qs, u"travel.example.cn"_qs, u""_qs,
                  u"中华人民共和国陕西省西安市雁塔区大雁塔北广场"_qs),
            entry(u"QQ邮箱"_qs, u"mail.qq.com"_qs, u"Tom O'Brien"_qs, u"My Bank  account"_qs),
            // 〇 is read líng though Unihan gives it no reading.
            entry(u"二〇二四年账单"_qs, u""_qs, u""_qs, u""_qs),
            // Second bytes that look like ASCII letters: 怹 is 90 5A ("Z"),
            // 乤 is 81 61 ("a").
            entry(u"怹Zone"_qs, u"乤b.example"_qs, u""_qs, u""_qs),
        };
        // Cut inside 宝 (B1 A6) by an earlier copy: the lone first byte stays.
        v.append({gbk(u"备注"_qs), QByteArray(), QByteArray(), gbk(u"ab"_qs) + "\xB1"});
        return v;
    }();
    return entries;
}

// Names the entries in which at least one text matches, each once and in vault order. Each text is
// tested by itself, so a match cannot run from the end of one into the next. For "xian" the list
// is 招商银行 (先生 in its user name), 西安旅游 and QQ邮箱 (箱 in the website).
QStringList found(const search::Query &query)
{
    QStringList names;
    for (const Entry &e : vault()) {
        const auto texts = e.texts();
        if (std::any_of(texts.begin(), texts.end(),
                        [&](const QByteArray &t) { return query.Matches(t); }))
            names << cp936::Decode(e.website);
    }
    return names;
}

// The table of the find bar's matching rules, shared by the property tests.
struct Row {
    // Becomes the label of the test row, so it is what a failure in findsEntries is reported
    // under.
    const char *name;
    QString query;
    QStringList found;
};

// A row added here is also taken apart by typingALetterOnlyNarrows and bothEnginesAgree, which use
// its query and ignore its expected names.
const QList<Row> &rows()
{
    // Each Chinese character may be typed as a whole reading or as the start of one: "elesnzd"
    // takes one letter each from 二〇二四年账单. The rows that find nothing are there for near misses.
    // 怹Zone holds the bytes 90 5A 5A, so a search that went byte by byte would find "zz" in it,
    // and 乤b. holds 81 61 62 2E, which would give "ab.".
    static const QList<Row> table{
        {"initials", u"zfb"_qs, {u"支付宝"_qs}},
        {"whole syllables", u"zhifubao"_qs, {u"支付宝"_qs}},
        {"syllables and initials mixed", u"zhifb"_qs, {u"支付宝"_qs}},
        {"zh as an initial", u"zhfb"_qs, {u"支付宝"_qs}},
        {"upper-case letters", u"ZhiFB"_qs, {u"支付宝"_qs}},
        {"syllable begun at the end", u"zhifubA"_qs, {u"支付宝"_qs}},
        {"syllable begun in the middle", u"zhifbaa"_qs, {}},
        {"syllable broken off in the middle", u"zhiffb"_qs, {}},
        {"行 read hang", u"zsyh"_qs, {u"招商银行"_qs}},
        {"行 read xing", u"zsyx"_qs, {u"招商银行"_qs}},
        {"行 read xing, whole", u"zhaoshangyinxing"_qs, {u"招商银行"_qs}},
        {"重 read chong", u"cq"_qs, {u"重庆航空"_qs}},
        {"重 read zhong", u"zq"_qs, {u"重庆航空"_qs}},
        {"重庆 in whole syllables", u"chongqing"_qs, {u"重庆航空"_qs}},
        {"长 read chang", u"changcheng"_qs, {u"长城宽带"_qs}},
        // And 账单, zhang chan.
        {"长 read zhang", u"zhangc"_qs, {u"长城宽带"_qs, u"二〇二四年账单"_qs}},
        {"乐 read le", u"lele"_qs, {u"长城宽带"_qs}},
        {"乐 read yue", u"yueyue"_qs, {u"长城宽带"_qs}},
        {"了 read liao", u"liaojie"_qs, {u"长城宽带"_qs}},
        {"了 read le", u"lej"_qs, {u"长城宽带"_qs}},
        {"ü typed v", u"lvs"_qs, {u"绿色家园"_qs}},
        {"ü typed ü", u"lüsejy"_qs, {u"绿色家园"_qs}},
        {"ü with a tone mark", u"nǚwang"_qs, {u"绿色家园"_qs}},
        {"üe typed ve", u"lved"_qs, {u"绿色家园"_qs}},
        {"üe typed ue", u"lued"_qs, {u"绿色家园"_qs}},
        {"u is not ü", u"nuw"_qs, {}},
        // 先 xian, 西安 xi an, and 箱 xiang, which begins with xian.
        {"xian is one syllable or two", u"xian"_qs, {u"招商银行"_qs, u"西安旅游"_qs, u"QQ邮箱"_qs}},
        {"apostrophe splits syllables", u"xi'an"_qs, {u"西安旅游"_qs}},
        {"space splits syllables", u"xi an"_qs, {u"西安旅游"_qs}},
        {"spaces at the ends ignored", u" xi'an  "_qs, {u"西安旅游"_qs}},
        {"space beside Chinese matches nothing", u"qq you xiang"_qs, {u"QQ邮箱"_qs}},
        {"space between Latin is a space", u"my bank"_qs, {u"QQ邮箱"_qs}},
        {"space matches a run of spaces", u"bank account"_qs, {u"QQ邮箱"_qs}},
        {"space matches an apostrophe", u"o brien"_qs, {u"QQ邮箱"_qs}},
        {"Latin words are not run together", u"mybank"_qs, {}},
        {"Latin text ignores case", u"ALIPAY"_qs, {u"支付宝"_qs}},
        {"apostrophe in Latin text", u"O'Brien"_qs, {u"QQ邮箱"_qs}},
        {"Chinese query", u"银行"_qs, {u"招商银行"_qs}},
        {"Chinese query in order only", u"行银"_qs, {}},
        {"Chinese and Latin", u"qq邮箱"_qs, {u"QQ邮箱"_qs}},
        {"Chinese then pinyin", u"邮x"_qs, {u"QQ邮箱"_qs}},
        {"〇 read ling", u"erling"_qs, {u"二〇二四年账单"_qs}},
        {"〇 by its initial", u"elesnzd"_qs, {u"二〇二四年账单"_qs}},
        // And "travel" in an address.
        {"〇 begun at the end", u"el"_qs, {u"西安旅游"_qs, u"二〇二四年账单"_qs}},
        {"〇 itself", u"二〇"_qs, {u"二〇二四年账单"_qs}},
        {"〇 is not 零", u"二零"_qs, {}},
        {"digits", u"138"_qs, {u"招商银行"_qs}},
        {"digits are not tones", u"lv4"_qs, {}},
        {"whole pinyin of a long remark",
         u"zhonghuarenmingongheguoshanxishengxianshiyantaqudayantabeiguangchang"_qs,
         {u"西安旅游"_qs}},
        {"long pinyin with one wrong syllable",
         u"zhonghuarenmengongheguoshanxishengxianshiyantaqudayantabeiguangchang"_qs,
         {}},
        {"second byte Z is no letter", u"zz"_qs, {}},
        {"second byte a is no letter", u"ab."_qs, {}},
        {"character whose second byte looks like a letter", u"tz"_qs, {u"怹Zone"_qs}},
        {"and by its reading", u"xb."_qs, {u"怹Zone"_qs}},
        {"text cut inside a character", u"abb"_qs, {}},
        {"before the cut", u"ab"_qs, {u"备注"_qs}},
        {"character outside code page 936", u"😀"_qs, {}},
    };
    return table;
}
} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once for each row of the
// _data slot that shares its name. The last three have no rows: they loop by themselves and stop
// at the first failure, so their messages have to name the query and the text.
class TestQuery : public QObject
{
    Q_OBJECT

private slots:
    void findsEntries_data();
    void findsEntries();
    void emptyQuery_data();
    void emptyQuery();
    void bytes_data();
    void bytes();
    void narrows_data();
    void narrows();
    void everyPieceOfATextFindsIt();
    void typingALetterOnlyNarrows();
    void bothEnginesAgree();
};

// The column names and types here must be the ones QFETCH asks for in findsEntries, as they are
// matched at run time.
void TestQuery::findsEntries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    for (const Row &row : rows())
        QTest::newRow(row.name) << row.query << row.found;
}

// An entry too many, one missing or one out of vault order fails alike. For a row that expects
// nothing both sides join to an empty string.
void TestQuery::findsEntries()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    // Joined, so that a failure shows the names.
    QCOMPARE(found(search::Query(query)).join(u' '), expected.join(u' '));
}

// Separators alone count as nothing typed, so pressing space in an empty field must not hide the
// entries. A character that cannot be encoded does count as typed: it has to find nothing, not
// everything.
void TestQuery::emptyQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("empty");
    QTest::newRow("nothing typed") << QString() << true;
    QTest::newRow("blank") << u"  \t"_qs << true;
    QTest::newRow("only separators") << u" ' "_qs << true;
    QTest::newRow("one letter") << u"a"_qs << false;
    QTest::newRow("character outside code page 936") << u"😀"_qs << false;
}

void TestQuery::emptyQuery()
{
    QFETCH(QString, query);
    QFETCH(bool, empty);
    const search::Query q(query);
    // The comparison after this one works in both directions. An empty query must find all ten
    // entries, and one that is not empty must miss at least one, so "a" would fail if it matched
    // throughout.
    QCOMPARE(q.isEmpty(), empty);
    // An empty query is no filter; any other finds only what it names.
    QCOMPARE(found(q).size() == vault().size(), empty);
}

// The texts are raw bytes that do not pass through gbk(), so they can hold sequences that are not
// valid characters.
void TestQuery::bytes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("lone first byte at the end") << u"b"_qs << QByteArray("ab\xB1") << true;
    // The text has a single b. B1 is the first byte of 宝, read bao, and must not serve as the
    // second b when its other half is missing.
    QTest::newRow("lone first byte is not a character")
        << u"bb"_qs << QByteArray("ab\xB1") << false;
    // A second byte is 40 or higher, so 30 cannot follow 81 and is read as the digit 0, with the a
    // after it. The literal is split because a hex escape takes in all the hex digits that follow,
    // and a is one.
    QTest::newRow("first byte before a byte that cannot follow it") << u"0a"_qs
                                                                    << QByteArray("\x81\x30"
                                                                                  "a")
                                                                    << true;
    QTest::newRow("that first byte is no character") << u"x0"_qs
                                                     << QByteArray("\x81\x30"
                                                                   "a")
                                                     << false;
    // 80 is a character by itself in code page 936. Taken for a first byte, it would swallow or
    // hide the 5. The literal is split for the same reason as above.
    QTest::newRow("euro sign, one byte") << u"€5"_qs
                                         << QByteArray("\x80"
                                                       "5")
                                         << true;
    // 5A alone is the letter Z, but here it is the second half of 怹. Folding case over bytes
    // instead of characters would turn it into a z.
    QTest::newRow("second byte Z never folds") << u"z"_qs << QByteArray("\x90\x5A") << false;
    QTest::newRow("second byte a never starts a match")
        << u"a"_qs << QByteArray("\x81\x61") << false;
    QTest::newRow("empty text") << u"a"_qs << QByteArray() << false;
}

void TestQuery::bytes()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, text);
    QFETCH(bool, matches);
    QCOMPARE(search::Query(query).Matches(text), matches);
}

// True means that whatever the later query finds, the earlier one found too, so searching the
// earlier result is enough.
void TestQuery::narrows_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("narrows");
    QTest::newRow("a letter more") << u"zh"_qs << u"zhi"_qs << true;
    // A separator at the end of the earlier query is ignored, so "zhi " finds what "zhi" does and
    // adding f can only reduce that.
    QTest::newRow("a separator and a letter more") << u"zhi "_qs << u"zhi f"_qs << true;
    QTest::newRow("the same in other case") << u"Zhi"_qs << u"zhi"_qs << true;
    // An empty query finds everything, so any query narrows it. The reverse row, "to nothing",
    // must be false, or clearing the field would leave the old result on show.
    QTest::newRow("from nothing") << QString() << u"z"_qs << true;
    QTest::newRow("a letter fewer") << u"zhi"_qs << u"zh"_qs << false;
    QTest::newRow("to nothing") << u"z"_qs << QString() << false;
    QTest::newRow("another letter") << u"zhi"_qs << u"zha"_qs << false;
    // ī is not i with something added: "zhī" does not begin with "zhi", so its results need not
    // lie within the earlier ones.
    QTest::newRow("a letter with a tone mark is another character")
        << u"zhi"_qs << u"zhī"_qs << false;
}

void TestQuery::narrows()
{
    QFETCH(QString, earlier);
    QFETCH(QString, later);
    QFETCH(bool, narrows);
    // The later query is the object and the earlier one the argument. Swapped, "zh" then "zhi"
    // would come out false.
    QCOMPARE(search::Query(later).Narrows(search::Query(earlier)), narrows);
}

// Whatever the program shows of a text, typed back, finds it: any run of its
// characters, in either case.
void TestQuery::everyPieceOfATextFindsIt()
{
    for (const Entry &e : vault()) {
        for (const QByteArray &bytes : e.texts()) {
            // The pieces are cut from the decoded text, so they are whole characters, while the
            // search runs on the stored bytes. Whatever Decode shows for the lone B1 after "ab"
            // has to find that text too.
            const QString text = cp936::Decode(bytes);
            for (qsizetype from = 0; from < text.size(); ++from) {
                // Tries each length from each start: a text of 4 characters gives 4 + 3 + 2 + 1 =
                // 10 pieces, each also in upper case. Empty texts give none.
                for (qsizetype n = 1; from + n <= text.size(); ++n) {
                    for (const QString &piece : {text.mid(from, n), text.mid(from, n).toUpper()}) {
                        // Some pieces are only a separator, such as the space in "Tom O'Brien".
                        // They make an empty query, which has to match as well.
                        QVERIFY2(search::Query(piece).Matches(bytes),
                                 qPrintable(u"\"%1\" does not find \"%2\""_qs.arg(piece, text)));
                    }
                }
            }
        }
    }
}

// What Narrows promises: the find bar may test only its last result as the
// query grows.
void TestQuery::typingALetterOnlyNarrows()
{
    for (const Row &row : rows()) {
        // Compares neighbouring prefixes: "zfb" gives z with zf, then zf with zfb. The step from
        // an empty query is left to narrows_data. Lengths count UTF-16 units, so 😀 is first tried
        // as half a pair.
        for (qsizetype n = 1; n < row.query.size(); ++n) {
            const search::Query shorter(row.query.left(n));
            const search::Query longer(row.query.left(n + 1));
            // Checks the promise first, then below that real matches keep it. That is done text by
            // text, which is stricter than by entry: a longer query may not move to another text
            // of the same entry.
            QVERIFY2(longer.Narrows(shorter), qPrintable(row.query.left(n + 1)));
            for (const Entry &e : vault())
                for (const QByteArray &text : e.texts())
                    QVERIFY2(!longer.Matches(text) || shorter.Matches(text),
                             qPrintable(u"\"%1\" finds \"%2\" but \"%3\" does not"_qs.arg(
                                 row.query.left(n + 1), cp936::Decode(text), row.query.left(n))));
        }
    }
}

// Queries of more than 63 characters take the slower engine; both must give
// the same answers.
void TestQuery::bothEnginesAgree()
{
    for (const Row &row : rows()) {
        for (qsizetype n = 1; n <= row.query.size(); ++n) {
            const search::detail::Compiled compiled(row.query.left(n));
            // The two queries for the whole remark have 68 letters. Their longest prefixes are
            // beyond the bit engine and are skipped, while the shorter ones are still compared.
            if (!compiled.usesBits())
                continue;
            for (const Entry &e : vault()) {
                for (const QByteArray &text : e.texts()) {
                    // Unsigned, so that first bytes from 81 up are not negative. The engines get
                    // the length separately, and it is 0 for an empty text.
                    const auto *p = reinterpret_cast<const std::uint8_t *>(text.constData());
                    // This compares the engines with each other, not with the right answer; an
                    // error they share would have to show in findsEntries.
                    QVERIFY2(compiled.MatchesByBits(p, std::size_t(text.size())) ==
                                 compiled.MatchesByPositions(p, std::size_t(text.size())),
                             qPrintable(u"engines differ on \"%1\" in \"%2\""_qs.arg(
                                 row.query.left(n), cp936::Decode(text))));
                }
            }
        }
    }
}

// No application object is created, so code called from these tests must not need one.
QTEST_APPLESS_MAIN(TestQuery)
#include "tst_query.moc"
