#include "SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <sodium.h>

namespace
{
std::chrono::milliseconds g_clearDelay = TSecretClipboard::DefaultClearDelay;

// Overwrites a text this program holds the only copy of; one shared with
// the clipboard's own data is left to it.
void wipe(QString &text)
{
    if (text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}
} // namespace

TSecretClipboard::TSecretClipboard(QObject *parent) : QObject(parent)
{
    static_assert(std::tuple_size_v<decltype(key_)> == crypto_generichash_KEYBYTES);
    static_assert(std::tuple_size_v<Digest> == crypto_generichash_BYTES);
    ClearTimer = new QTimer(this);
    ClearTimer->setObjectName(QStringLiteral("ClearTimer"));
    ClearTimer->setSingleShot(true);
    connect(ClearTimer, &QTimer::timeout, this, &TSecretClipboard::ClearSecret);
}

TSecretClipboard::~TSecretClipboard()
{
    ClearSecret();
}

void TSecretClipboard::SetClearDelay(std::chrono::milliseconds delay)
{
    g_clearDelay = delay;
}

std::chrono::milliseconds TSecretClipboard::ClearDelay()
{
    return g_clearDelay;
}

void TSecretClipboard::CopyText(const QString &text)
{
    ClearTimer->stop();
    forget();
    QGuiApplication::clipboard()->setText(text);
}

void TSecretClipboard::CopySecret(const QString &secret)
{
    // Should the system give no random bytes, a key of zeros still tells the
    // secret again.
    if (sodium_init() >= 0)
        randombytes_buf(key_.data(), key_.size());
    else
        sodium_memzero(key_.data(), key_.size());
    digest_ = digestOf(secret);
    copied_ = true;
    auto *data = new QMimeData();
    data->setText(secret);
    data->setData(HintFormat, HintValue);
    QGuiApplication::clipboard()->setMimeData(data);
    ClearTimer->start(g_clearDelay);
}

TSecretClipboard::Digest TSecretClipboard::digestOf(const QString &text) const
{
    Digest digest;
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char *>(text.constData()),
                       std::size_t(text.size()) * sizeof(QChar), key_.data(), key_.size());
    return digest;
}

bool TSecretClipboard::HoldsSecret() const
{
    if (!copied_)
        return false;
    // Whoever owns the clipboard now: a clipboard manager takes the text over
    // from the program that copied it.
    QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return false;
    Digest digest = digestOf(text);
    wipe(text);
    const bool same = sodium_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
    sodium_memzero(digest.data(), digest.size());
    return same;
}

void TSecretClipboard::ClearSecret()
{
    ClearTimer->stop();
    if (HoldsSecret())
        QGuiApplication::clipboard()->clear();
    forget();
}

void TSecretClipboard::forget()
{
    copied_ = false;
    sodium_memzero(key_.data(), key_.size());
    sodium_memzero(digest_.data(), digest_.size());
}
