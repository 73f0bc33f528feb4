// How hard a password is to guess: zxcvbn's figure turned into the three
// words of the entry dialog at zxcvbn's own score bounds, and the tip's text.
#include "store/PasswordStrength.h"

#include <QTest>

using passwordstrength::Level;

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
    QTest::newRow("Chinese characters") << "我的密码" << Level::Strong;
}

// Dictionary words, walks, repeats and dates count for little however long
// they are; random characters count in full.
void TestPasswordStrength::levels()
{
    QFETCH(QString, password);
    QFETCH(Level, level);
    const passwordstrength::Estimate e = passwordstrength::Assess(password);
    QVERIFY2(e.level == level,
             qPrintable(
                 QStringLiteral("10^%1 guesses, level %2").arg(e.log10Guesses).arg(int(e.level))));
    const double low = level == Level::Weak ? 0 : level == Level::Fair ? 6 : 10;
    const double high = level == Level::Weak ? 6 : level == Level::Fair ? 10 : 1000;
    QVERIFY2(e.log10Guesses >= low && e.log10Guesses < high,
             qPrintable(QString::number(e.log10Guesses)));
}

void TestPasswordStrength::emptyGetsNoWord()
{
    const passwordstrength::Estimate e = passwordstrength::Assess(QString());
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
    QTest::newRow("just below a million, not rounded up")
        << Level::Weak << 5.99 << "弱：约 10^5 次猜测";
    QTest::newRow("fair") << Level::Fair << 8.37 << "一般：约 10^8 次猜测";
    QTest::newRow("strong") << Level::Strong << 14.07 << "强：约 10^14 次猜测";
}

void TestPasswordStrength::describe()
{
    QFETCH(Level, level);
    QFETCH(double, log10Guesses);
    QFETCH(QString, text);
    QCOMPARE(passwordstrength::Describe({level, log10Guesses}), text);
}

QTEST_APPLESS_MAIN(TestPasswordStrength)
#include "tst_passwordstrength.moc"
