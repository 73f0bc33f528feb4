#pragma once
// Small helpers shared by the record store suites: raw file access, modes,
// and running a file operation as an unprivileged user.
#include "platform/IoError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kit
{

inline void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Permission bits of a file or folder, e.g. 0600.
inline int Mode(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

inline void Chmod(const QString &path, int mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode_t(mode)) != 0)
        qFatal("chmod %s failed", qPrintable(path));
}

// What a file operation ended in: 0 for success, otherwise the code and the
// text of the error box.
struct Outcome {
    int code = 0;
    QString text;
};

inline Outcome Run(const std::function<void()> &op)
{
    try {
        op();
        return {};
    } catch (const EInOutError &e) {
        return {e.ErrorCode(), e.DisplayText()};
    }
}

inline QString Describe(const Outcome &o)
{
    return o.code == 0 ? QStringLiteral("success %1").arg(o.text)
                       : QStringLiteral("code %1, \"%2\"").arg(o.code).arg(o.text);
}

// Runs the probe program (built next to the suites) with the given
// arguments as a user who owns nothing here: as root through setpriv, since
// root may write any file; as anyone else directly. Nothing when the probe
// could not be run that way.
inline std::optional<Outcome> RunUnprivileged(const QString &probe, const QStringList &args)
{
    QProcess p;
    if (::geteuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), probe} +
                    args);
    else
        p.start(probe, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    static const QRegularExpression line(QStringLiteral("^(\\d+)(?: (.*))?$"));
    const auto m = line.match(out);
    if (!m.hasMatch())
        return std::nullopt;
    return Outcome{m.captured(1).toInt(), m.captured(2)};
}

} // namespace kit
