#pragma once
// Shared by the sealed notebook's suite and its probe: small derivation
// parameters, sample payloads, and headers rewritten by hand.
#include "store/Sealed.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace sealedkit
{

// Parameters far below the calibrated ones, so that a derivation takes
// microseconds: only the calibration itself is checked at full size.
inline constexpr sealed::KdfParams Small{1, 8192};

inline QByteArray StatusName(sealed::Status s, sealed::Damage d)
{
    switch (s) {
    case sealed::Status::Opened:
        return "opened";
    case sealed::Status::WrongPassword:
        return "wrong password";
    case sealed::Status::UnknownVersion:
        return "unknown version";
    case sealed::Status::Damaged:
        break;
    }
    switch (d) {
    case sealed::Damage::None:
        return "damaged (no reason)";
    case sealed::Damage::NotSealed:
        return "damaged: not sealed";
    case sealed::Damage::Header:
        return "damaged: header";
    case sealed::Damage::Parameters:
        return "damaged: parameters";
    case sealed::Damage::NotRecords:
        return "damaged: not records";
    case sealed::Damage::Length:
        return "damaged: length";
    case sealed::Damage::Contents:
        return "damaged: contents";
    }
    return "?";
}

// `count` records, each 165 bytes of `fill` with its number at the front,
// so that no two records and no two samples are alike.
inline QByteArray Records(int count, char fill)
{
    QByteArray bytes;
    bytes.reserve(count * 165);
    for (int k = 0; k < count; ++k) {
        bytes += QByteArray::number(k).leftJustified(165, fill);
    }
    return bytes;
}

// The two notebooks the kill test alternates between: large enough that a
// write takes a while, of different lengths so that a mix cannot pass.
inline QByteArray SampleA()
{
    return Records(6000, 'a');
}
inline QByteArray SampleB()
{
    return Records(7000, 'b');
}

// Header offsets, as README gives them.
namespace at
{
inline constexpr int Version = 8, Kdf = 12, Ops = 16, Mem = 24, Salt = 32, Nonce = 48, Length = 72,
                     KeyCheck = 80, Checksum = 112;
}

// Writes a little-endian field into the header and makes the checksum match
// again, as a forged or carefully damaged file would.
template <typename T> QByteArray WithField(QByteArray file, int offset, T value)
{
    qToLittleEndian(value, file.data() + offset);
    const auto sum = sealed::HeaderChecksum(reinterpret_cast<const unsigned char *>(file.data()));
    std::copy(sum.begin(), sum.end(), file.begin() + at::Checksum);
    return file;
}

} // namespace sealedkit
