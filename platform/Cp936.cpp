#include "Cp936.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace cp936
{
namespace
{
constexpr const char *kName = "windows-936";

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}
} // namespace

std::optional<QByteArray> Encode(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    // A fresh encoder each time: resetState() does not clear hasError().
    QStringEncoder encoder(kName, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

QString Decode(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder decoder(kName);
    // The decoder is stateful: a lone first byte at the end stays pending and
    // is thrown away by the reset, so it never shows as a stray character.
    QString text = decoder.decode(bytes);
    decoder.resetState();
    return text;
}

qsizetype ByteLength(const QString &text)
{
    const auto bytes = Encode(text);
    return bytes ? bytes->size() : -1;
}

} // namespace cp936
