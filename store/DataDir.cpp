#include "DataDir.h"

#include "Settings.h"
#include "Vault.h"
#include "lockbox_config.h"
#include "platform/FileServices.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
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

Choice Choose(const QString &environment, const QString &configured, const QString &xdgDataHome,
              const QString &home)
{
    Choice choice;
    if (!environment.isEmpty()) {
        if (QDir::isAbsolutePath(environment))
            choice.path = QDir::cleanPath(environment);
        else
            choice.refused = environment;
        return choice;
    }
    choice.path = PathFor(configured, xdgDataHome, home);
    choice.isDefault = configured.isEmpty();
    return choice;
}

Choice Choose()
{
    return Choose(qEnvironmentVariable(EnvironmentVariable), QStringLiteral(LOCKBOX_DATA_DIR),
                  qEnvironmentVariable("XDG_DATA_HOME"),
                  qEnvironmentVariable("HOME", QDir::homePath()));
}

QString Path()
{
    return Choose().path;
}

QString RefusedText(const QString &value, bool english)
{
    if (english)
        return QStringLiteral("LOCKBOX_DATA_DIR is not an absolute path: %1\n"
                              "Give the data folder as a full path starting with /, or leave "
                              "LOCKBOX_DATA_DIR unset; nothing was opened.")
            .arg(value);
    return QStringLiteral("环境变量 LOCKBOX_DATA_DIR 不是绝对路径：%1\n"
                          "请用以 / 开头的完整路径指定数据文件夹，或者不设置它；"
                          "什么也没有打开！！！")
        .arg(value);
}

void Ensure(const QString &path)
{
    Ensure(path, Choose().isDefault);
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
enum class Privacy { Private, Open, Link };

// Whether `path` is now closed to group and others. A symbolic link is never
// followed: run by root on a folder where a data file is a link to a system
// file, following it would change that file's mode.
Privacy makePrivate(const QString &path, mode_t keep)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    // What cannot be looked at is left to the file steps that follow, which
    // report it.
    if (::lstat(name.constData(), &st) != 0)
        return Privacy::Private;
    if (S_ISLNK(st.st_mode)) {
        // A link to something private is no concern; the owner is told of
        // one to something open, and decides.
        struct stat target {
        };
        if (::stat(name.constData(), &target) != 0 || (target.st_mode & 077) == 0)
            return Privacy::Private;
        return Privacy::Link;
    }
    if ((st.st_mode & 077) == 0)
        return Privacy::Private;
    // Another user's file is theirs to change, even where this user could.
    if (st.st_uid != ::geteuid())
        return Privacy::Open;
    // Should the path turn into a link after the look above, this refuses
    // rather than follows it.
    return ::fchmodat(AT_FDCWD, name.constData(), st.st_mode & keep, AT_SYMLINK_NOFOLLOW) == 0
               ? Privacy::Private
               : Privacy::Open;
}
} // namespace

QStringList MakePrivate(const QString &path)
{
    QStringList open;
    const auto check = [&open](const QString &p, mode_t keep) {
        switch (makePrivate(p, keep)) {
        case Privacy::Private:
            break;
        case Privacy::Open:
            open << p;
            break;
        case Privacy::Link:
            open << p + LinkMark;
            break;
        }
    };
    check(path, 0700);
    for (const char *file : {settings::FileName, vault::FileName})
        check(path + QLatin1String(file), 0600);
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
