// JPEG decoding through libjpeg, and the pictures built into the program: the
// login window's background and the program icon.
#include "platform/Jpeg.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// The ":/" prefix makes Qt read these from the resources linked into the test, so the checks
// depend on neither the working directory nor installed files.
const QString kBackground = QStringLiteral(":/lockbox/background.jpg");
const QString kIcon = QStringLiteral(":/lockbox/lockbox.ico");
const QString kIconPng = QStringLiteral(":/lockbox/lockbox.png");

constexpr int kSof0Baseline = 0xC0;
constexpr int kSof2Progressive = 0xC2;

// A file that cannot be opened and an empty file both give an empty array. Callers catch this
// later: startOfFrame() then returns marker -1, and the icon test checks the size before it reads
// a byte.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The defaults mean "not found". Test `marker` or `at` before using `at` as an index.
struct Segment {
    int marker = -1;   // the byte after 0xFF
    qsizetype at = -1; // offset of the 0xFF
};

// Walks the marker segments from SOI up to the first scan and returns the
// first one for which `wanted` holds; marker -1 when none does.
template <typename Pred> Segment findSegment(const QByteArray &jpeg, Pred wanted)
{
    const auto *b = reinterpret_cast<const uchar *>(jpeg.constData());
    if (jpeg.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return {};
    qsizetype i = 2;
    // Four bytes must remain: two for the marker and two for the length read at the bottom of the
    // loop.
    while (i + 4 <= jpeg.size()) {
        if (b[i] != 0xFF)
            return {};
        const int marker = b[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        // Asked before the 0xDA check below, so that startOfScan() can find the scan marker
        // itself. The walk has to end there because entropy-coded data follows, which has no
        // segment lengths to hop over.
        if (wanted(marker))
            return {marker, i};
        if (marker == 0xDA)
            return {};
        // The big-endian length counts its own two bytes but not the marker's two, hence the extra
        // 2: a segment at offset 2 with length 16 puts the next marker at 20. Even a damaged
        // length of 0 moves forward, so the loop ends.
        i += 2 + qFromBigEndian<quint16>(b + i + 2);
    }
    return {};
}

// The start-of-frame marker: 0xC0 baseline, 0xC1 extended, 0xC2 progressive...
Segment startOfFrame(const QByteArray &jpeg)
{
    // 0xC4, 0xC8 and 0xCC lie inside the range but are not frame headers: they are the Huffman
    // tables, a reserved code and the arithmetic coding conditions.
    return findSegment(
        jpeg, [](int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; });
}

Segment startOfScan(const QByteArray &jpeg)
{
    return findSegment(jpeg, [](int m) { return m == 0xDA; });
}

// Undoes the sRGB curve, giving 0 to 1. Values up to 10 take the straight part (10 / 255 = 0.039);
// 128 takes the power part and gives about 0.216, not a half.
double channelToLinear(int c)
{
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored.
double luminance(QRgb c)
{
    return 0.2126 * channelToLinear(qRed(c)) + 0.7152 * channelToLinear(qGreen(c)) +
           0.0722 * channelToLinear(qBlue(c));
}

// The order of the arguments does not matter, since the lighter colour always goes on top. The
// result runs from 1 for equal colours to 21 for black on white (1.05 / 0.05).
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The largest difference of a single channel, not a sum, so a tolerance of 6 allows 6 in each of
// the three. Alpha is left out; a caller that cares compares it separately.
int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Returns an empty array on failure and only then writes to `error`, which must not be null.
QByteArray encodeJpeg(const QImage &image, bool progressive, QString *error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) {
        *error = writer.errorString();
        return {};
    }
    return bytes;
}
} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name with `_data` appended,
// and QFETCH finds a column by its name. Renaming a slot or a column therefore means changing both
// halves.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void backgroundIsABaselineJpegOfTheLoginWindowSize();
    void backgroundLeavesTheTextsReadable_data();
    void backgroundLeavesTheTextsReadable();
    void damagedDataGivesANullImage_data();
    void damagedDataGivesANullImage();
    void missingFileGivesANullImage();
    void decodesWhatQtEncodes_data();
    void decodesWhatQtEncodes();
    void iconHoldsEightImagesOf32Bits_data();
    void iconHoldsEightImagesOf32Bits();
    void iconOffersEverySize();
    void pngIconIsTheLargeFallback();
};

void TestPictures::backgroundIsABaselineJpegOfTheLoginWindowSize()
{
    QVERIFY2(QFile::exists(kBackground), "the background is not in the program's resources");
    const QByteArray bytes = readAll(kBackground);
    const Segment sof = startOfFrame(bytes);
    QVERIFY2(
        sof.marker == kSof0Baseline,
        qPrintable(
            QStringLiteral("start of frame is 0x%1, not baseline 0xC0").arg(sof.marker, 0, 16)));

    const QImage image = DecodeJpegFile(kBackground);
    QVERIFY2(!image.isNull(), "libjpeg could not decode the background");
    QCOMPARE(image.size(), QSize(343, 216));
    // Decoding from memory and decoding from the file must give the same picture, so the damage
    // tests, which use only the memory route, start from data known to decode.
    QCOMPARE(DecodeJpeg(bytes), image);
}

// The labels are drawn straight onto the picture: under every one of them the
// darkest spot of the picture must still give its colour a contrast of at
// least 4.5 : 1, the usual bar for small text.
void TestPictures::backgroundLeavesTheTextsReadable_data()
{
    // The areas are in picture pixels. The forum link ends at row 215, the last of the 216, so a
    // smaller picture or a lower label fails the bounds check in the test.
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QColor>("text");
    const QColor green(0x00, 0x80, 0x00);
    const QColor purple(0x80, 0x00, 0x80);
    const QColor blue(0x00, 0x00, 0xFF);
    QTest::newRow("title") << QRect(57, 23, 234, 37) << green;
    QTest::newRow("password caption") << QRect(71, 80, 102, 18) << green;
    QTest::newRow("hidden forgot-password label") << QRect(180, 149, 93, 18) << green;
    QTest::newRow("forum link") << QRect(70, 180, 125, 36) << purple;
    QTest::newRow("forum link under the pointer") << QRect(70, 180, 125, 36) << blue;
    QTest::newRow("signature") << QRect(234, 186, 99, 22) << purple;
}

void TestPictures::backgroundLeavesTheTextsReadable()
{
    QFETCH(QRect, area);
    QFETCH(QColor, text);
    const QImage image = DecodeJpegFile(kBackground);
    // Also catches a failed decode, as a null image has an empty rectangle. The pixel reads below
    // rely on this check.
    QVERIFY2(image.rect().contains(area), "the background does not cover the label");

    // Starts above 21, the highest possible contrast, so the first pixel always replaces it. For
    // the green text (luminance about 0.154) the bar of 4.5 means a background luminance of at
    // least 4.5 * 0.204 - 0.05, about 0.87.
    double worst = 100;
    QPoint where;
    // QRect's bottom() and right() are the last row and column inside, hence `<=`: the title
    // covers x 57 to 290 and y 23 to 59.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double c = contrast(image.pixel(x, y), text.rgb());
            if (c < worst) {
                worst = c;
                where = {x, y};
            }
        }
    }
    QVERIFY2(worst >= 4.5, qPrintable(QStringLiteral("contrast only %1 : 1 at (%2, %3)")
                                          .arg(worst, 0, 'f', 2)
                                          .arg(where.x())
                                          .arg(where.y())));
}

void TestPictures::damagedDataGivesANullImage_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = readAll(kBackground);
    const Segment sof = startOfFrame(good);
    const Segment sos = startOfScan(good);
    // The edits below index from these offsets, so both segments must have been found, in this
    // order.
    QVERIFY2(sof.at > 0 && sos.at > sof.at, "the background's segments were not found");
    const qsizetype scanMiddle = (sos.at + good.size()) / 2;

    QByteArray zeroWidth = good; // SOF: length(2) precision(1) height(2) width(2)
    zeroWidth[sof.at + 7] = 0;
    zeroWidth[sof.at + 8] = 0;
    QByteArray endInsideScan = good;
    // 0xFF 0xD9 is the end-of-image marker. By default libjpeg only warns about a scan that ends
    // early and pads the rest, so this row and the cut scan require DecodeJpeg() to refuse a
    // partly filled picture.
    endInsideScan[scanMiddle] = char(0xFF);
    endInsideScan[scanMiddle + 1] = char(0xD9);
    QByteArray sixteenBitPrecision = good;
    sixteenBitPrecision[sof.at + 4] = 16;

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1a\n plainly something else");
    QTest::newRow("start-of-image marker only") << good.left(2);
    QTest::newRow("cut before the scan") << good.left(sos.at);
    QTest::newRow("scan cut in the middle") << good.left(scanMiddle);
    QTest::newRow("end marker inside the scan") << endInsideScan;
    QTest::newRow("zero width") << zeroWidth;
    QTest::newRow("16-bit samples") << sixteenBitPrecision;
}

void TestPictures::damagedDataGivesANullImage()
{
    QFETCH(QByteArray, data);
    const QImage image = DecodeJpeg(data);
    QVERIFY2(
        image.isNull(),
        qPrintable(
            QStringLiteral("decoded to a %1 x %2 picture").arg(image.width()).arg(image.height())));
}

void TestPictures::missingFileGivesANullImage()
{
    QVERIFY2(DecodeJpegFile(QStringLiteral(":/lockbox/no-such-picture.jpg")).isNull(),
             "a missing file decoded to a picture");
    QVERIFY2(DecodeJpegFile(QStringLiteral("/nonexistent/background.jpg")).isNull(),
             "a missing file decoded to a picture");
}

void TestPictures::decodesWhatQtEncodes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<bool>("progressive");
    // A JPEG is coded in blocks of at least 8 x 8, so one pixel and 37 x 23 both leave partly used
    // blocks at the edges that must be cropped away. The grey row covers an image with a single
    // component.
    QTest::newRow("one pixel") << QSize(1, 1) << QColor(200, 40, 60) << false << false;
    QTest::newRow("odd size") << QSize(37, 23) << QColor(0x3C, 0x9A, 0x5F) << false << false;
    QTest::newRow("login window size")
        << QSize(343, 216) << QColor(250, 246, 225) << false << false;
    QTest::newRow("greyscale") << QSize(40, 30) << QColor(90, 90, 90) << true << false;
    QTest::newRow("progressive") << QSize(64, 48) << QColor(30, 60, 200) << false << true;
}

void TestPictures::decodesWhatQtEncodes()
{
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    QFETCH(bool, grey);
    QFETCH(bool, progressive);

    QImage source(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    source.fill(colour);
    QString error;
    const QByteArray jpeg = encodeJpeg(source, progressive, &error);
    QVERIFY2(!jpeg.isEmpty(), qPrintable(QStringLiteral("Qt could not write a JPEG: ") + error));
    const int expectedSof = progressive ? kSof2Progressive : kSof0Baseline;
    // Without this check the progressive row could pass on a baseline file and prove nothing about
    // progressive decoding.
    QVERIFY2(startOfFrame(jpeg).marker == expectedSof, "Qt wrote another kind of JPEG than asked");

    const QImage image = DecodeJpeg(jpeg);
    QVERIFY2(!image.isNull(), "a JPEG written by Qt did not decode");
    QCOMPARE(image.size(), size);
    // The last pixel shows up mistakes in row length or cropping. For the 1 x 1 image all three
    // points are (0, 0).
    for (const QPoint p : {QPoint(0, 0), QPoint(size.width() / 2, size.height() / 2),
                           QPoint(size.width() - 1, size.height() - 1)}) {
        const QRgb got = image.pixel(p);
        // JPEG is lossy even for a flat colour, because of the colour conversion and rounding, so
        // an exact match cannot be expected.
        QVERIFY2(channelDistance(got, colour.rgb()) <= 6,
                 qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected about %4")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(QColor(got).name(), colour.name())));
    }
}

void TestPictures::iconHoldsEightImagesOf32Bits_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("size");
    // The order matters: `index` is the position in the icon's directory, largest image first.
    const int sizes[] = {128, 96, 64, 48, 40, 32, 24, 16};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("%d px", sizes[i]) << i << sizes[i];
}

void TestPictures::iconHoldsEightImagesOf32Bits()
{
    QFETCH(int, index);
    QFETCH(int, size);
    const QByteArray ico = readAll(kIcon);
    // A 6-byte header plus eight 16-byte entries, 134 bytes in all, is the furthest the raw reads
    // below can reach.
    QVERIFY2(ico.size() >= 6 + 8 * 16, "the icon is not in the program's resources, or too short");
    const auto *b = reinterpret_cast<const uchar *>(ico.constData());
    QVERIFY2(qFromLittleEndian<quint16>(b + 2) == 1, "not an icon file (type 1)");
    QVERIFY2(qFromLittleEndian<quint16>(b + 4) == 8, "the icon does not hold eight images");

    // Directory entry: width, height, colours, reserved, planes, bits a pixel...
    const uchar *entry = b + 6 + 16 * index;
    QCOMPARE(int(entry[0]), size);
    QCOMPARE(int(entry[1]), size);
    QVERIFY2(qFromLittleEndian<quint16>(entry + 6) == 32,
             "the image is not stored with 32 bits a pixel");

    // The bytes above only prove what the directory claims; from here the image itself is decoded
    // and must agree with it.
    QImageReader reader(kIcon);
    QVERIFY2(reader.canRead(),
             qPrintable(QStringLiteral("Qt cannot read icon files: ") + reader.errorString()));
    QCOMPARE(reader.imageCount(), 8);
    QVERIFY2(reader.jumpToImage(index), "cannot reach the image");
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY2(image.hasAlphaChannel(), "the image has no alpha channel");
    QVERIFY2(qAlpha(image.pixel(0, 0)) == 0, "the rounded corner is not transparent");
    QVERIFY2(qAlpha(image.pixel(size / 2, size / 2)) == 255, "the middle is not opaque");
}

// Goes through QIcon, which picks among these sizes when it draws, rather than through the reader.
void TestPictures::iconOffersEverySize()
{
    const QIcon icon(kIcon);
    QVERIFY2(!icon.isNull(), "the icon did not load");
    const QList<QSize> available = icon.availableSizes();
    for (int n : {128, 96, 64, 48, 40, 32, 24, 16})
        QVERIFY2(available.contains(QSize(n, n)),
                 qPrintable(QStringLiteral("no %1 px image").arg(n)));
}

void TestPictures::pngIconIsTheLargeFallback()
{
    const QImage png(kIconPng);
    QVERIFY2(!png.isNull(), "the PNG icon is not in the program's resources");
    QCOMPARE(png.size(), QSize(128, 128));
    QVERIFY2(png.hasAlphaChannel(), "the PNG icon has no alpha channel");

    // Premultiplied, so that fully transparent pixels compare equal whatever
    // colour each file keeps under them.
    QImageReader reader(kIcon);
    // Without a jump the reader gives the first image, the 128 px one. The size comparison that
    // follows must stay ahead of the loops, which read 128 rows of 128 pixels from both pictures.
    const QImage fromIco = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(fromIco.size(), png.size());
    const QImage fromPng = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The largest difference over all pixels, with alpha counted like a colour channel. Up to 2 is
    // accepted, which leaves room for rounding.
    int worst = 0;
    for (int y = 0; y < 128; ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(fromIco.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(fromPng.constScanLine(y));
        for (int x = 0; x < 128; ++x)
            worst = std::max(
                {worst, channelDistance(a[x], b[x]), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
    }
    QVERIFY2(worst <= 2, "the PNG fallback shows another picture than the icon");
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
