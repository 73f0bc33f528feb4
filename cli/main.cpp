#include "Cli.h"
#include "platform/CoreDumps.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    DisableCoreDumps();
    QCoreApplication app(argc, argv);
    return cli::Run(QCoreApplication::arguments());
}
