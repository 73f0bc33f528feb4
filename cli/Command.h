#pragma once
#include "Cli.h"
#include "notebook/Session.h"
#include "transfer/Files.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>

// The commands of lockbox-cli, one class each, over two bases: Command (a
// name, its operands and options, and execute()) and DatabaseCommand, which
// opens the data folder's notebook first (the lock, the settings, the master
// password, the notebook's session) and then runs executeWithDatabase().
namespace cli
{

// A refusal or usage error that ends the program with its exit status.
struct Stop {
    int status;
    QString message;
};

[[noreturn]] void UsageError(const QString &message);

// Every option of the program; each command names those it takes.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QString()};
    QCommandLineOption version{QStringLiteral("version"), QString()};
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QString(),
                              QStringLiteral("FORMAT"),
                              QStringLiteral("lockbox")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")}, QString(), QStringLiteral("FILE")};
    QCommandLineOption force{QStringLiteral("force"), QString()};
    QCommandLineOption dryRun{QStringLiteral("dry-run"), QString()};
    QCommandLineOption cut{QStringLiteral("cut"), QString()};
    QCommandLineOption passwordStdin{QStringLiteral("password-stdin"), QString()};

    QList<QCommandLineOption> All() const
    {
        return {help, version, format, output, force, dryRun, cut, passwordStdin};
    }
};

// What every command runs with: the streams, the parsed command line.
class Invocation
{
public:
    Invocation(const Streams &io, const Options &options, const QCommandLineParser &parser,
               const QStringList &operands)
        : io(io), options(options), parser(parser), operands(operands)
    {
    }
    void Out(const QString &text) const;
    void Error(const QString &message) const;
    // The master password: from standard input with --password-stdin, else
    // typed on the terminal after `prompt`.
    QByteArray AskPassword(const QString &prompt) const;
    bool IsSet(const QCommandLineOption &option) const { return parser.isSet(option); }

    const Streams &io;
    const Options &options;
    const QCommandLineParser &parser;
    // The operands after the command's name.
    const QStringList operands;
};

class Command
{
public:
    virtual ~Command() = default;
    // The command's name on the command line.
    virtual QString Name() const = 0;
    // Its paragraph of --help, in Chinese or in English.
    virtual QString Help(bool english) const = 0;
    // Its operands: exactly this many, or at most this many when
    // OperandOptional().
    virtual int Operands() const { return 0; }
    virtual bool OperandOptional() const { return false; }
    // The options it takes, besides --password-stdin.
    virtual QList<QCommandLineOption> TakesOptions(const Options &) const { return {}; }
    // The command's own checks of its operands and options, before anything
    // is opened; a usage error throws.
    virtual void Check(const Invocation &) const {}
    virtual int Execute(const Invocation &invocation) = 0;
};

// A command on the notebook of the data folder: the folder locked, the
// settings read, the master password checked (a sealed notebook opened with
// it), all before executeWithDatabase runs; nothing is opened while the
// window program runs.
class DatabaseCommand : public Command
{
public:
    ~DatabaseCommand() override;
    int Execute(const Invocation &invocation) final;

protected:
    // Run before the data folder is touched (a file to import read).
    virtual void Prepare(const Invocation &) {}
    // Whether this run changes the data files: refused at once, nothing
    // written, when what it would write cannot be written.
    virtual bool Writes(const Invocation &) const { return false; }
    virtual int ExecuteWithDatabase(const Invocation &invocation) = 0;

    notebook::Session &Session() { return *session_; }
    const QString &DataDir() const { return dataDir_; }
    // The master password as typed, in code page 936.
    const QByteArray &Password() const { return password_; }
    // The notebook's entries, of either form, read on first use.
    std::span<const TLockboxRecord> Entries();
    notebook::Notebook &Notebook();
    // Refused by name, nothing written, when this run cannot write `path`.
    void RefuseUnlessWritable(const QString &path) const;

private:
    void unlock(const Invocation &invocation);
    void refuseWhereNotWritable(const Invocation &invocation) const;
    void tellOpening(const Invocation &invocation, const notebook::Opening &opening) const;

    QString dataDir_;
    notebook::Files files_;
    std::unique_ptr<notebook::Session> session_;
    QByteArray password_;
    bool entriesRead_ = false;
};

// The commands, in the order --help lists them.
std::unique_ptr<Command> MakeExport();
std::unique_ptr<Command> MakeImport();
std::unique_ptr<Command> MakeLs();
std::unique_ptr<Command> MakeShow();
std::unique_ptr<Command> MakeSeal();
std::unique_ptr<Command> MakeUnseal();
std::unique_ptr<Command> MakeMerge();
std::unique_ptr<Command> MakeGenerate();

// Shared by the commands.
std::function<sealed::KdfParams()> &KdfChoice();
QString DamageText(sealed::Damage damage);
QString TooLargeText(qint64 bytes);
// The exit status of turning the sealed form on or off, its message told.
int FinishTurn(const Invocation &invocation, const sealedform::Outcome &o, bool turningOn);
// A file refused for what it is, in the words of the command that met it.
[[noreturn]] void RefuseFile(const transfer::FileRefused &refused, const QString &command);

} // namespace cli
