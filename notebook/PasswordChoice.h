#pragma once
#include <QByteArray>
#include <QString>

// Whether a master password is fit to seal the notebook with. Sealed, the
// entries are only as safe as the password: an empty one, or the initial one
// that the help window shows everyone, opens them for anybody who has the
// file. Both programs ask the same.
namespace notebook
{

// Whether `password` (code page 936 bytes, as typed or as config.ini keeps
// it) is the initial master password, which the help window shows everyone:
// the one rule, for sealing, for a new sealing password, and for the
// password a notebook in the clear still has.
bool IsInitialPassword(const QByteArray &password);

// Why `password` (code page 936 bytes, as typed) may not seal the notebook,
// in Chinese or in English; empty when it may.
QString SealingRefusal(const QByteArray &password, bool english = false);

// The warning for a password that zxcvbn rates weak (fewer than 10^6
// guesses), with its estimate, asking whether to go on; empty for one that
// is not weak. `typed` is the password as typed.
QString WeakPasswordWarning(const QString &typed, bool english = false);

} // namespace notebook
