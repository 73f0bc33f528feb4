/*
 * Gives a test its own data and state folders by pointing two environment variables at a temporary
 * directory, and builds the byte records that go into them. The variables belong to the whole
 * process, so instances that overlap must end in reverse order for the right values to come back.
 * The fixture functions build on Field, which lays out one length-prefixed field.
 */
#include "TempDataDir.h"

#include "platform/Cp936.h"
#include "store/Settings.h"

#include <QDir>
#include <QFile>

TempDataDir::TempDataDir()
    : oldXdg_(qgetenv("XDG_DATA_HOME")), hadXdg_(qEnvironmentVariableIsSet("XDG_DATA_HOME")),
      oldState_(qgetenv("XDG_STATE_HOME")), hadState_(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path()));
    // What the programs remember outside the data folder stays in the test's
    // folder too.
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome()));
}

TempDataDir::~TempDataDir()
{
    if (hadXdg_)
        qputenv("XDG_DATA_HOME", oldXdg_);
    else
        qunsetenv("XDG_DATA_HOME");
    if (hadState_)
        qputenv("XDG_STATE_HOME", oldState_);
    else
        qunsetenv("XDG_STATE_HOME");
}

static void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fixture that is not written whole ends the test program at once, rather than letting tests
    // run on wrong data.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

static QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, just like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TempDataDir::writeConfig(const QByteArray &bytes) const
{
    writeFile(configPath(), bytes);
}
void TempDataDir::writeVault(const QByteArray &bytes) const
{
    writeFile(vaultPath(), bytes);
}
QByteArray TempDataDir::readConfig() const
{
    return readFile(configPath());
}
QByteArray TempDataDir::readVault() const
{
    return readFile(vaultPath());
}

namespace fixture
{

QByteArray Field(const QByteArray &text, int capacity)
{
    Q_ASSERT(text.size() <= capacity);
    // Field("me", 20) gives the byte 2, then "me", then 18 zeros: 21 bytes. A single length byte
    // limits a capacity to 255.
    QByteArray out(1, char(text.size()));
    out += text;
    out += QByteArray(capacity - text.size(), '\0');
    return out;
}

QByteArray Entry(const QByteArray &website, const QByteArray &address, const QByteArray &user,
                 const QByteArray &password, const QByteArray &remark)
{
    return Field(website, 20) + Field(address, 50) + Field(user, 20) + Field(password, 20) +
           Field(remark, 50);
}

QByteArray Config(quint8 showHelp, const QByteArray &password)
{
    return QByteArray(1, char(showHelp)) + Field(password, 20);
}

QByteArray SealedConfig()
{
    TConfigRecord config;
    settings::MarkSealed(config);
    // The record's memory is taken as the file's bytes, and copied, so the local may go.
    return {reinterpret_cast<const char *>(&config), qsizetype(sizeof config)};
}

QByteArray Gbk(const char *utf8)
{
    // 银行 comes in as 6 bytes of UTF-8 and leaves as 4.
    return cp936::Encode(QString::fromUtf8(utf8)).value();
}

bool SparseFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    // Growing by resize writes no data. Failure goes back to the caller, unlike in writeFile.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(bytes);
}

} // namespace fixture
