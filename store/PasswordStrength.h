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

// A number of guesses, given by its base-10 logarithm, as a reader of
// Chinese takes it in at a glance: in 万, 亿 and 万亿, to two significant
// digits, rounded down ("100 万亿", "3.6 亿", "97 万", "1200", "37").
// Rounded down, a number never reads as reaching a bound it is below (a
// weak password, below 10^6, never reads "100 万"). From 10^16 on, where
// those units run out, it is "1 亿亿" and the text says "超过" (above).
struct Guesses {
    QString number;
    bool above = false;
};
Guesses GuessesInWords(double log10Guesses);

// "弱", "一般" or "强" with the guesses, as the entry dialog's tip shows
// them: "强：约 100 万亿次猜测", "弱：约 37 次猜测", "强：超过 1 亿亿次猜测".
// Empty for Level::None.
QString Describe(const Estimate &estimate);
// The guesses alone: "约 100 万亿次猜测".
QString DescribeGuesses(double log10Guesses);

} // namespace passwordstrength
