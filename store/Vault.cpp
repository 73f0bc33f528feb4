#include "Vault.h"

#include "platform/FileServices.h"

namespace vault
{

void OpenOrCreate(LockboxRecordFile &file, const QString &path)
{
    if (fs::FileExists(path))
        file.Open(path);
    else
        file.Create(path);
}

void ShowLockbox(LockboxRecordFile &file, const std::function<void(const TLockboxRecord &)> &add)
{
    // The size is asked once: nothing else writes the file during a load.
    const qint64 size = file.Size();
    TLockboxRecord record;
    while (file.Position() < size) {
        file.Read(record);
        add(record);
    }
}

void Append(LockboxRecordFile &file, const TLockboxRecord &record)
{
    file.Seek(file.Size());
    file.Write(record);
    file.Flush();
}

void Overwrite(LockboxRecordFile &file, qint64 index, const TLockboxRecord &record)
{
    file.Seek(index);
    file.Write(record);
    file.Flush();
}

void DeleteLockbox(LockboxRecordFile &file, qint64 index)
{
    const qint64 size = file.Size();
    if (size == 0 || index < 0 || index >= size)
        return;
    TLockboxRecord record;
    for (qint64 k = index + 1; k < size; ++k) {
        file.Seek(k);
        file.Read(record);
        file.Seek(k - 1);
        file.Write(record);
    }
    file.Seek(file.Size() - 1);
    file.Truncate();
    file.Flush();
}

} // namespace vault
