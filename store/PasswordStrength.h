#pragma once
#include <QString>

// How hard a password is to guess, as zxcvbn (the estimator KeePassXC uses)
// reckons it: dictionary words, names, keyboard walks, dates, repeats and
// sequences count for little; only what is left counts as chosen at random.
namespace passwordstrength
{

enum class Level { None, Weak, Fair, Strong };

struct Estimate {
    // None for an empty password, which gets no word at all.
    Level level = Level::None;
    // The base-10 logarithm of the guesses an attacker needs.
    double log10Guesses = 0;
};

// The bounds of zxcvbn's own scores: below 10^6 guesses it scores 0 or 1
// (weak, found by an online attack that is not throttled), below 10^10 it
// scores 2 (fair: safe against an online attack, not against a stolen file),
// from there 3 or 4 (strong).
inline constexpr double WeakBelowLog10 = 6;
inline constexpr double FairBelowLog10 = 10;

Estimate Assess(const QString &password);

// "弱", "一般" or "强" with the guesses, as the entry dialog's tip shows
// them: "强：约 10^14 次猜测"; a few guesses are counted out ("弱：约 2 次猜测").
// Empty for Level::None.
QString Describe(const Estimate &estimate);

} // namespace passwordstrength
