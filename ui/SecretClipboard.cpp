#include "SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace
{
std::chrono::milliseconds g_clearDelay = TSecretClipboard::DefaultClearDelay;
}

TSecretClipboard::TSecretClipboard(QObject *parent) : QObject(parent)
{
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
    secret_ = nullptr;
    QGuiApplication::clipboard()->setText(text);
}

void TSecretClipboard::CopySecret(const QString &secret)
{
    auto *data = new QMimeData();
    data->setText(secret);
    data->setData(HintFormat, HintValue);
    QGuiApplication::clipboard()->setMimeData(data);
    secret_ = data;
    ClearTimer->start(g_clearDelay);
}

bool TSecretClipboard::HoldsSecret() const
{
    // What another program copied since is not this program's to take away.
    return secret_ && QGuiApplication::clipboard()->mimeData() == secret_.data();
}

void TSecretClipboard::ClearSecret()
{
    ClearTimer->stop();
    if (HoldsSecret())
        QGuiApplication::clipboard()->clear();
    secret_ = nullptr;
}
