#include "FaultInjector.h"

FaultInjector::FaultInjector()
{
    fs::SetFaultHook([this](fs::FileOp op) { return onOp(op); });
}

FaultInjector::~FaultInjector()
{
    fs::SetFaultHook({});
}

void FaultInjector::failNth(int n, int err)
{
    nth_ = count_ + n;
    nthErr_ = err;
}

void FaultInjector::failAll(fs::FileOp op, int err)
{
    allActive_ = true;
    allOp_ = op;
    allErr_ = err;
}

void FaultInjector::reset()
{
    nth_ = 0;
    allActive_ = false;
}

int FaultInjector::onOp(fs::FileOp op)
{
    ++count_;
    ops_.append(op);
    if (nth_ != 0 && count_ == nth_)
        return nthErr_;
    if (allActive_ && op == allOp_)
        return allErr_;
    return 0;
}
