// libFuzzer target: arbitrary bytes as an existing settings file, loaded the
// way the program loads it at start-up, then saved back the way the help
// window and the change-password dialog save it.
#include "FuzzSupport.h"

#include "platform/Cp936.h"
#include "platform/IoError.h"
#include "store/Settings.h"

#include <algorithm>
#include <cstring>

using fuzz::Fail;

namespace
{

// The bytes the file must hold after saving `record` over a file that held
// `before`: record 0 replaced, everything after it kept.
QByteArray afterSave(const QByteArray &before, const TConfigRecord &record)
{
    QByteArray expected = before;
    std::memcpy(expected.data(), &record, sizeof record);
    return expected;
}

void checkFile(const QString &path, const QByteArray &expected, const char *step)
{
    const QByteArray actual = fuzz::ReadWholeFile(path);
    if (actual != expected)
        Fail("settings file after %s: %lld bytes %s, expected %lld bytes %s", step,
             (long long)actual.size(), actual.left(32).toHex(' ').constData(),
             (long long)expected.size(), expected.left(32).toHex(' ').constData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::ScratchDir() + settings::FileName;
    fuzz::WriteWholeFile(path, data, size);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    ConfigRecordFile file;
    TConfigRecord record;
    try {
        settings::OpenOrCreate(file, path, record, QByteArrayLiteral("580417"));
    } catch (const EInOutError &e) {
        // The one expected failure: a file too short for record 0.
        if (size >= sizeof(TConfigRecord) || e.ErrorCode() != io::ReadBeyondEnd)
            Fail("loading a settings file of %zu bytes failed with code %d (%s)", size,
                 e.ErrorCode(), e.what());
        if (!e.Message().startsWith(QLatin1String("Read beyond end of file")))
            Fail("a short settings file reports \"%s\"", qPrintable(e.Message()));
        checkFile(path, input, "a failed load");
        return 0;
    }
    if (size < sizeof(TConfigRecord))
        Fail("a settings file of %zu bytes loaded without a failure", size);
    if (file.Position() != 1)
        Fail("position %lld after reading record 0", (long long)file.Position());
    if (std::memcmp(&record, data, sizeof record) != 0)
        Fail("record 0 differs from the first 22 bytes of the file");

    // What the login window compares against, and what it shows.
    const QByteArray password = record.MasterPassword.Text();
    const std::size_t length = std::min<std::size_t>(data[1], 20);
    if (password != QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(length)))
        Fail("master password of %lld bytes, length byte %u", (long long)password.size(),
             unsigned(data[1]));
    const QString shown = fuzz::CheckedDecode(password);

    try {
        // The help window clears ShowHelp and saves.
        record.ShowHelp = 0;
        settings::Save(file, record);
        checkFile(path, afterSave(input, record), "clearing ShowHelp");

        // The change-password dialog stores the typed text, cut to 20 bytes.
        // Texts that cannot be encoded are refused by the dialog; the raw bytes
        // stand in for them here so that every input reaches the save.
        const QByteArray typed = cp936::Encode(shown + shown).value_or(password + password);
        record.MasterPassword.Assign(typed);
        const QByteArray stored = record.MasterPassword.Text();
        if (stored.size() > 20 || !typed.startsWith(stored))
            Fail("assigning %s stored %s", typed.toHex(' ').constData(),
                 stored.toHex(' ').constData());
        if (typed.size() <= 20 && stored != typed)
            Fail("a text of %lld bytes was cut", (long long)typed.size());
        settings::Save(file, record);
        checkFile(path, afterSave(input, record), "changing the password");

        // The next start-up reads back what was saved.
        ConfigRecordFile again;
        TConfigRecord reread;
        settings::OpenOrCreate(again, path, reread, QByteArrayLiteral("580417"));
        if (std::memcmp(&reread, &record, sizeof record) != 0)
            Fail("the saved settings record reads back differently");
    } catch (const EInOutError &e) {
        Fail("saving a loaded settings file failed with code %d (%s)", e.ErrorCode(), e.what());
    }
    return 0;
}
