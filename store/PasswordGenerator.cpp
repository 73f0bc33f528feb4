/*
 * Builds a random password by drawing each character from all classes joined together and
 * redrawing the whole string until no class is missing. The one-argument overload passes
 * libsodium's generator to the other as its source.
 */
#include "PasswordGenerator.h"

#include <sodium.h>

#include <stdexcept>

namespace passwordgen
{

namespace
{
QByteArray alphabet()
{
    QByteArray all;
    for (QByteArrayView c : Classes)
        all += c;
    return all;
}

bool holdsEveryClass(const QByteArray &password)
{
    for (QByteArrayView c : Classes) {
        bool found = false;
        for (char ch : password)
            found = found || c.contains(ch);
        if (!found)
            return false;
    }
    return true;
}
} // namespace

QByteArray Generate(int length, const UniformSource &uniform)
{
    if (length < MinLength || length > MaxLength)
        throw std::invalid_argument("password length out of range");
    // Built on the first call and kept. The classes give 26 + 26 + 10 + 13 = 75 characters, so
    // uniform is asked for an index from 0 to 74.
    static const QByteArray all = alphabet();
    QByteArray password(length, '\0');
    do {
        for (char &ch : password)
            ch = all[qsizetype(uniform(std::uint32_t(all.size())))];
    } while (!holdsEveryClass(password));
    return password;
}

QByteArray Generate(int length)
{
    // sodium_init picks the random source once and is safe to race.
    static const int rc = sodium_init();
    if (rc < 0)
        qFatal("libsodium could not start");
    return Generate(length,
                    [](std::uint32_t upperBound) { return randombytes_uniform(upperBound); });
}

} // namespace passwordgen
