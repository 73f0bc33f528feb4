#pragma once
// Shared by the sealed notebook's suite and its probe: small derivation
// parameters, sample payloads, and headers rewritten by hand.
#include "store/Sealed.h"
#include "store/SealedForm.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <optional>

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

// config.ini's record 0 as it is on the disk; nothing for a file shorter
// than a record.
inline std::optional<TConfigRecord> ReadSettings(const QString &dataDir)
{
    QFile f(sealedform::ConfigPath(dataDir));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.read(sizeof(TConfigRecord));
    if (bytes.size() != qsizetype(sizeof(TConfigRecord)))
        return std::nullopt;
    TConfigRecord record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    return record;
}

// The notebook as either program would open it with `password`: config.ini
// names the form, and that form's file gives the entries (a missing
// LockboxF.qxe is an empty notebook). Nothing when it does not open; `why`
// then says why.
inline std::optional<QByteArray> OpenNotebook(const QString &dataDir, const QByteArray &password,
                                              QByteArray *why = nullptr)
{
    const auto fail = [&](const QByteArray &reason) {
        if (why)
            *why = reason;
        return std::optional<QByteArray>();
    };
    const std::optional<TConfigRecord> settings = ReadSettings(dataDir);
    if (!settings)
        return fail("config.ini unreadable");
    if (sealedform::FormOf(*settings) == sealedform::Form::Sealed) {
        const sealed::Opened o = sealed::Open(sealedform::SealedPath(dataDir), password);
        if (o.status != sealed::Status::Opened)
            return fail("sealed form: " + StatusName(o.status, o.damage));
        return o.payload.view().toByteArray();
    }
    if (!settings::PasswordMatches(settings->MasterPassword.Text(), password))
        return fail("legacy form: wrong password");
    QFile vault(sealedform::VaultPath(dataDir));
    if (!vault.exists())
        return QByteArray();
    if (!vault.open(QIODevice::ReadOnly))
        return fail("legacy form: LockboxF.qxe unreadable");
    return vault.readAll();
}

} // namespace sealedkit
