#pragma once
#include "store/Vault.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>

// The CSV layouts the program writes and reads: its own, and those of the
// programs people move their logins between.
namespace transfer
{

// The five texts of an entry, in the vault's order.
enum FieldIndex { Website, Address, UserName, Password, Remark, FieldCount };
using Texts = std::array<QString, FieldCount>;

// The field's name for messages and tables, in the locale's language.
QString FieldName(int field);
// The texts of a stored entry, decoded from code page 936.
Texts Decode(const TLockboxRecord &record);

// --- Writing -----------------------------------------------------------------

// "lockbox" (the default), "keepassxc", "bitwarden", "chrome".
QStringList ExportFormatNames();
bool IsExportFormat(const QString &name);
struct Export {
    // The whole file: the header row, then one row per entry, in vault order.
    QByteArray csv;
    // The entries the format's own importer would drop (Chrome takes only
    // rows with an http or https address and a password), one line each with
    // the entry's number and why; they are not in `csv`.
    QStringList leftOut;
};
Export ExportCsv(const QString &format, std::span<const TLockboxRecord> records);
// The format's name as its program is called, for messages ("Chrome").
QString ExportFormatTitle(const QString &format);

// --- Reading -----------------------------------------------------------------

// Where a recognised file keeps each text. A column of -1 is not in the file.
struct Layout {
    QString format; // "lockbox", "chrome", "firefox", "keepassxc", "bitwarden"
    int title = -1;
    int url = -1;
    int userName = -1;
    int password = -1;
    int notes = -1;
    // Bitwarden: the item's type; rows of other types than "login" hold no login.
    int type = -1;
    // Bitwarden joins an item's several addresses with commas.
    bool severalAddresses = false;
    // The website is a column of its own; other layouts have a title, and
    // take the address's host when it is empty.
    bool websiteIsTitle = false;
};

// The layout whose column names (any case, spaces around them ignored) the
// header row holds, the first of lockbox, bitwarden, keepassxc, chrome,
// firefox; nothing when it is none of them.
std::optional<Layout> Recognize(const QList<QByteArray> &header);
// The names of the formats the reader knows, for messages.
QStringList ImportFormatNames();

// The address as a browser is given it: one without a scheme gets
// "https://"; nothing, with the reason in `refusal`, when it is empty, of a
// scheme other than http and https, or no web address at all. The rule of
// the main window's "打开网址".
std::optional<QString> WebAddress(const QString &address, QString *refusal);

// Bitwarden's reader splits login_uri into several addresses at commas (or
// at the tabs, "|" or ";" it finds more of); an address holding any of them
// is quoted so that it comes back as one.
QByteArray BitwardenUri(const QByteArray &address);
// The addresses of a login_uri: a quoted list is read as Bitwarden reads
// it; otherwise a comma followed by a scheme starts the next address, and
// any other comma is part of the address.
QStringList BitwardenUris(const QString &loginUri);

// The address's scheme and host ("https://example.com"), or nothing when the
// text has no host.
std::optional<QString> SchemeAndHost(const QString &address);
QString Host(const QString &address);

} // namespace transfer
