/*
 * Turns a signal to stop into a number that the command reads at points of its own choosing. While
 * a CatchInterruptions lives, the handler does no more than store it; StopIfInterrupted throws on
 * it, and InterruptedBy lets a caller report it after a write.
 */
#include "Interruptions.h"

#include "Command.h"
#include "transfer/Texts.h"

namespace cli
{
using transfer::Tr;

namespace
{
volatile sig_atomic_t interruptedBy = 0;

void noteInterruption(int sig)
{
    // A second signal overwrites the first, so the latest is the one reported.
    interruptedBy = sig;
}
} // namespace

HoldSignals::HoldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    // A blocked signal stays pending and is delivered when the destructor restores the old mask.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

HoldSignals::~HoldSignals()
{
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

CatchInterruptions::CatchInterruptions()
{
    // Cleared before the handlers go in, so that a signal arriving between them is kept.
    interruptedBy = 0;
    struct sigaction note {
    };
    note.sa_handler = noteInterruption;
    for (std::size_t i = 0; i < std::size(signals_); ++i)
        ::sigaction(signals_[i], &note, &old_[i]);
}

CatchInterruptions::~CatchInterruptions()
{
    for (std::size_t i = 0; i < std::size(signals_); ++i)
        ::sigaction(signals_[i], &old_[i], nullptr);
}

int InterruptedBy()
{
    return interruptedBy;
}

QString SignalName(int sig)
{
    switch (sig) {
    case SIGINT:
        return QStringLiteral("SIGINT (Ctrl+C)");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    default:
        return QStringLiteral("signal %1").arg(sig);
    }
}

void StopIfInterrupted()
{
    if (const int sig = interruptedBy)
        throw Stop{InterruptedBase + sig,
                   Tr("被 %1 中断；没有导入任何条目。", "interrupted by %1; nothing imported.")
                       .arg(SignalName(sig))};
}

} // namespace cli
