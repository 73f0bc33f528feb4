#pragma once
#include <QByteArray>
#include <QString>

// Whether a master password is fit to seal the notebook with. Sealed, the
// entries are only as safe as the password: an empty one, or the initial one
// that the help window shows everyone, opens them for anybody who has the
// file. Both programs ask the same.
namespace notebook
{

// Why `password` (code page 936 bytes, as typed) may not seal the notebook,
// in Chinese or in English; empty when it may.
QString SealingRefusal(const QByteArray &password, bool english = false);

// The warning for a password that zxcvbn rates weak (fewer than 10^6
// guesses), with its estimate, asking whether to go on; empty for one that
// is not weak. `typed` is the password as typed.
QString WeakPasswordWarning(const QString &typed, bool english = false);

} // namespace notebook
