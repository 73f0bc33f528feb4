#pragma once
#include "FixedText.h"
#include "RecordFile.h"

#include <cstdint>
#include <type_traits>

// The settings record: whether the help window opens at start-up, and the
// master password. 22 bytes; only record 0 of the file is used.
struct TConfigRecord {
    std::uint8_t ShowHelp = 0;
    FixedText<20> MasterPassword;
};
static_assert(sizeof(TConfigRecord) == 22);
static_assert(std::is_trivially_copyable_v<TConfigRecord>);

// The settings file, config.ini.
using ConfigRecordFile = RecordFile<TConfigRecord>;

namespace settings
{
inline constexpr qint64 RecordSize = sizeof(TConfigRecord);
inline constexpr const char *FileName = "/config.ini";

// Opens the file and reads record 0 into `record`, or creates the file with
// ShowHelp = 1 and the initial password and writes it. A file that may be
// read but not written opens for reading only (see IsWritable()).
void OpenOrCreate(ConfigRecordFile &file, const QString &path, TConfigRecord &record,
                  const QByteArray &initialPassword);
void Save(ConfigRecordFile &file, const TConfigRecord &record);

// Whether `typed` (code page 936 bytes) opens a notebook whose master password
// is `stored`: byte for byte, case-sensitive, nothing trimmed. Earlier copies
// cut a 21-byte password to 20 bytes inside a character; no typed text
// encodes to such bytes, so a stored password ending in a lone first byte
// also opens with that byte dropped. Nothing else is loosened.
bool PasswordMatches(const QByteArray &stored, const QByteArray &typed);

// A sealed notebook's settings record keeps its 22-byte layout and its
// show-help byte; its password is ten pairs FE FF. No code page 936 text
// begins with FE FF: 0xFE is only ever the first byte of a pair, and 0xFF is
// never the second (0xFF alone is U+F8F5, so a password of 0xFF bytes would
// not do). So no typed password matches it, here or in an older copy pointed
// at the folder, and the Windows copies cannot log in to entries they could
// not read.
void MarkSealed(TConfigRecord &record);
bool IsMarkedSealed(const TConfigRecord &record);

// What the owner is told when the settings file at `path` could not be read:
// no password can be checked, and how to get the notebook back.
QString UnreadableText(const QString &path);
// What the owner is told when there was no settings file at `path` and it
// could not be made: the folder cannot be written. Removing anything would
// not help, so nothing of the sort is advised.
QString NotCreatedText(const QString &path);
} // namespace settings
