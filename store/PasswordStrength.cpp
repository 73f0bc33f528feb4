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
    // Rounded down, so the power shown never crosses the bound of the word
    // beside it (a weak password never reads "约 10^6").
    const QString guesses =
        estimate.log10Guesses < 3
            ? QString::number(std::llround(std::pow(10.0, estimate.log10Guesses)))
            : QStringLiteral("10^%1").arg(int(std::floor(estimate.log10Guesses)));
    return QStringLiteral("%1：约 %2 次猜测").arg(word, guesses);
}

} // namespace passwordstrength
