// The built programs as they run: no core file can be written from them, no
// other process of the user can read their memory, and one copy at a time
// still holds although neither can be looked into.
#include "platform/OneCopy.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const QByteArray Password = QByteArrayLiteral("580417");

// Runs the programs as a user who is not root (root may read any process's
// memory, so its runs would show nothing): `nobody` through setpriv when the
// suite runs as root, the suite's own user otherwise.
class Run
{
public:
    explicit Run(const TempDataDir &data)
    {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_DATA_HOME"), data.base());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        if (::geteuid() == 0)
            QProcess::execute(
                QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), data.base()});
    }

    void start(QProcess &p, const QString &program, const QStringList &args) const
    {
        p.setProcessEnvironment(env_);
        if (::geteuid() == 0)
            p.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program} +
                        args);
        else
            p.start(program, args);
    }

private:
    QProcessEnvironment env_;
};

// The soft and hard limits of the core file size, as the kernel shows them.
QString CoreLimits(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<no /proc/%1/limits>").arg(pid);
    static const QRegularExpression line(QStringLiteral("^Max core file size\\s+(\\S+)\\s+(\\S+)"),
                                         QRegularExpression::MultilineOption);
    const auto m = line.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2)
                        : QStringLiteral("<no core line>");
}

// A process that is not dumpable has its /proc entries owned by root, out of
// reach of the user's other processes.
QString ProcOwner(qint64 pid)
{
    struct stat st {
    };
    if (::stat(QStringLiteral("/proc/%1/status").arg(pid).toLatin1().constData(), &st) != 0)
        return QStringLiteral("<gone>");
    return st.st_uid == 0 ? QStringLiteral("root") : QStringLiteral("the user");
}

struct Program {
    QString path;
    QStringList args;
};
} // namespace
Q_DECLARE_METATYPE(Program)

class TestProcess : public QObject
{
    Q_OBJECT
private slots:
    void noCoreDumps_data();
    void noCoreDumps();
    void secondCopyRefused_data();
    void secondCopyRefused();

private:
    void programs();
};

void TestProcess::programs()
{
    QTest::addColumn<Program>("program");
    // Both wait: the notebook at its login window, lockbox-cli for the
    // master password.
    QTest::newRow("lockbox") << Program{QStringLiteral(LOCKBOX_PROGRAM), {}};
    QTest::newRow("lockbox-cli") << Program{
        QStringLiteral(LOCKBOX_CLI), {QStringLiteral("ls"), QStringLiteral("--password-stdin")}};
}

void TestProcess::noCoreDumps_data()
{
    programs();
}

void TestProcess::noCoreDumps()
{
    QFETCH(Program, program);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Password));
    const Run run(data);
    QProcess p;
    run.start(p, program.path, program.args);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    // The lock is taken after start-up has turned core dumps off.
    QTRY_VERIFY_WITH_TIMEOUT(onecopy::IsHeldElsewhere(data.dataDir()), 30000);

    const QString seen = QStringLiteral("core file size %1; /proc owned by %2")
                             .arg(CoreLimits(p.processId()), ProcOwner(p.processId()));
    p.kill();
    p.waitForFinished();
#ifdef LOCKBOX_SANITIZE
    // LeakSanitizer has to be able to attach to the process.
    QCOMPARE(seen, QStringLiteral("core file size 0 0; /proc owned by the user"));
#else
    QCOMPARE(seen, QStringLiteral("core file size 0 0; /proc owned by root"));
#endif
}

void TestProcess::secondCopyRefused_data()
{
    programs();
}

// The holder's /proc entries can no longer be read by the same user; the
// lock must still count as held.
void TestProcess::secondCopyRefused()
{
    QFETCH(Program, program);
    TempDataDir data;
    data.writeConfig(fixture::Config(0, Password));
    const Run run(data);
    QProcess first;
    run.start(first, program.path, program.args);
    QVERIFY2(first.waitForStarted(), qPrintable(first.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(onecopy::IsHeldElsewhere(data.dataDir()), 30000);

    QProcess second;
    run.start(second, QStringLiteral(LOCKBOX_CLI),
              {QStringLiteral("ls"), QStringLiteral("--password-stdin")});
    second.write(Password + '\n');
    second.closeWriteChannel();
    const bool finished = second.waitForFinished(30000);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    first.kill();
    first.waitForFinished();
    QVERIFY2(finished && second.exitCode() == 1 && err.contains(onecopy::AlreadyRunningText),
             qPrintable(QStringLiteral("exit %1: %2").arg(second.exitCode()).arg(err)));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
