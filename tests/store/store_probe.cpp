// Runs one start-up file step and prints "0", "0 read-only" (the file opened
// for reading only) or "<code> <error box text>". The suites run it as an
// unprivileged user to meet real permission failures.
//   lockbox_store_probe open|create|settings|settings-save|vault|data-folder <path>
#include "platform/IoError.h"
#include "store/DataDir.h"
#include "store/RecordFile.h"
#include "store/Settings.h"
#include "store/Vault.h"

#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s open|create|settings|settings-save|vault|data-folder <path>\n",
                     argv[0]);
        return 2;
    }
    const QByteArray op = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    try {
        ConfigRecordFile file;
        LockboxRecordFile vaultFile;
        TConfigRecord record;
        if (op == "open") {
            file.Open(path);
        } else if (op == "create") {
            file.Create(path);
        } else if (op == "settings") {
            settings::OpenOrCreate(file, path, record, "580417");
        } else if (op == "settings-save") {
            settings::OpenOrCreate(file, path, record, "580417");
            record.MasterPassword.Assign("changed");
            settings::Save(file, record);
        } else if (op == "vault") {
            vault::OpenOrCreate(vaultFile, path);
        } else if (op == "data-folder") {
            // `path` is the settings file; its folder is the data folder.
            datadir::Ensure(QFileInfo(path).path(), false);
            settings::OpenOrCreate(file, path, record, "580417");
        } else {
            return 2;
        }
        const bool readOnly = (file.IsOpen() && !file.IsWritable()) ||
                              (vaultFile.IsOpen() && !vaultFile.IsWritable());
        std::printf(readOnly ? "0 read-only\n" : "0\n");
    } catch (const EInOutError &e) {
        std::printf("%d %s\n", e.ErrorCode(), e.DisplayText().toUtf8().constData());
    }
    return 0;
}
