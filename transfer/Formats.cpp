#include "Formats.h"

#include "platform/WebAddress.h"

#include "Csv.h"
#include "Texts.h"
#include "platform/Cp936.h"

#include <QRegularExpression>
#include <QUrl>

namespace transfer
{

QString FieldName(int field)
{
    switch (field) {
    case Website:
        return Tr("网站", "website");
    case Address:
        return Tr("网址", "address");
    case UserName:
        return Tr("用户名", "user name");
    case Password:
        return Tr("密码", "password");
    default:
        return Tr("备注", "remark");
    }
}

Texts Decode(const TLockboxRecord &r)
{
    return {cp936::Decode(r.Website.Text()), cp936::Decode(r.Address.Text()),
            cp936::Decode(r.UserName.Text()), cp936::Decode(r.Password.Text()),
            cp936::Decode(r.Remark.Text())};
}

namespace
{
using Utf8 = std::array<QByteArray, FieldCount>;

struct ExportLayout {
    const char *name;
    const char *title;
    QList<QByteArray> header;
    QList<QByteArray> (*row)(const Utf8 &t);
    // Made ready for the format's importer; returns why the entry cannot go
    // into this format at all, or nothing.
    std::optional<QString> (*prepare)(Texts &t) = nullptr;
};

// Chrome's importer drops a row whose url is not an http or https URL
// (MISSING_URL, INVALID_URL) or whose password is empty (MISSING_PASSWORD).
std::optional<QString> forChrome(Texts &t)
{
    QString refusal;
    const std::optional<QString> address = WebAddress(t[Address], &refusal);
    if (!address)
        return refusal;
    if (t[Password].isEmpty())
        return Tr("没有密码", "no password");
    t[Address] = *address;
    return std::nullopt;
}

// The column layouts of each program's own CSV export, which is also what its
// import reads best.
const QList<ExportLayout> &exportLayouts()
{
    static const QList<ExportLayout> layouts = {
        {"lockbox",
         "lockbox",
         {"网站", "网址", "用户名", "密码", "备注"},
         [](const Utf8 &t) {
             return QList<QByteArray>{t[Website], t[Address], t[UserName], t[Password], t[Remark]};
         }},
        // KeePassXC writes the group path first; its import puts entries of
        // "Root" in the database's own top group.
        {"keepassxc",
         "KeePassXC",
         {"Group", "Title", "Username", "Password", "URL", "Notes"},
         [](const Utf8 &t) {
             return QList<QByteArray>{"Root",      t[Website], t[UserName],
                                      t[Password], t[Address], t[Remark]};
         }},
        // Bitwarden's individual vault layout: every entry a login item, in no
        // folder, not a favourite, asking for no master-password re-prompt.
        {"bitwarden",
         "Bitwarden",
         {"folder", "favorite", "type", "name", "notes", "fields", "reprompt", "login_uri",
          "login_username", "login_password", "login_totp"},
         [](const Utf8 &t) {
             return QList<QByteArray>{
                 "",          "",          "login",     t[Website],
                 t[Remark],   "",          "0",         BitwardenUri(t[Address]),
                 t[UserName], t[Password], QByteArray()};
         }},
        {"chrome",
         "Chrome",
         {"name", "url", "username", "password", "note"},
         [](const Utf8 &t) {
             return QList<QByteArray>{t[Website], t[Address], t[UserName], t[Password], t[Remark]};
         },
         forChrome},
    };
    return layouts;
}

const ExportLayout *findExport(const QString &name)
{
    for (const ExportLayout &l : exportLayouts())
        if (name == QLatin1String(l.name))
            return &l;
    return nullptr;
}

struct ImportLayout {
    const char *name;
    // Column names; nullptr where the layout has no such column.
    const char *title, *url, *userName, *password, *notes;
    // Further columns a file must have to be taken for this layout.
    QList<const char *> marks;
    bool notesOptional = false;
    const char *type = nullptr;
    bool severalAddresses = false;
    bool websiteIsTitle = false;
};

// In the order they are tried: a layout whose columns are a subset of
// another's comes after it.
const QList<ImportLayout> &importLayouts()
{
    static const QList<ImportLayout> layouts = {
        {"lockbox", "网站", "网址", "用户名", "密码", "备注", {}, false, nullptr, false, true},
        {"bitwarden",
         "name",
         "login_uri",
         "login_username",
         "login_password",
         "notes",
         {},
         true,
         "type",
         true,
         false},
        {"keepassxc",
         "Title",
         "URL",
         "Username",
         "Password",
         "Notes",
         {},
         false,
         nullptr,
         false,
         false},
        // Chrome and Edge; "note" came with later versions.
        {"chrome", "name", "url", "username", "password", "note", {}, true, nullptr, false, false},
        {"firefox",
         nullptr,
         "url",
         "username",
         "password",
         nullptr,
         {"httpRealm", "formActionOrigin"},
         false,
         nullptr,
         false,
         false},
    };
    return layouts;
}
} // namespace

QStringList ExportFormatNames()
{
    QStringList names;
    for (const ExportLayout &l : exportLayouts())
        names << QLatin1String(l.name);
    return names;
}

bool IsExportFormat(const QString &name)
{
    return findExport(name) != nullptr;
}

Export ExportCsv(const QString &format, std::span<const TLockboxRecord> records)
{
    const ExportLayout *layout = findExport(format);
    Q_ASSERT(layout);
    Export out;
    out.csv.reserve(qsizetype(records.size() + 1) * 96);
    csv::AppendRow(out.csv, layout->header);
    Utf8 utf8;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Texts texts = Decode(records[i]);
        if (layout->prepare)
            if (const std::optional<QString> why = layout->prepare(texts)) {
                out.leftOut << Tr("第 %1 条（%2）：%3", "entry %1 (%2): %3")
                                   .arg(i + 1)
                                   .arg(QStringLiteral("\"%1\"").arg(texts[Website]), *why);
                continue;
            }
        for (int f = 0; f < FieldCount; ++f)
            utf8[f] = texts[f].toUtf8();
        csv::AppendRow(out.csv, layout->row(utf8));
    }
    return out;
}

QString ExportFormatTitle(const QString &format)
{
    const ExportLayout *layout = findExport(format);
    return layout ? QString::fromUtf8(layout->title) : format;
}

QStringList ImportFormatNames()
{
    QStringList names;
    for (const ImportLayout &l : importLayouts())
        names << QLatin1String(l.name);
    return names;
}

std::optional<Layout> Recognize(const QList<QByteArray> &header)
{
    QStringList names;
    for (const QByteArray &h : header)
        names << QString::fromUtf8(h).trimmed();
    const auto column = [&](const char *name) {
        if (name)
            for (qsizetype i = 0; i < names.size(); ++i)
                if (names[i].compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
                    return int(i);
        return -1;
    };
    for (const ImportLayout &l : importLayouts()) {
        Layout found;
        found.format = QLatin1String(l.name);
        found.title = column(l.title);
        found.url = column(l.url);
        found.userName = column(l.userName);
        found.password = column(l.password);
        found.notes = column(l.notes);
        found.type = column(l.type);
        found.severalAddresses = l.severalAddresses;
        found.websiteIsTitle = l.websiteIsTitle;
        bool all = (!l.title || found.title >= 0) && found.url >= 0 && found.userName >= 0 &&
                   found.password >= 0 && (!l.notes || l.notesOptional || found.notes >= 0);
        for (const char *mark : l.marks)
            all = all && column(mark) >= 0;
        if (all)
            return found;
    }
    return std::nullopt;
}

std::optional<QString> WebAddress(const QString &stored, QString *refusal)
{
    const web::Address address = web::FromStored(stored);
    switch (address.problem) {
    case web::Problem::None:
        return address.text;
    case web::Problem::Empty:
        *refusal = Tr("没有网址", "no address");
        break;
    case web::Problem::NotWeb:
        *refusal = Tr("网址 \"%1\" 不是 http 或 https 地址",
                      "address \"%1\" is not an http or https address")
                       .arg(stored.trimmed());
        break;
    case web::Problem::Invalid:
        *refusal = Tr("网址 \"%1\" 不是有效的网址", "address \"%1\" is not a valid web address")
                       .arg(stored.trimmed());
        break;
    }
    return std::nullopt;
}

QByteArray BitwardenUri(const QByteArray &address)
{
    // Its reader guesses the delimiter among these; a quoted value is one
    // field whichever it takes.
    static const QByteArray special = QByteArrayLiteral(",\t|;\x1e\x1f\"\r\n");
    bool quote = false;
    for (const char c : address)
        quote = quote || special.contains(c);
    if (!quote)
        return address;
    QByteArray quoted = address;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QStringList BitwardenUris(const QString &loginUri)
{
    if (loginUri.trimmed().startsWith(QLatin1Char('"'))) {
        const csv::Table table = csv::Read(loginUri.trimmed().toUtf8());
        if (table.malformedLine == 0 && table.rows.size() == 1) {
            QStringList uris;
            for (const QByteArray &field : table.rows.first().fields)
                uris << QString::fromUtf8(field);
            return uris;
        }
    }
    // Bitwarden joins an item's addresses with commas; a comma followed by a
    // scheme starts the next one, any other comma is part of the address.
    static const QRegularExpression nextAddress(
        QStringLiteral(",(?=\\s*[A-Za-z][A-Za-z0-9+.-]*://)"));
    return loginUri.split(nextAddress);
}

std::optional<QString> SchemeAndHost(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url.scheme() + QStringLiteral("://") + url.host();
}

QString Host(const QString &address)
{
    const QUrl url(address);
    return url.isValid() ? url.host() : QString();
}

} // namespace transfer
