#include "DataDir.h"

#include "lockbox_config.h"
#include "platform/FileServices.h"

#include <QDir>
#include <QFileInfo>

namespace datadir
{

QString PathFor(const QString &configured, const QString &xdgDataHome, const QString &home)
{
    if (!configured.isEmpty())
        return configured;
    const QString base =
        QDir::isAbsolutePath(xdgDataHome) ? xdgDataHome : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base) + QStringLiteral("/Lockbox");
}

QString Path()
{
    return PathFor(QStringLiteral(LOCKBOX_DATA_DIR), qEnvironmentVariable("XDG_DATA_HOME"),
                   qEnvironmentVariable("HOME", QDir::homePath()));
}

void Ensure(const QString &path)
{
    Ensure(path, QStringLiteral(LOCKBOX_DATA_DIR).isEmpty());
}

void Ensure(const QString &path, bool createBase)
{
    if (fs::DirectoryExists(path))
        return;
    if (createBase) {
        // The XDG base folder is the desktop's, created as that convention
        // asks (0700); Lockbox itself follows the one-level rule.
        const QString base = QFileInfo(path).path();
        if (!fs::DirectoryExists(base)) {
            QDir().mkpath(base);
            QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    fs::CreateDir(path);
}

void Sync(const QString &path)
{
    fs::SyncDir(path);
    fs::SyncDir(QFileInfo(path).path());
}

} // namespace datadir
