/*
 * Numbers the file operations as they pass through the file services' hook and decides for each
 * whether it goes on, fails or kills the process. The hook points to this object, so the
 * destructor takes it out again.
 */
#include "FaultInjector.h"

#include <csignal>

FaultInjector::FaultInjector()
{
    fs::SetFaultHook([this](fs::FileOp op) { return onOp(op); });
}

FaultInjector::~FaultInjector()
{
    fs::SetFaultHook({});
    fs::SetTransferCap({});
}

void FaultInjector::failNth(int n, int err)
{
    // Counted from now: after 3 operations, failNth(2, err) marks number 5.
    nth_.insert(count_ + n, err);
}

void FaultInjector::failAll(fs::FileOp op, int err)
{
    allActive_ = true;
    allOp_ = op;
    allErr_ = err;
}

void FaultInjector::killAt(int n)
{
    killAt_ = count_ + n;
}

void FaultInjector::capTransfers(qint64 bytes)
{
    if (bytes > 0)
        fs::SetTransferCap([bytes](fs::FileOp) { return bytes; });
    else
        fs::SetTransferCap({});
}

void FaultInjector::reset()
{
    nth_.clear();
    allActive_ = false;
    killAt_ = 0;
}

int FaultInjector::onOp(fs::FileOp op)
{
    ++count_;
    ops_.append(op);
    if (count_ == killAt_)
        ::raise(SIGKILL);
    if (const auto it = nth_.constFind(count_); it != nth_.cend())
        return *it;
    if (allActive_ && op == allOp_)
        return allErr_;
    return 0;
}
