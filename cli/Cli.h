#pragma once
#include "store/Sealed.h"

#include <QString>
#include <QStringList>

#include <functional>

// lockbox-cli: the notebook's entries on the command line (export, import,
// ls, show, seal, unseal), in either form, on the same data folder, behind the same lock and the
// same master password as the window program.
namespace cli
{

enum Exit {
    Done = 0,
    // Wrong password, rows that do not fit, the lock held, no settings yet, a
    // damaged sealed file.
    Refused = 1,
    Usage = 2,
    // A file operation failed; its message is the program's I/O message.
    IoFailure = 3,
    // export wrote every entry its format can hold, and listed the others.
    PartlyExported = 4,
    // A signal to stop came while an import was being written: the import
    // was finished first, and all of it is in the vault.
    InterruptedAfterWriting = 5,
    // A signal to stop came before anything was written: 128 + its number,
    // as the shell shows a program the signal ended.
    InterruptedBase = 128,
};

// Where the program reads and writes; the test suites hand it files.
struct Streams {
    int in = 0;
    int out = 1;
    int err = 2;
};

// The whole program. `arguments` start with the program's name.
int Run(const QStringList &arguments, const Streams &io = {});

// Test seam: the cost of the key derivation `seal` uses, instead of
// calibrating one of about half a second and at least 64 MiB. Set only by
// the test suites, in their own process or in the test build of the program
// (tests/cli/quick_kdf_main.cpp), so that a seal takes microseconds; the
// installed lockbox-cli never sets it and has no option or variable that
// reaches it, so no user's file is sealed at a lower cost. Empty: calibrate.
void SetKdfChoice(std::function<sealed::KdfParams()> choice);

// --help: Chinese, then English.
QString HelpText();

} // namespace cli
