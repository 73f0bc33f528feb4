#include "PasswordStrength.h"

#include <sodium.h>
#include <zxcvbn.h>

#include <algorithm>
#include <cmath>

namespace passwordstrength
{

Estimate Assess(const QString &password)
{
    if (password.isEmpty())
        return {};
    // zxcvbn reads bytes: UTF-8 lets it know the ASCII of a mixed password,
    // and scores the rest as random bytes.
    QByteArray bytes = password.toUtf8();
    const double bits = ZxcvbnMatch(bytes.constData(), nullptr, nullptr);
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));

    // zxcvbn gives bits of entropy: guesses = 2^bits.
    const double log10Guesses = std::max(0.0, bits) * std::log10(2.0);
    Level level = Level::Strong;
    if (log10Guesses < WeakBelowLog10)
        level = Level::Weak;
    else if (log10Guesses < FairBelowLog10)
        level = Level::Fair;
    return {level, log10Guesses};
}

QString Describe(const Estimate &estimate)
{
    QString word;
    switch (estimate.level) {
    case Level::None:
        return {};
    case Level::Weak:
        word = QStringLiteral("弱");
        break;
    case Level::Fair:
        word = QStringLiteral("一般");
        break;
    case Level::Strong:
        word = QStringLiteral("强");
        break;
    }
    return QStringLiteral("%1：%2").arg(word, DescribeGuesses(estimate.log10Guesses));
}

Guesses GuessesInWords(double log10Guesses)
{
    // Far enough below the next whole power that the rounding of
    // pow() and log10() does not drop 10^14 to 99 万亿.
    constexpr double Slack = 1e-9;
    const double l = std::max(0.0, log10Guesses);
    if (l + Slack >= 16)
        return {QStringLiteral("1 亿亿"), true};
    const int power = int(std::floor(l + Slack));
    // Two significant digits, rounded down: 10..99 times 10^(power - 1);
    // below 10, the single digit.
    long long value;
    if (power == 0) {
        value = std::max(1LL, (long long)std::floor(std::pow(10.0, l) + Slack));
    } else {
        const int digits = int(std::floor(std::pow(10.0, l - power + 1) + Slack));
        value = std::clamp(digits, 10, 99);
        for (int k = 1; k < power; ++k)
            value *= 10;
    }
    struct Unit {
        long long size;
        const char16_t *name;
    };
    static constexpr Unit Units[] = {
        {1'000'000'000'000LL, u"万亿"}, {100'000'000LL, u"亿"}, {10'000LL, u"万"}};
    for (const Unit &unit : Units) {
        if (value < unit.size)
            continue;
        const QString name = QString::fromUtf16(unit.name);
        // Two significant digits leave at most one after the point.
        if (value % unit.size == 0)
            return {QStringLiteral("%1 %2").arg(value / unit.size).arg(name)};
        return {QStringLiteral("%1.%2 %3")
                    .arg(value / unit.size)
                    .arg(value % unit.size / (unit.size / 10))
                    .arg(name)};
    }
    return {QString::number(value)};
}

QString DescribeGuesses(double log10Guesses)
{
    const Guesses guesses = GuessesInWords(log10Guesses);
    // "约 37 次猜测", "约 100 万亿次猜测": a unit and 次 run together, a bare
    // number stands apart.
    const bool bare = guesses.number.back().isDigit();
    return QStringLiteral("%1 %2%3次猜测")
        .arg(guesses.above ? QStringLiteral("超过") : QStringLiteral("约"), guesses.number,
             bare ? QStringLiteral(" ") : QString());
}

} // namespace passwordstrength
