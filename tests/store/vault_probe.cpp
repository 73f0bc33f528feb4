// Changes a vault and is killed (SIGKILL, sent to itself) just before the
// n-th file operation of the change reaches the system: what a program ended
// part way through a change leaves, with no clean-up of its own.
//   lockbox_vault_probe append|overwrite|delete|insert <vault> <index> <block> <n> <record>
// <record> is the 165 bytes written by append, overwrite and insert, in hex.
// Prints "0" when the change ended before the n-th operation, or
// "<code> <error box text>" of a failure.
#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "store/Vault.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: see the comment at the top of vault_probe.cpp\n");
        return 2;
    }
    const QByteArray command = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    const qint64 index = std::atoll(argv[3]);
    const qint64 block = std::atoll(argv[4]);
    int left = std::atoi(argv[5]);
    const QByteArray bytes = QByteArray::fromHex(argv[6]);
    if (bytes.size() != vault::RecordSize)
        return 2;
    TLockboxRecord record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    try {
        LockboxRecordFile file;
        vault::OpenOrCreate(file, path);
        fs::SetFaultHook([&left](fs::FileOp) {
            if (--left == 0)
                ::kill(::getpid(), SIGKILL);
            return 0;
        });
        if (command == "append")
            vault::Append(file, record);
        else if (command == "overwrite")
            vault::Overwrite(file, index, record);
        else if (command == "delete")
            vault::DeleteLockbox(file, index, block);
        else if (command == "insert")
            vault::InsertLockbox(file, index, record, block);
        else
            return 2;
        std::printf("0\n");
    } catch (const EInOutError &e) {
        std::printf("%d %s\n", e.ErrorCode(), e.DisplayText().toUtf8().constData());
    }
    return 0;
}
