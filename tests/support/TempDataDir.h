#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary XDG_DATA_HOME for one test: the program's data folder is
// <temp>/Lockbox; XDG_STATE_HOME is <temp>/state. The previous values are
// restored afterwards.
class TempDataDir
{
public:
    TempDataDir();
    ~TempDataDir();
    bool isValid() const { return dir_.isValid(); }
    QString base() const { return dir_.path(); }
    QString dataDir() const { return dir_.path() + QStringLiteral("/Lockbox"); }
    QString configPath() const { return dataDir() + QStringLiteral("/config.ini"); }
    QString vaultPath() const { return dataDir() + QStringLiteral("/LockboxF.qxe"); }
    QString sealedPath() const { return dataDir() + QStringLiteral("/LockboxF.sealed"); }
    QString stateHome() const { return dir_.path() + QStringLiteral("/state"); }

    // Creates the data folder and writes a file in it.
    void writeConfig(const QByteArray &bytes) const;
    void writeVault(const QByteArray &bytes) const;
    QByteArray readConfig() const;
    QByteArray readVault() const;

private:
    QTemporaryDir dir_;
    QByteArray oldXdg_;
    bool hadXdg_;
    QByteArray oldState_;
    bool hadState_;
};

// Helpers that build the bytes of records.
namespace fixture
{
// One field of capacity n: length byte, text, zero padding.
QByteArray Field(const QByteArray &text, int capacity);
// One 165-byte vault record from five byte strings (code page 936 bytes).
QByteArray Entry(const QByteArray &website, const QByteArray &address, const QByteArray &user,
                 const QByteArray &password, const QByteArray &remark);
// The 22-byte settings record.
QByteArray Config(quint8 showHelp, const QByteArray &password);
// The settings record of a sealed notebook: no password in it.
QByteArray SealedConfig();
// Code page 936 bytes of a UTF-8 literal.
QByteArray Gbk(const char *utf8);
// Makes `path` a file of `bytes` bytes that takes no room on the disk (a
// vault larger than memory). False when the file system refuses.
bool SparseFile(const QString &path, qint64 bytes);
} // namespace fixture
