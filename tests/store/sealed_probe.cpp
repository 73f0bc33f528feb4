// Works a sealed notebook for the suites that look at it from outside: the
// reader in Python and the kills during a write. The password comes on
// standard input (one line), never in the arguments.
//   lockbox_sealed_probe seal <sealed> <plain> <ops> <mem>   seals the bytes of <plain>
//   lockbox_sealed_probe open <sealed> <plain>               writes the payload to <plain>
//   lockbox_sealed_probe loop <sealed> <ops> <mem>           seals SampleA and SampleB in turn
//                                                            until killed
//   lockbox_sealed_probe flip <folder> <ops> <mem>           turns the sealed form of the
//                                                            notebook in <folder> on and off
//                                                            until killed
// Prints the status of the open, or "0" / "<code> <text>" of an I/O failure.
#include "SealedKit.h"
#include "platform/IoError.h"
#include "store/Sealed.h"

#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{
QByteArray readPassword()
{
    std::string line;
    std::getline(std::cin, line);
    return QByteArray::fromStdString(line);
}

sealed::KdfParams params(const char *ops, const char *mem)
{
    return {std::stoull(ops), std::stoull(mem)};
}
} // namespace

int main(int argc, char **argv)
{
    const QByteArray op = argc > 1 ? argv[1] : "";
    if (!((op == "seal" && argc == 6) || (op == "open" && argc == 4) ||
          (op == "loop" && argc == 5) || (op == "flip" && argc == 5))) {
        std::fprintf(stderr, "usage: see the comment at the top of sealed_probe.cpp\n");
        return 2;
    }
    const QString sealedPath = QString::fromLocal8Bit(argv[2]);
    try {
        if (op == "seal") {
            QFile plain(QString::fromLocal8Bit(argv[3]));
            if (!plain.open(QIODevice::ReadOnly))
                return 2;
            const QByteArray payload = plain.readAll();
            sealed::Seal(sealedPath, sealed::NewKey(readPassword(), params(argv[4], argv[5])),
                         payload);
            std::printf("0\n");
        } else if (op == "open") {
            const sealed::Opened o = sealed::Open(sealedPath, readPassword());
            std::printf("%s\n", sealedkit::StatusName(o.status, o.damage).constData());
            if (o.status == sealed::Status::Opened) {
                QFile plain(QString::fromLocal8Bit(argv[3]));
                if (!plain.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    plain.write(reinterpret_cast<const char *>(o.payload.data()),
                                qint64(o.payload.size())) != qint64(o.payload.size()))
                    return 2;
            }
        } else if (op == "flip") {
            const QString dataDir = sealedPath;
            const QByteArray password = readPassword();
            std::printf("flipping\n");
            std::fflush(stdout);
            for (;;) {
                const auto settings = sealedkit::ReadSettings(dataDir);
                if (!settings)
                    return 3;
                sealedform::Outcome done;
                if (sealedform::FormOf(*settings) == sealedform::Form::Legacy) {
                    done =
                        sealedform::TurnOn(dataDir, password, *settings, params(argv[3], argv[4]));
                } else {
                    const sealed::Opened o =
                        sealed::Open(sealedform::SealedPath(dataDir), password);
                    if (o.status != sealed::Status::Opened)
                        return 4;
                    sealedform::CleanUpAfterOpen(dataDir, o.payload);
                    done = sealedform::TurnOff(dataDir, o.payload, password, *settings);
                }
                if (done.result != sealedform::Result::Done) {
                    std::printf("%s\n",
                                sealedform::OutcomeText(done, true, true).toUtf8().constData());
                    return 5;
                }
            }
        } else {
            const sealed::Key key = sealed::NewKey(readPassword(), params(argv[3], argv[4]));
            const QByteArray a = sealedkit::SampleA(), b = sealedkit::SampleB();
            std::printf("sealing\n");
            std::fflush(stdout);
            for (bool first = true;; first = !first)
                sealed::Seal(sealedPath, key, first ? b : a);
        }
    } catch (const EInOutError &e) {
        std::printf("%d %s\n", e.ErrorCode(), e.DisplayText().toUtf8().constData());
    }
    return 0;
}
