// The reading table generated from Unihan: every character of code page 936
// that Unihan reads in Mandarin has its readings, polyphones all of them, and
// the characters read beyond Unihan theirs.
#include "ReadingAdditions.h"
#include "UnihanFile.h"
#include "platform/Cp936.h"
#include "search/ReadingTable.h"

#include <QSet>
#include <QTest>

namespace
{
// The character must be in code page 936 and take two bytes there: the encoded result is used
// without a check and its first two bytes are read.
QStringList readingsOf(const QString &character)
{
    const QByteArray bytes = *cp936::Encode(character);
    QStringList list;
    // The casts keep the bytes positive. 行 is D0 D0, which a signed char would turn into negative
    // numbers and so into a wrong index.
    for (const std::uint16_t s : search::readings::SyllablesOf(
             search::readings::CodeIndex(std::uint8_t(bytes[0]), std::uint8_t(bytes[1])))) {
        // The table stores syllables as numbers, and this turns one into its letters. The view
        // carries its own length, which is passed on, so no closing zero is relied on.
        const std::string_view text = search::readings::Syllable(s);
        list << QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    return list;
}
} // namespace

// The first test asks of the whole code page whether a character has readings at all; the second
// checks what the readings are, for a few characters.
class TestReadings : public QObject
{
    Q_OBJECT

private slots:
    void everyCharacterWithAMandarinReading();
    void polyphones_data();
    void polyphones();
};

void TestReadings::everyCharacterWithAMandarinReading()
{
    QString error;
    const auto text = unihan::ReadFile(QStringLiteral(LOCKBOX_UNIHAN_READINGS), error);
    QVERIFY2(text.has_value(), qPrintable(error));
    // A set, because one character can have several of these fields and must count once.
    QSet<char32_t> read;
    for (const QByteArray &line : text->split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() == 3 && line.startsWith("U+") &&
            (columns[1] == "kMandarin" || columns[1] == "kHanyuPinyin" ||
             columns[1] == "kXHC1983" || columns[1] == "kTGHZ2013"))
            read.insert(columns[0].mid(2).toUInt(nullptr, 16));
    }
    QVERIFY2(read.size() > 40000, "the Unihan file holds too few readings to be the real one");
    // Without these, 〇 would look like a character whose reading had been invented.
    for (const unihan::ReadingAddition &addition : unihan::kReadingAdditions)
        read.insert(addition.codePoint);

    QStringList wrong;
    int hanzi = 0;
    // Goes through 126 × 191 = 24,066 byte pairs, including pairs that stand for no character; for
    // those the table must be empty.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char bytes[] = {char(lead), char(trail)};
            const QString decoded = cp936::Decode(QByteArray(bytes, 2));
            // The size is tested first, so at(0) is not reached when nothing was decoded.
            const bool hasReading = decoded.size() == 1 && read.contains(decoded.at(0).unicode());
            hanzi += hasReading;
            const auto syllables =
                search::readings::SyllablesOf(search::readings::CodeIndex(lead, trail));
            // Both true means a reading is missing; both false means the table has one without a
            // source. Mismatches are collected so that a failure can show up to twenty at once.
            if (hasReading == syllables.empty())
                wrong << QStringLiteral("%1 (%2)").arg(
                    decoded, QString::fromLatin1(QByteArray(bytes, 2).toHex()));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("readings missing or invented: ") +
                                         wrong.mid(0, 20).join(u' ')));
    // GBK holds 21,003 unified ideographs and a few more in other blocks.
    QVERIFY2(hanzi > 20000, qPrintable(QStringLiteral("only %1 characters read").arg(hanzi)));
}

// The readings are spelled as they are typed, without tones.
void TestReadings::polyphones_data()
{
    QTest::addColumn<QString>("character");
    QTest::addColumn<QStringList>("readings");
    QTest::newRow("行") << QStringLiteral("行") << QStringList{"hang", "xing"};
    QTest::newRow("重") << QStringLiteral("重") << QStringList{"chong", "zhong"};
    QTest::newRow("长") << QStringLiteral("长") << QStringList{"chang", "zhang"};
    QTest::newRow("乐") << QStringLiteral("乐") << QStringList{"le", "yue"};
    QTest::newRow("了") << QStringLiteral("了") << QStringList{"le", "liao"};
    QTest::newRow("和") << QStringLiteral("和") << QStringList{"he", "hu", "huo"};
    QTest::newRow("单") << QStringLiteral("单") << QStringList{"chan", "dan", "shan"};
    QTest::newRow("traditional 長") << QStringLiteral("長") << QStringList{"chang", "zhang"};
    QTest::newRow("绿: ü as v") << QStringLiteral("绿") << QStringList{"lu", "lv"};
    QTest::newRow("略: üe as ve and ue") << QStringLiteral("略") << QStringList{"lue", "lve"};
    QTest::newRow("嗯: no vowel") << QStringLiteral("嗯") << QStringList{"n", "ng"};
    // Unihan reads 零 but not the symbol 〇 written for it.
    QTest::newRow("〇: beyond Unihan") << QStringLiteral("〇") << QStringList{"ling"};
}

// The listed readings are a minimum: one that the table lacks fails, while further ones in the
// table pass.
void TestReadings::polyphones()
{
    QFETCH(QString, character);
    QFETCH(QStringList, readings);
    const QStringList table = readingsOf(character);
    for (const QString &r : readings)
        QVERIFY2(table.contains(r),
                 qPrintable(
                     QStringLiteral("%1 lacks %2; it has %3").arg(character, r, table.join(u' '))));
}

QTEST_APPLESS_MAIN(TestReadings)
#include "tst_readings.moc"
