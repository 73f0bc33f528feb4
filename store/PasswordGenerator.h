#pragma once
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>

// Passwords made for the user: upper- and lower-case letters, digits and the
// symbols websites commonly accept, at least one of each. Every character is
// ASCII, one byte in code page 936 as in UTF-8, so a password of up to 20
// characters fits the entry's 20-byte password field.
namespace passwordgen
{

inline constexpr int DefaultLength = 16;
// Below four a password cannot hold one character of each class; above 20
// it no longer fits the password field.
inline constexpr int MinLength = 4;
inline constexpr int MaxLength = 20;

// The classes, each of which a password holds at least once. The symbols
// leave out quotes, backslash and space, which some sign-up forms refuse or
// mangle.
inline constexpr QByteArrayView Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr QByteArrayView Lower = "abcdefghijklmnopqrstuvwxyz";
inline constexpr QByteArrayView Digits = "0123456789";
inline constexpr QByteArrayView Symbols = "!@#$%^&*-_=+?";
inline constexpr QByteArrayView Classes[] = {Upper, Lower, Digits, Symbols};

// A number from 0 up to but not including its argument, each equally likely.
using UniformSource = std::function<std::uint32_t(std::uint32_t upperBound)>;

// A password of `length` characters (MinLength to MaxLength; anything else
// throws std::invalid_argument), equally likely to be any of the strings of
// that length over the four classes that hold every class: each character is
// drawn uniformly from all of them, and a password lacking a class is drawn
// again whole. Mending only the lacking place would make passwords with a
// single symbol more likely than their share. Drawn from libsodium's
// randombytes_uniform, the system's secure random source.
QByteArray Generate(int length = DefaultLength);
// The same from another source, for the test suites.
QByteArray Generate(int length, const UniformSource &uniform);

} // namespace passwordgen
