#include "Settings.h"

#include "platform/FileServices.h"

namespace settings {

void OpenOrCreate(RecordFile &file, const QString &path, TConfigRecord &record,
                  const QByteArray &initialPassword)
{
    if (fs::FileExists(path)) {
        file.Open(path);
        file.ReadRecord(record);
        return;
    }
    file.Create(path);
    record = TConfigRecord{};
    record.ShowHelp = 1;
    record.MasterPassword.Assign(initialPassword);
    file.WriteRecord(record);
}

void Save(RecordFile &file, const TConfigRecord &record)
{
    file.Seek(0);
    file.WriteRecord(record);
}

} // namespace settings
