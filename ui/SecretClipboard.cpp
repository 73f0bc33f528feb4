#include "SecretClipboard.h"

#include "platform/Memory.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <sodium.h>

namespace
{
std::chrono::milliseconds g_clearDelay = TSecretClipboard::DefaultClearDelay;

// The clipboard's data while it holds a password: the text is kept in one
// buffer of its own, handed out as a fresh copy to each reader (whose copy
// is the reader's to wipe), and zeroed when the clipboard lets the data go
// (cleared, or taken over by another program) or this program ends.
class SecretMimeData : public QMimeData
{
public:
    explicit SecretMimeData(const QString &secret)
        : secret_(secret.constData(), secret.size()) // a copy of its own
    {
    }
    ~SecretMimeData() override { mem::Wipe(secret_); }
    SecretMimeData(const SecretMimeData &) = delete;
    SecretMimeData &operator=(const SecretMimeData &) = delete;

    QStringList formats() const override
    {
        return {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8"),
                TSecretClipboard::HintFormat};
    }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (mimeType == TSecretClipboard::HintFormat)
            return TSecretClipboard::HintValue;
        if (!mimeType.startsWith(QLatin1String("text/plain")))
            return {};
        if (type.id() == QMetaType::QByteArray)
            return secret_.toUtf8();
        return QString(secret_.constData(), secret_.size());
    }

private:
    QString secret_;
};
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

void TSecretClipboard::CopySecret(QString secret)
{
    // Should the system give no random bytes, a key of zeros still tells the
    // secret again.
    if (sodium_init() >= 0)
        randombytes_buf(key_.data(), key_.size());
    else
        sodium_memzero(key_.data(), key_.size());
    digest_ = digestOf(secret);
    copied_ = true;
    QGuiApplication::clipboard()->setMimeData(new SecretMimeData(secret));
    // The clipboard's data holds a copy of its own.
    mem::Wipe(secret);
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
    mem::Wipe(text);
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
