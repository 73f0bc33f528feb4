// How hard a password is to guess: zxcvbn's figure turned into the three
// words of the entry dialog at zxcvbn's own score bounds, and the tip's text.
#include "store/PasswordStrength.h"

#include <QTest>

using passwordstrength::Level;

// Checks the way from a password to the line shown about it. Assess gives an Estimate made of a
// level and the base-10 logarithm of the guesses, Describe turns an Estimate into text, and
// GuessesInWords words a number of guesses. Describe and GuessesInWords are fed figures written by
// hand, so their tests do not depend on how zxcvbn rates a password. The declaration below makes
// Level known to Qt's meta-type system, which test columns of that type need.
Q_DECLARE_METATYPE(passwordstrength::Level)

class TestPasswordStrength : public QObject
{
    Q_OBJECT
private slots:
    void levels_data();
    void levels();
    void emptyGetsNoWord();
    void describe_data();
    void describe();
    void guessesInWords_data();
    void guessesInWords();
};

void TestPasswordStrength::levels_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<Level>("level");
    QTest::newRow("digits in a row") << "123456" << Level::Weak;
    QTest::newRow("dictionary word") << "password" << Level::Weak;
    QTest::newRow("keyboard walk") << "qwertyuiop" << Level::Weak;
    QTest::newRow("one letter repeated") << "aaaaaaaaaaaa" << Level::Weak;
    QTest::newRow("date") << "19900101" << Level::Weak;
    QTest::newRow("two common words") << "correct horse" << Level::Fair;
    QTest::newRow("pinyin name and year") << "zhangsan1990" << Level::Fair;
    QTest::newRow("four common words") << "correct horse battery staple" << Level::Strong;
    QTest::newRow("word with substitutions") << "Tr0ub4dor&3" << Level::Strong;
    QTest::newRow("16 made characters") << "k7#Qm2!xVp9@Lw4z" << Level::Strong;
    // Only four characters, twelve bytes in UTF-8, yet expected to be strong: the row pins how
    // text outside ASCII is rated.
    QTest::newRow("Chinese characters") << "我的密码" << Level::Strong;
}

// Dictionary words, walks, repeats and dates count for little however long
// they are; random characters count in full.
void TestPasswordStrength::levels()
{
    QFETCH(QString, password);
    QFETCH(Level, level);
    const passwordstrength::Estimate e = passwordstrength::Assess(password);
    // Checked with a message of its own, so that a failure shows the exponent and tells how far
    // the password lies from the bound.
    QVERIFY2(e.level == level,
             qPrintable(
                 QStringLiteral("10^%1 guesses, level %2").arg(e.log10Guesses).arg(int(e.level))));
    // The bands are half-open: Weak is [0, 6), Fair is [6, 10), and Strong starts at 10, with 1000
    // as a mere ceiling. An exponent of exactly 6 is therefore Fair.
    const double low = level == Level::Weak ? 0 : level == Level::Fair ? 6 : 10;
    const double high = level == Level::Weak ? 6 : level == Level::Fair ? 10 : 1000;
    QVERIFY2(e.log10Guesses >= low && e.log10Guesses < high,
             qPrintable(QString::number(e.log10Guesses)));
}

void TestPasswordStrength::emptyGetsNoWord()
{
    const passwordstrength::Estimate e = passwordstrength::Assess(QString());
    // An empty password has a level apart from Weak, and Describe gives no text for it.
    QVERIFY(e.level == Level::None);
    QCOMPARE(passwordstrength::Describe(e), QString());
}

void TestPasswordStrength::describe_data()
{
    QTest::addColumn<Level>("level");
    QTest::addColumn<double>("log10Guesses");
    QTest::addColumn<QString>("text");
    QTest::newRow("one guess") << Level::Weak << 0.0 << "弱：约 1 次猜测";
    QTest::newRow("a few guesses counted out")
        << Level::Weak << std::log10(37.0) << "弱：约 37 次猜测";
    // 10^5.99 is about 977,000, or 97.7 万; rounding to nearest would give 98.
    QTest::newRow("just below a million, not rounded up")
        << Level::Weak << 5.99 << "弱：约 97 万次猜测";
    QTest::newRow("fair") << Level::Fair << 8.37 << "一般：约 2.3 亿次猜测";
    // 10^14.07 is about 117 万亿, and two significant digits rounded down leave 110.
    QTest::newRow("strong") << Level::Strong << 14.07 << "强：约 110 万亿次猜测";
    // Past the largest unit the wording changes from "about" to "more than", and the exponent no
    // longer shows.
    QTest::newRow("beyond the units") << Level::Strong << 31.5 << "强：超过 1 亿亿次猜测";
}

void TestPasswordStrength::describe()
{
    QFETCH(Level, level);
    QFETCH(double, log10Guesses);
    QFETCH(QString, text);
    QCOMPARE(passwordstrength::Describe({level, log10Guesses}), text);
}

// Numbers of guesses to words: two significant digits, rounded down, in the
// largest of 万, 亿 and 万亿 that the number reaches.
void TestPasswordStrength::guessesInWords_data()
{
    QTest::addColumn<double>("guesses");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("above");
    // Only the rows at 10^16 and beyond pass the last argument; the others expect a number that is
    // not a lower bound.
    const auto row = [](const char *name, double guesses, const char *words, bool above = false) {
        QTest::newRow(name) << guesses << QString::fromUtf8(words) << above;
    };
    row("one", 1, "1");
    row("below ten, no decimals", 7.9, "7");
    row("counted out", 37, "37");
    row("three digits rounded down to two", 999, "990");
    row("just below ten thousand", 9999, "9900");
    row("ten thousand is 1 万", 1e4, "1 万");
    row("one decimal within 万", 12345, "1.2 万");
    // 999,999 is 99.9999 万. Rounding up would show 100 万, the same as a full million.
    row("just below a million stays below 100 万", 999'999, "99 万");
    row("a million", 1e6, "100 万");
    row("tens of millions", 36'789'000, "3600 万");
    row("a hundred million is 1 亿", 1e8, "1 亿");
    row("one decimal within 亿", 2.34e8, "2.3 亿");
    row("ten billion", 1e10, "100 亿");
    row("just below a trillion", 9.99e11, "9900 亿");
    row("a trillion is 1 万亿", 1e12, "1 万亿");
    row("10^14 is 100 万亿", 1e14, "100 万亿");
    row("just below 10^16", 9.99e15, "9900 万亿");
    row("10^16 and above: above 1 亿亿", 1e16, "1 亿亿", true);
    row("far above", 1e40, "1 亿亿", true);
}

void TestPasswordStrength::guessesInWords()
{
    QFETCH(double, guesses);
    QFETCH(QString, words);
    QFETCH(bool, above);
    // The function gets only the logarithm, so turning it back into a number may land a hair below
    // a whole one. The exact rows allow no such slip: 1e6 must give 100 万 and not 99 万.
    const passwordstrength::Guesses got = passwordstrength::GuessesInWords(std::log10(guesses));
    QCOMPARE(got.number, words);
    QCOMPARE(got.above, above);
}

// No application object is created; the tests only call functions and need no event loop.
QTEST_APPLESS_MAIN(TestPasswordStrength)
#include "tst_passwordstrength.moc"
