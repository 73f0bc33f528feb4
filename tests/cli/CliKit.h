#pragma once
// Running lockbox-cli against a temporary data folder, and reading what it
// left behind.
#include "support/TempDataDir.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <unistd.h>

namespace clikit
{

inline const QByteArray Password = QByteArrayLiteral("580417");

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
    QString Describe() const
    {
        return QStringLiteral("exit %1\n--- stdout:\n%2--- stderr:\n%3")
            .arg(exitCode)
            .arg(out, err);
    }
};

// Arguments from UTF-8 literals.
inline QStringList Args(std::initializer_list<const char *> words)
{
    QStringList args;
    for (const char *w : words)
        args << QString::fromUtf8(w);
    return args;
}

// Hands the whole temporary tree to `nobody`, for the runs that must not be
// root, who may write anywhere.
inline void GiveToNobody(const QString &base)
{
    if (::geteuid() != 0)
        return;
    QProcess::execute(QStringLiteral("chown"),
                      {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), base});
}

inline void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

// The process's environment for a run on `data`, with English messages.
inline QProcessEnvironment Environment(const TempDataDir &data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
    env.insert(QStringLiteral("XDG_STATE_HOME"), data.stateHome());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Starts the built binary on `data`, the password to come on its standard
// input (--password-stdin is added). As
// `nobody` when asked and the suite runs as root, through setpriv. `program`
// is another build of it, such as the test build that seals quickly.
inline void Start(QProcess &p, const TempDataDir &data, const QStringList &args,
                  bool unprivileged = false, const QString &program = QStringLiteral(LOCKBOX_CLI))
{
    p.setProcessEnvironment(Environment(data));
    const QStringList all = args + QStringList{QStringLiteral("--password-stdin")};
    if (unprivileged && ::geteuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), program} +
                    all);
    else
        p.start(program, all);
}

inline Result Finish(QProcess &p)
{
    Result r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// One whole run: the password (with a line end) on standard input.
inline Result Run(const TempDataDir &data, const QStringList &args,
                  const QByteArray &password = Password, bool unprivileged = false,
                  const QString &program = QStringLiteral(LOCKBOX_CLI))
{
    QProcess p;
    Start(p, data, args, unprivileged, program);
    p.write(password + '\n');
    p.closeWriteChannel();
    return Finish(p);
}

} // namespace clikit
