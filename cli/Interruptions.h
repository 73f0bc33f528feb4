#pragma once
#include <QString>

#include <csignal>
#include <cstddef>
#include <iterator>

// Signals to stop while a command writes: an import or a merge is written
// whole or not at all, and what was written is told truthfully.
namespace cli
{

// Signals that would end the program are held back while the notebook is
// written, so that it is never left half done.
class HoldSignals
{
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;

private:
    sigset_t old_;
};

// While a command that writes runs, a signal to stop is noted instead of
// ending the program, which stops at the next point where it can say
// truthfully what was written.
class CatchInterruptions
{
public:
    CatchInterruptions();
    ~CatchInterruptions();
    CatchInterruptions(const CatchInterruptions &) = delete;
    CatchInterruptions &operator=(const CatchInterruptions &) = delete;

private:
    static constexpr int signals_[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction old_[std::size(signals_)]{};
};

// The signal to stop that came while a CatchInterruptions lived, or 0.
int InterruptedBy();
QString SignalName(int sig);
// Stops the command (Stop) when a signal came, before anything is written.
void StopIfInterrupted();

} // namespace cli
