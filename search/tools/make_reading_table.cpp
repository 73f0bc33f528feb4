// Writes the reading table (search/ReadingTable.h) as C++ source: for every
// two-byte character of code page 936, the toneless Mandarin syllables that
// Unihan gives it, and the few readings of ReadingAdditions.h that Unihan lacks.
//
//   lockbox_make_reading_table <Unihan_Readings.txt[.bz2]> <output.cpp>

#include "ReadingAdditions.h"
#include "UnihanFile.h"
#include "platform/Cp936.h"
#include "search/ReadingTable.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using Syllables = std::set<std::string>;

const char *const kFields[] = {"kHanyuPinyin", "kXHC1983", "kTGHZ2013", "kMandarin"};

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "lockbox_make_reading_table: %s\n", qPrintable(message));
    std::exit(1);
}

// "lüè" -> "lve": tone marks dropped, ü written v. Anything but a Latin letter
// with marks is refused, so a change in the data's notation cannot slip in.
std::string toneless(const QByteArray &reading, int line)
{
    std::string out;
    const QString nfd = QString::fromUtf8(reading).normalized(QString::NormalizationForm_D);
    for (const QChar c : nfd) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            out += char(u);
        else if (u >= 'A' && u <= 'Z')
            out += char(u - 'A' + 'a');
        else if (u == 0x0308 && !out.empty() && out.back() == 'u')
            out.back() = 'v';
        else if (u < 0x0300 || u > 0x036F)
            fail(QStringLiteral("line %1: reading \"%2\" is not pinyin")
                     .arg(line)
                     .arg(QString::fromUtf8(reading)));
    }
    if (out.empty())
        fail(QStringLiteral("line %1: empty reading").arg(line));
    return out;
}

// Readings by code point, from the lines "U+884C<TAB>kXHC1983<TAB>0442.080:háng 1290.030:xíng".
// kMandarin lists bare readings; the other fields put places in a dictionary
// before a colon and may list several readings after it, separated by commas.
std::map<char32_t, Syllables> readReadings(const QByteArray &text)
{
    std::map<char32_t, Syllables> readings;
    int lineNumber = 0;
    for (const QByteArray &line : text.split('\n')) {
        ++lineNumber;
        if (!line.startsWith("U+"))
            continue;
        const QList<QByteArray> columns = line.trimmed().split('\t');
        if (columns.size() != 3)
            fail(QStringLiteral("line %1: expected three columns").arg(lineNumber));
        if (std::find(std::begin(kFields), std::end(kFields), columns[1]) == std::end(kFields))
            continue;
        bool ok = false;
        const char32_t codePoint = columns[0].mid(2).toUInt(&ok, 16);
        if (!ok)
            fail(QStringLiteral("line %1: bad code point").arg(lineNumber));
        Syllables &set = readings[codePoint];
        for (const QByteArray &entry : columns[2].split(' ')) {
            if (entry.isEmpty())
                continue;
            for (const QByteArray &reading : entry.mid(entry.lastIndexOf(':') + 1).split(',')) {
                const std::string syllable = toneless(reading, lineNumber);
                set.insert(syllable);
                if (syllable == "lve" || syllable == "nve")
                    set.insert(syllable.substr(0, 1) + "ue");
            }
        }
    }
    return readings;
}

template <typename T>
void writeArray(QTextStream &out, const char *type, const char *name, const std::vector<T> &values)
{
    out << "constexpr " << type << ' ' << name << "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ',';
    out << "\n};\n\n";
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        fail(QStringLiteral("usage: lockbox_make_reading_table <Unihan_Readings.txt[.bz2]> "
                            "<output.cpp>"));
    const QString input = QString::fromLocal8Bit(argv[1]);
    QString error;
    const auto text = unihan::ReadFile(input, error);
    if (!text)
        fail(error);
    std::map<char32_t, Syllables> readings = readReadings(*text);
    if (readings.empty())
        fail(QStringLiteral("%1: no readings found").arg(input));
    // Added to what Unihan says, never in its place: should a later Unihan
    // read one of these characters, its readings all stay.
    for (const unihan::ReadingAddition &addition : unihan::kReadingAdditions)
        readings[addition.codePoint].insert(std::string(addition.syllable));

    // The readings of each two-byte character, through the program's own
    // code page 936 converter so the table agrees with what it decodes.
    using namespace search::readings;
    std::vector<const Syllables *> byCode(kCodeCount, nullptr);
    Syllables used;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char bytes[] = {char(lead), char(trail)};
            const QString decoded = cp936::Decode(QByteArray(bytes, 2));
            if (decoded.size() != 1)
                continue;
            const auto it = readings.find(decoded.at(0).unicode());
            if (it == readings.end())
                continue;
            byCode[CodeIndex(lead, trail)] = &it->second;
            used.insert(it->second.begin(), it->second.end());
        }
    }

    std::map<std::string, int> numberOf;
    std::vector<unsigned> syllableStart{0};
    std::string syllableText;
    for (const std::string &s : used) {
        numberOf[s] = int(numberOf.size());
        syllableText += s;
        syllableStart.push_back(unsigned(syllableText.size()));
    }
    std::vector<unsigned> codeStart{0};
    std::vector<unsigned> codeSyllables;
    for (const Syllables *set : byCode) {
        if (set)
            for (const std::string &s : *set)
                codeSyllables.push_back(unsigned(numberOf.at(s)));
        codeStart.push_back(unsigned(codeSyllables.size()));
    }
    if (codeSyllables.size() > 0xFFFF || syllableText.size() > 0xFFFF)
        fail(QStringLiteral("the table outgrew its 16-bit offsets"));

    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    QTextStream out(&file);
    out << "// Generated by lockbox_make_reading_table from " << QFile(input).fileName()
        << ". Do not edit.\n"
        << "#include \"search/ReadingTable.h\"\n\n"
        << "namespace search::readings\n{\nnamespace\n{\n";
    out << "constexpr char kSyllableText[] = \"" << QString::fromStdString(syllableText)
        << "\";\n\n";
    writeArray(out, "std::uint16_t", "kSyllableStart", syllableStart);
    writeArray(out, "std::uint16_t", "kCodeStart", codeStart);
    writeArray(out, "std::uint16_t", "kCodeSyllables", codeSyllables);
    out << "constexpr Table kTable{kSyllableText, kSyllableStart, " << used.size()
        << ", kCodeStart, kCodeSyllables,\n"
        << "                       sizeof kSyllableText + sizeof kSyllableStart + sizeof "
           "kCodeStart + sizeof kCodeSyllables};\n"
        << "} // namespace\n\n"
        << "const Table &Generated()\n{\n    return kTable;\n}\n\n"
        << "} // namespace search::readings\n";
    out.flush();
    if (!file.commit())
        fail(file.errorString());
    std::printf("reading table: %zu syllables, %zu characters with readings, %zu readings\n",
                used.size(),
                std::size_t(std::count_if(byCode.begin(), byCode.end(),
                                          [](auto *s) { return s != nullptr; })),
                codeSyllables.size());
    return 0;
}
