#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG decoding through libjpeg. A null image when the data cannot be decoded.
QImage DecodeJpeg(const QByteArray &data);
QImage DecodeJpegFile(const QString &path); // also Qt resource paths (":/...")
