/*
 * Loads a whole file into memory and, when its name ends in ".bz2", unpacks it with libbz2; a
 * failure returns nullopt and leaves the reason in `error`.
 */
#include "UnihanFile.h"

#include <QFile>

#include <bzlib.h>

namespace unihan
{
namespace
{
std::optional<QByteArray> decompress(const QByteArray &packed, QString &error)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        error = QStringLiteral("bzip2 could not start");
        return std::nullopt;
    }
    QByteArray text;
    char chunk[1 << 16];
    stream.next_in = const_cast<char *>(packed.constData());
    stream.avail_in = static_cast<unsigned>(packed.size());
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = BZ2_bzDecompress(&stream);
        // Appended before `rc` is tested, since the call that returns BZ_STREAM_END can also
        // deliver the last bytes. If it wrote 100 bytes, avail_out is 65436 and 65536 - 65436 =
        // 100 are kept.
        text.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // A file cut short leaves the decoder waiting for input that never comes.
        if (rc == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
            rc = BZ_UNEXPECTED_EOF;
    }
    // Runs after success and failure alike, so the decoder's memory is freed before either return.
    BZ2_bzDecompressEnd(&stream);
    if (rc != BZ_STREAM_END) {
        error = QStringLiteral("not a complete bzip2 stream (bzip2 code %1)").arg(rc);
        return std::nullopt;
    }
    return text;
}
} // namespace

std::optional<QByteArray> ReadFile(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (!path.endsWith(QLatin1String(".bz2")))
        return bytes;
    auto text = decompress(bytes, error);
    // The message from decompress names no file, so the path is put in front here.
    if (!text)
        error = QStringLiteral("%1: %2").arg(path, error);
    return text;
}

} // namespace unihan
