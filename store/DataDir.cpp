#include "DataDir.h"

#include "Settings.h"
#include "Vault.h"
#include "lockbox_config.h"
#include "platform/FileServices.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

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

namespace
{
// False when `path` stays open to group or others.
bool makePrivate(const QString &path, mode_t keep)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    // What cannot be looked at is left to the file steps that follow, which
    // report it.
    if (::stat(name.constData(), &st) != 0 || (st.st_mode & 077) == 0)
        return true;
    // Another user's file is theirs to change, even where this user could.
    if (st.st_uid != ::geteuid())
        return false;
    return ::chmod(name.constData(), st.st_mode & keep) == 0;
}
} // namespace

QStringList MakePrivate(const QString &path)
{
    QStringList open;
    if (!makePrivate(path, 0700))
        open << path;
    for (const char *file : {settings::FileName, vault::FileName}) {
        const QString filePath = path + QLatin1String(file);
        if (!makePrivate(filePath, 0600))
            open << filePath;
    }
    return open;
}

QString NotPrivateText(const QStringList &paths)
{
    return QStringLiteral("其他用户也能读取下列数据文件，本程序无法将其改为仅限本人访问：\n") +
           paths.join(QLatin1Char('\n')) + QStringLiteral("\n请用其所有者的账户修改权限！！！");
}

void Sync(const QString &path)
{
    fs::SyncDir(path);
    fs::SyncDir(QFileInfo(path).path());
}

} // namespace datadir
