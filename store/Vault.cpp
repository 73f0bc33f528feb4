#include "Vault.h"

#include "platform/FileServices.h"

namespace vault
{

void OpenOrCreate(RecordFile &file, const QString &path)
{
    if (fs::FileExists(path))
        file.Open(path);
    else
        file.Create(path);
}

void ShowLockbox(RecordFile &file, const std::function<void(const TLockboxRecord &)> &add)
{
    // The size is asked once: nothing else writes the file during a load.
    const qint64 size = file.Size();
    TLockboxRecord record;
    while (file.Position() < size) {
        file.ReadRecord(record);
        add(record);
    }
}

void Append(RecordFile &file, const TLockboxRecord &record)
{
    file.Seek(file.Size());
    file.WriteRecord(record);
    file.Flush();
}

void Overwrite(RecordFile &file, qint64 index, const TLockboxRecord &record)
{
    file.Seek(index);
    file.WriteRecord(record);
    file.Flush();
}

void DeleteLockbox(RecordFile &file, qint64 index)
{
    const qint64 size = file.Size();
    if (size == 0 || index < 0 || index >= size)
        return;
    TLockboxRecord record;
    for (qint64 k = index + 1; k < size; ++k) {
        file.Seek(k);
        file.ReadRecord(record);
        file.Seek(k - 1);
        file.WriteRecord(record);
    }
    file.Seek(file.Size() - 1);
    file.Truncate();
    file.Flush();
}

} // namespace vault
