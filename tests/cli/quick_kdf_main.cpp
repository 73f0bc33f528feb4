// lockbox-cli as the test suites build it: `seal` derives its key at the
// smallest cost, so that a test's seal takes microseconds. Never installed;
// the installed program calibrates every seal.
#include "cli/Cli.h"
#include "platform/CoreDumps.h"
#include "platform/StandardFiles.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    OpenMissingStandardFiles();
    DisableCoreDumps();
    QCoreApplication app(argc, argv);
    cli::SetKdfChoice([] { return sealed::KdfParams{1, 8192}; });
    return cli::Run(QCoreApplication::arguments());
}
