// Passwords made for the user: the characters they may hold, one of each
// kind at least, their length, the field that must hold them, and no kind or
// character or place favoured beyond chance.
#include "store/PasswordGenerator.h"
#include "store/Vault.h"

#include <QTest>

#include <array>
#include <bit>
#include <cmath>
#include <random>

namespace
{
// The four kinds as a person reads them, written out here rather than taken
// from the generator.
const std::array<QByteArray, 4> Kinds = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                         "0123456789", "!@#$%^&*-_=+?"};
const QByteArray All = Kinds[0] + Kinds[1] + Kinds[2] + Kinds[3];

int kindOf(char c)
{
    for (int k = 0; k < 4; ++k)
        if (Kinds[k].contains(c))
            return k;
    return -1;
}

// Q(a, x), the regularized upper incomplete gamma function: by its series
// below a + 1, by its continued fraction (Lentz) above, where the series
// would lose the small tail to rounding.
double upperGamma(double a, double x)
{
    if (x <= 0)
        return 1;
    const double prefix = std::exp(-x + a * std::log(x) - std::lgamma(a));
    if (x < a + 1) {
        double term = 1 / a, sum = term;
        for (int n = 1; n < 10000 && std::abs(term) > std::abs(sum) * 1e-16; ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return 1 - sum * prefix;
    }
    constexpr double Tiny = 1e-300;
    double b = x + 1 - a, c = 1 / Tiny, d = 1 / b, h = d;
    for (int i = 1; i < 10000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        d = 1 / (std::abs(d) < Tiny ? Tiny : d);
        c = b + an / c;
        c = std::abs(c) < Tiny ? Tiny : c;
        h *= d * c;
        if (std::abs(d * c - 1) < 1e-16)
            break;
    }
    return prefix * h;
}

// The chance that a fair sample gives a chi-square statistic this large.
double chiSquareTail(double statistic, int degreesOfFreedom)
{
    return upperGamma(degreesOfFreedom / 2.0, statistic / 2.0);
}

// Each check below fails a fair generator once in a billion runs.
constexpr double FalseAlarm = 1e-9;

// The chance that one place of a password of `length` holds one given
// character of each kind, when every password of that length holding all
// four kinds is equally likely. By inclusion and exclusion over the kinds
// that are missing: the strings lacking the kinds of a set S number
// (75 - |S's characters|)^length.
std::array<double, 4> expectedChance(int length)
{
    const double total = All.size();
    const auto lacking = [&](int missing, int len) {
        double sum = 0;
        for (int set = 0; set < 16; ++set) {
            if ((set & missing) != missing)
                continue;
            qsizetype left = All.size();
            for (int k = 0; k < 4; ++k)
                if (set & (1 << k))
                    left -= Kinds[k].size();
            const int sign = (std::popcount(unsigned(set & ~missing)) % 2) ? -1 : 1;
            sum += sign * std::pow(double(left) / total, len);
        }
        return sum;
    };
    // All strings of the length holding every kind, as a share of all.
    const double valid = lacking(0, length);
    std::array<double, 4> chance{};
    for (int k = 0; k < 4; ++k) {
        // One place holds that character; the other places hold every other
        // kind. The sets then range over the kinds but k.
        double rest = 0;
        for (int set = 0; set < 16; ++set) {
            if (set & (1 << k))
                continue;
            qsizetype left = All.size();
            for (int j = 0; j < 4; ++j)
                if (set & (1 << j))
                    left -= Kinds[j].size();
            rest += (std::popcount(unsigned(set)) % 2 ? -1 : 1) *
                    std::pow(double(left) / total, length - 1);
        }
        chance[k] = rest / total / valid;
    }
    return chance;
}

// The ways of making passwords the bias check is run on: the program's, and
// two with a known bias that the check must catch.
enum class Maker {
    Program,
    // A lacking kind mended by overwriting one place: passwords with few
    // symbols or digits come out more often than their share.
    MendedInPlace,
    // A kind chosen first, then a character of it: digits and symbols are
    // drawn as often as letters.
    KindFirst,
};

QByteArray make(Maker maker, int length, std::mt19937 &random)
{
    if (maker == Maker::Program)
        return passwordgen::Generate(length);
    const auto below = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, n - 1)(random);
    };
    QByteArray password(length, '\0');
    for (char &c : password) {
        if (maker == Maker::KindFirst) {
            const QByteArray &kind = Kinds[below(4)];
            c = kind[below(kind.size())];
        } else {
            c = All[below(All.size())];
        }
    }
    for (;;) {
        int lacking = -1;
        for (int k = 0; k < 4 && lacking < 0; ++k) {
            bool found = false;
            for (char c : password)
                found = found || kindOf(c) == k;
            if (!found)
                lacking = k;
        }
        if (lacking < 0)
            return password;
        password[below(length)] = Kinds[lacking][below(Kinds[lacking].size())];
    }
}
} // namespace

class TestPasswordGen : public QObject
{
    Q_OBJECT

private slots:
    void tailOfTheChiSquareDistribution_data();
    void tailOfTheChiSquareDistribution();
    void everyKindAndNothingElse_data();
    void everyKindAndNothingElse();
    void defaultIsSixteen();
    void lengthOutsideTheFieldRefused_data();
    void lengthOutsideTheFieldRefused();
    void longestFitsThePasswordField();
    void lackingDraftDrawnAgainWhole_data();
    void lackingDraftDrawnAgainWhole();
    void noBiasBeyondChance_data();
    void noBiasBeyondChance();
};

// The check's own yardstick: against tables for odd degrees of freedom, and
// for even ones against the closed form, the chance of fewer than df/2
// events of a Poisson count of mean x/2.
void TestPasswordGen::tailOfTheChiSquareDistribution_data()
{
    QTest::addColumn<double>("statistic");
    QTest::addColumn<int>("df");
    QTest::addColumn<double>("tail");
    const auto poisson = [](double x, int df) {
        double term = std::exp(-x / 2), sum = 0;
        for (int i = 0; i < df / 2; ++i) {
            sum += term;
            term *= x / 2 / (i + 1);
        }
        return sum;
    };
    QTest::newRow("1 degree, 5 %") << 3.841459 << 1 << 0.05;
    QTest::newRow("3 degrees, 0.1 %") << 16.266236 << 3 << 0.001;
    for (double x : {60.0, 74.0, 105.0, 180.0, 250.0})
        QTest::addRow("74 degrees, %g", x) << x << 74 << poisson(x, 74);
}

void TestPasswordGen::tailOfTheChiSquareDistribution()
{
    QFETCH(double, statistic);
    QFETCH(int, df);
    QFETCH(double, tail);
    const double got = chiSquareTail(statistic, df);
    QVERIFY2(std::abs(got - tail) <= tail * 1e-3, qPrintable(QString::number(got)));
}

void TestPasswordGen::everyKindAndNothingElse_data()
{
    QTest::addColumn<int>("length");
    for (int length : {4, 5, 16, 19, 20})
        QTest::addRow("%d characters", length) << length;
}

void TestPasswordGen::everyKindAndNothingElse()
{
    QFETCH(int, length);
    for (int i = 0; i < 2000; ++i) {
        const QByteArray password = passwordgen::Generate(length);
        QCOMPARE(password.size(), length);
        std::array<int, 4> seen{};
        for (char c : password) {
            QVERIFY2(kindOf(c) >= 0, password.constData());
            ++seen[kindOf(c)];
        }
        for (int k = 0; k < 4; ++k)
            QVERIFY2(seen[k] > 0, password.constData());
        for (char never : {'"', '\'', '\\', ' ', '`'})
            QVERIFY2(!password.contains(never), password.constData());
    }
}

void TestPasswordGen::defaultIsSixteen()
{
    QCOMPARE(passwordgen::Generate().size(), 16);
    QVERIFY2(passwordgen::Generate() != passwordgen::Generate(), "two draws gave the same");
}

void TestPasswordGen::lengthOutsideTheFieldRefused_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("negative") << -1;
    QTest::newRow("none") << 0;
    QTest::newRow("3: no room for every kind") << 3;
    QTest::newRow("21: one more than the field holds") << 21;
    QTest::newRow("a whole record") << 165;
}

void TestPasswordGen::lengthOutsideTheFieldRefused()
{
    QFETCH(int, length);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, passwordgen::Generate(length));
}

void TestPasswordGen::longestFitsThePasswordField()
{
    QCOMPARE(qsizetype(decltype(TLockboxRecord::Password)::Capacity),
             qsizetype(passwordgen::MaxLength));
    const QByteArray password = passwordgen::Generate(passwordgen::MaxLength);
    TLockboxRecord record;
    record.Password.Assign(password);
    QCOMPARE(record.Password.Text(), password);
}

// A draft lacking a kind is thrown away whole: the password that follows it
// is the one the draws after it alone give, every draw from all 75
// characters.
void TestPasswordGen::lackingDraftDrawnAgainWhole_data()
{
    QTest::addColumn<int>("length");
    for (int length : {4, 16, 20})
        QTest::addRow("%d characters", length) << length;
}

void TestPasswordGen::lackingDraftDrawnAgainWhole()
{
    QFETCH(int, length);
    struct Source {
        explicit Source(int zeros) : zerosFirst(zeros) {}
        int zerosFirst;
        std::mt19937 random{20240917};
        QList<std::uint32_t> bounds;
        std::uint32_t operator()(std::uint32_t bound)
        {
            bounds << bound;
            if (zerosFirst > 0) {
                --zerosFirst;
                return 0;
            }
            return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
        }
    };
    // One character `length` times: it lacks three kinds.
    Source afterLacking(length);
    Source alone(0);
    const QByteArray after = passwordgen::Generate(length, std::ref(afterLacking));
    const QByteArray direct = passwordgen::Generate(length, std::ref(alone));
    QCOMPARE(after, direct);
    QCOMPARE(afterLacking.bounds.size(), alone.bounds.size() + length);
    QCOMPARE(alone.bounds.size() % length, 0);
    for (std::uint32_t bound : afterLacking.bounds)
        QCOMPARE(bound, std::uint32_t(All.size()));
}

void TestPasswordGen::noBiasBeyondChance_data()
{
    QTest::addColumn<Maker>("maker");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("biased");
    QTest::newRow("16 characters") << Maker::Program << 16 << false;
    QTest::newRow("4 characters: one of each kind") << Maker::Program << 4 << false;
    QTest::newRow("20 characters") << Maker::Program << 20 << false;
    QTest::newRow("caught: a lacking kind mended in place") << Maker::MendedInPlace << 16 << true;
    QTest::newRow("caught: the kind drawn first") << Maker::KindFirst << 16 << true;
}

// 20,000 passwords. A chi-square test of how often each character comes and
// how often each kind comes, over all places and at each place, against the
// chances of a uniform choice among all passwords holding every kind.
void TestPasswordGen::noBiasBeyondChance()
{
    QFETCH(Maker, maker);
    QFETCH(int, length);
    QFETCH(bool, biased);
    constexpr int Passwords = 20000;
    std::mt19937 random(7);
    QList<std::array<qint64, 75>> atPlace(length);
    for (int i = 0; i < Passwords; ++i) {
        const QByteArray password = make(maker, length, random);
        QCOMPARE(password.size(), length);
        for (int place = 0; place < length; ++place)
            ++atPlace[place][All.indexOf(password[place])];
    }
    const std::array<double, 4> chance = expectedChance(length);
    double sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += chance[k] * Kinds[k].size();
    QVERIFY2(std::abs(sum - 1) < 1e-12, "the chances of one place add up to one");

    std::array<qint64, 75> overall{};
    for (const auto &counts : atPlace)
        for (int c = 0; c < 75; ++c)
            overall[c] += counts[c];
    // The smallest tail of all checks, and where it came from.
    double least = 1;
    QString where;
    const auto check = [&](const std::array<qint64, 75> &counts, qint64 samples,
                           const QString &name) {
        double byCharacter = 0;
        std::array<double, 4> kindCount{};
        for (int c = 0; c < 75; ++c) {
            const double expected = samples * chance[kindOf(All[c])];
            byCharacter += std::pow(counts[c] - expected, 2) / expected;
            kindCount[kindOf(All[c])] += counts[c];
        }
        double byKind = 0;
        for (int k = 0; k < 4; ++k) {
            const double expected = samples * chance[k] * Kinds[k].size();
            byKind += std::pow(kindCount[k] - expected, 2) / expected;
        }
        // At four characters each kind is there exactly once: the kinds'
        // counts are fixed, and they have no freedom left.
        const int kindFreedom = length == 4 ? 0 : 3;
        for (const auto &[tail, what] :
             {std::pair{chiSquareTail(byCharacter, 74), QStringLiteral("characters")},
              std::pair{kindFreedom ? chiSquareTail(byKind, kindFreedom) : 1.0,
                        QStringLiteral("kinds")}}) {
            if (tail < least) {
                least = tail;
                where = QStringLiteral("%1, %2: %3").arg(name, what).arg(tail);
            }
        }
    };
    check(overall, qint64(Passwords) * length, QStringLiteral("all places"));
    for (int place = 0; place < length; ++place)
        check(atPlace[place], Passwords, QStringLiteral("place %1").arg(place + 1));

    if (biased)
        QVERIFY2(least < FalseAlarm, qPrintable(QStringLiteral("not caught; least ") + where));
    else
        QVERIFY2(least >= FalseAlarm, qPrintable(where));
}

QTEST_GUILESS_MAIN(TestPasswordGen)
#include "tst_passwordgen.moc"
