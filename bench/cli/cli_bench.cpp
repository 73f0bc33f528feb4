// Times the built lockbox-cli as a person runs it, password on standard
// input: export of 100,000 entries to a file, and import of 10,000 CSV rows
// into an empty notebook and into one of 100,000 entries (every row checked
// against them for duplicates).
//   cli_bench <lockbox-cli> [runs]
#include "platform/Cp936.h"
#include "store/Vault.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace
{
const QByteArray Password = "580417";

QByteArray Gbk(const QString &text)
{
    return cp936::Encode(text).value();
}

QByteArray Record(int i)
{
    TLockboxRecord r;
    r.Website.Assign(Gbk(QStringLiteral("网站%1").arg(i)));
    r.Address.Assign(QStringLiteral("https://www.example%1.com/login").arg(i).toLatin1());
    r.UserName.Assign(Gbk(QStringLiteral("用户%1").arg(i)));
    r.Password.Assign(QStringLiteral("pw-%1,\"x\"").arg(i).toLatin1());
    r.Remark.Assign(Gbk(QStringLiteral("备注，第 %1 条").arg(i)));
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A notebook: settings, and a vault of `entries` entries.
void Notebook(const QString &base, int entries)
{
    const QString dir = base + QStringLiteral("/Lockbox");
    QDir().mkpath(dir);
    QByteArray config(22, '\0');
    config[1] = char(Password.size());
    config.replace(2, Password.size(), Password);
    Write(dir + QStringLiteral("/config.ini"), config);
    QByteArray vault;
    vault.reserve(qsizetype(entries) * 165);
    for (int i = 0; i < entries; ++i)
        vault += Record(i);
    Write(dir + QStringLiteral("/LockboxF.qxe"), vault);
}

// Wall time of one run of the program, in milliseconds.
double Time(const QString &program, const QString &base, const QStringList &args)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), base);
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args + QStringList{QStringLiteral("--password-stdin")});
    p.write(Password + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Figures {
    double min, median, max;
};

Figures Summarize(QList<double> t)
{
    std::sort(t.begin(), t.end());
    return {t.first(), t[t.size() / 2], t.last()};
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cli_bench <lockbox-cli> [runs]\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    QTemporaryDir tmp;
    const QString big = tmp.path() + QStringLiteral("/big");
    Notebook(big, 100000);

    // The import file: 10,000 rows of the program's own layout, written by
    // an export of a notebook of 10,000 entries.
    const QString small = tmp.path() + QStringLiteral("/small");
    Notebook(small, 10000);
    const QString rows = tmp.path() + QStringLiteral("/rows.csv");
    Time(program, small, {QStringLiteral("export"), QStringLiteral("-o"), rows});

    QList<double> exports, intoEmpty, intoBig;
    const QString out = tmp.path() + QStringLiteral("/out.csv");
    const QString empty = tmp.path() + QStringLiteral("/empty");
    for (int r = 0; r < runs; ++r) {
        QFile::remove(out);
        exports << Time(program, big, {QStringLiteral("export"), QStringLiteral("-o"), out});
        Notebook(empty, 0);
        intoEmpty << Time(program, empty, {QStringLiteral("import"), rows});
        // Into 100,000 entries of other rows: none of them is a duplicate.
        Notebook(big, 100000);
        intoBig << Time(program, big, {QStringLiteral("import"), rows});
    }
    QTextStream s(stdout);
    s << "runs: " << runs << ", wall time of the whole program (ms): min / median / max\n";
    for (const auto &[name, t] : {std::pair{"export of 100,000 entries", exports},
                                  std::pair{"import of 10,000 rows, empty notebook", intoEmpty},
                                  std::pair{"import of 10,000 rows, 100,000 entries", intoBig}}) {
        const Figures f = Summarize(t);
        s << name << ": " << f.min << " / " << f.median << " / " << f.max << "\n";
    }
    return 0;
}
