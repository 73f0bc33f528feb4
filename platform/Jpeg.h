#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG decoding through libjpeg(-turbo), to Format_RGB32 (greyscale pictures
// too).
// A null image when the data cannot be decoded, and also when libjpeg finds
// it damaged (cut short, corrupt scan data) even though it could fill in the
// rest: never a partial picture.
QImage DecodeJpeg(const QByteArray &data);
QImage DecodeJpegFile(const QString &path); // also Qt resource paths (":/...")
