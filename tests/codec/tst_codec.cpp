// Code page 936 conversion and the fixed-capacity text fields that hold its
// bytes.
#include "platform/Cp936.h"
#include "store/FixedText.h"

#include <QTest>

namespace
{
// Byte strings are spelled as hex digits, so the expected values do not hang on the encoding of
// this source. QByteArray::fromHex skips characters that are not hex digits, so a mistyped one
// shortens the result and raises no error.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
} // namespace

// Qt Test runs the private slots; a slot whose name ends in _data fills the table for its
// namesake, which then runs once per row. The class has no members, so whatever passes from one
// conversion to the next can only do so inside the codec.
class TestCodec : public QObject
{
    Q_OBJECT

private slots:
    void encodesToCodePage936_data();
    void encodesToCodePage936();
    void refusesCharactersOutsideTheCodePage_data();
    void refusesCharactersOutsideTheCodePage();
    void refusalLeavesNoStateBehind();
    void decodesTolerantly_data();
    void decodesTolerantly();
    void loneLeadByteDoesNotLeakIntoTheNextText();
    void cutNeverSplitsACharacter_data();
    void cutNeverSplitsACharacter();
    void assignClearsWhatALongerTextLeft();
    void damagedLengthReadsAsCapacity_data();
    void damagedLengthReadsAsCapacity();
};

void TestCodec::encodesToCodePage936_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Both sides are null here. Qt compares a null string and an empty one as equal, so Decode may
    // return either.
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ascii") << QStringLiteral("user@example.com") << QByteArray("user@example.com");
    QTest::newRow("chinese") << QStringLiteral("网站") << hex("cdf8d5be");
    // Six characters make eight bytes: 51 51 for the letters, d3ca and cfe4 for the two Chinese
    // characters, 20 32 for the space and the digit. ByteLength must answer 8, not 6.
    QTest::newRow("mixed") << QStringLiteral("QQ邮箱 2") << hex("5151d3cacfe42032");
    QTest::newRow("euro sign is the one byte 0x80") << QStringLiteral("€5") << hex("8035");
    QTest::newRow("full-width punctuation") << QStringLiteral("！！！") << hex("a3a1a3a1a3a1");
}

// Each row is used three ways: text to bytes, text to length, and bytes back to text.
void TestCodec::encodesToCodePage936()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const auto encoded = cp936::Encode(text);
    // A failing QVERIFY2 returns from the function, so the dereference below is not reached with
    // an empty optional.
    QVERIFY2(encoded.has_value(), "a text of code page 936 characters was refused");
    QCOMPARE(encoded->toHex(), bytes.toHex());
    QCOMPARE(cp936::ByteLength(text), bytes.size());
    QCOMPARE(cp936::Decode(bytes), text);
}

// The emoji stands alone, last and in the middle, so that returning just the characters before it,
// or skipping over it, fails as well.
void TestCodec::refusesCharactersOutsideTheCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("emoji alone") << QStringLiteral("😀");
    QTest::newRow("emoji after chinese") << QStringLiteral("网站😀");
    QTest::newRow("emoji between ascii") << QStringLiteral("ab😀cd");
}

void TestCodec::refusesCharactersOutsideTheCodePage()
{
    QFETCH(QString, text);
    const auto encoded = cp936::Encode(text);
    // An empty optional is the passing case; value_or lets the message be built then too.
    QVERIFY2(!encoded.has_value(),
             qPrintable(QStringLiteral("encoded as %1 instead of being refused")
                            .arg(QString::fromLatin1(encoded.value_or(QByteArray()).toHex()))));
    // Refusal is -1, which keeps it apart from the 0 of an empty text.
    QCOMPARE(cp936::ByteLength(text), qsizetype(-1));
}

// The order is the point: the refused text goes first, so anything it left in a converter would
// spoil the valid one.
void TestCodec::refusalLeavesNoStateBehind()
{
    QVERIFY(!cp936::Encode(QStringLiteral("😀")).has_value());
    const auto next = cp936::Encode(QStringLiteral("中"));
    QVERIFY2(next.has_value(), "a refused text made the next, valid one fail too");
    QCOMPARE(next->toHex(), QByteArray("d6d0"));
}

// A lead byte with no partner at the end is dropped without a replacement character, and what
// precedes it is kept.
void TestCodec::decodesTolerantly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii with a trailing lone lead byte") << hex("6162d6") << QStringLiteral("ab");
    QTest::newRow("chinese with a trailing lone lead byte")
        << hex("d6d0b9fa") + hex("d6") << QStringLiteral("中国");
    QTest::newRow("only a lone lead byte") << hex("d6") << QString();
    // 0x80 is a whole character and not a lead byte, so it does not pair with 0xFE, which is left
    // alone and dropped.
    QTest::newRow("euro then lone lead byte") << hex("80fe") << QStringLiteral("€");
}

void TestCodec::decodesTolerantly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cp936::Decode(bytes), text);
}

// 0xD0 is itself a lead byte with no partner, so decoded on its own it gives nothing.
void TestCodec::loneLeadByteDoesNotLeakIntoTheNextText()
{
    // Each field is decoded on its own; a lead byte left at the end of one
    // must not pair with the first byte of the next.
    QCOMPARE(cp936::Decode(hex("61d6")), QStringLiteral("a"));
    // Had 0xD6 stayed pending, 0xD6 0xD0 would read as "中".
    QCOMPARE(cp936::Decode(hex("d0")), QString());
}

void TestCodec::cutNeverSplitsACharacter_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("stored");
    const QByteArray ascii19(19, 'a');
    const QByteArray zhong = hex("d6d0");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("20 ascii bytes stored whole") << QByteArray(20, 'x') << 20;
    QTest::newRow("21 ascii bytes lose the last") << QByteArray(21, 'x') << 20;
    // 19 + 2 = 21 bytes. Cutting at 20 would keep 0xD6 without its 0xD0, so the whole pair goes
    // and 19 remain.
    QTest::newRow("20th byte is a lead byte: 19 stored") << ascii19 + zhong << 19;
    QTest::newRow("ten chinese characters fit exactly") << zhong.repeated(10) << 20;
    QTest::newRow("eleven chinese characters: ten stored") << zhong.repeated(11) << 20;
    // The leading letter shifts each pair by one, so the tenth takes bytes 20 and 21 and does not
    // fit: 1 + 9 * 2 = 19.
    QTest::newRow("ascii then ten chinese: pair at the edge left out")
        << QByteArray("a") + zhong.repeated(10) << 19;
    // 0xD6 0xD6 is one character; a byte-by-byte look at the 20th byte alone
    // would not tell a trail byte from a lead byte.
    QTest::newRow("trail byte in the lead range at the edge")
        << QByteArray(18, 'a') + hex("d6d6") + QByteArray("b") << 20;
    QTest::newRow("euro signs are single bytes") << hex("80").repeated(21) << 20;
}

void TestCodec::cutNeverSplitsACharacter()
{
    QFETCH(QByteArray, text);
    QFETCH(int, stored);
    FixedText<20> field;
    field.Assign(text);
    // raw[0] holds the length; the text follows from raw[1].
    QCOMPARE(int(field.raw[0]), stored);
    QCOMPARE(field.Text(), text.left(stored));
    QVERIFY2(!cp936::Decode(field.Text()).contains(QChar(0xFFFD)),
             "the stored bytes do not decode cleanly");
}

void TestCodec::assignClearsWhatALongerTextLeft()
{
    FixedText<20> field;
    field.Assign(QByteArray(20, 'x'));
    field.Assign(QByteArray("ab"));
    QByteArray expected(21, '\0');
    expected[0] = 2;
    expected[1] = 'a';
    expected[2] = 'b';
    // The raw bytes are compared because Text() stops at the length and would hide an 'x' left
    // behind it. After "ab", 18 of the 21 bytes must be zero.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(field.raw.data()), 21).toHex(),
             expected.toHex());
}

void TestCodec::damagedLengthReadsAsCapacity_data()
{
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<int>("read");
    QTest::newRow("capacity") << 20 << 20;
    QTest::newRow("one over") << 21 << 20;
    QTest::newRow("255") << 255 << 20;
}

// The length byte is written directly to hold values above the capacity. The fill comes first, as
// it covers raw[0] too.
void TestCodec::damagedLengthReadsAsCapacity()
{
    QFETCH(int, lengthByte);
    QFETCH(int, read);
    FixedText<20> field;
    field.raw.fill('z');
    field.raw[0] = std::uint8_t(lengthByte);
    QCOMPARE(field.Text(), QByteArray(read, 'z'));
}

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
