#pragma once
#include "platform/FileServices.h"

#include <QHash>
#include <QList>

// Makes file operations fail, or the process die, through the file services'
// fault hook, while it lives. Counts every operation that reaches the
// operating system.
class FaultInjector
{
public:
    FaultInjector();
    ~FaultInjector();

    // The n-th operation from now (1-based) fails with errno `err`. Several
    // calls make several operations fail.
    void failNth(int n, int err);
    // Every operation of this kind fails with `err`.
    void failAll(fs::FileOp op, int err);
    // The process is killed (SIGKILL) as the n-th operation from now
    // (1-based) is about to reach the operating system: what a crash, the
    // system's out-of-memory killer or `kill -9` leaves. For a child process
    // whose files the test then reads.
    void killAt(int n);
    // Every read or write system call from now moves at most `bytes`, as a
    // FUSE or network file system may; 0 lifts the cap.
    void capTransfers(qint64 bytes);
    void reset();

    int count() const { return count_; }
    const QList<fs::FileOp> &ops() const { return ops_; }

private:
    int onOp(fs::FileOp op);

    int count_ = 0;
    QHash<int, int> nth_; // operation number -> errno
    int killAt_ = 0;      // operation number, 0: none
    bool allActive_ = false;
    fs::FileOp allOp_ = fs::FileOp::Open;
    int allErr_ = 0;
    QList<fs::FileOp> ops_;
};
