/*
 * Prepares the process before Qt starts, then hands the arguments to Run and returns its exit
 * code.
 */
#include "Cli.h"
#include "platform/CoreDumps.h"
#include "platform/StandardFiles.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    OpenMissingStandardFiles();
    DisableCoreDumps();
    QCoreApplication app(argc, argv);
    return cli::Run(QCoreApplication::arguments());
}
