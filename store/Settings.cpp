#include "Settings.h"

#include "platform/FileServices.h"
#include "platform/IoError.h"

namespace settings
{

void OpenOrCreate(ConfigRecordFile &file, const QString &path, TConfigRecord &record,
                  const QByteArray &initialPassword)
{
    if (fs::FileExists(path)) {
        // Read-only settings still open the notebook; only a change of them
        // then fails.
        file.Open(path, ConfigRecordFile::Access::ReadWriteOrRead);
        file.Read(record);
        return;
    }
    file.Create(path);
    record = TConfigRecord{};
    record.ShowHelp = 1;
    record.MasterPassword.Assign(initialPassword);
    try {
        file.Write(record);
        file.Flush();
    } catch (const EInOutError &) {
        // A settings file cut short at its birth, or not known to have
        // reached the disk, may never be read again, and the notebook would
        // stay locked at every later start. Without it, the next start is a
        // first start once more.
        if (file.IsOpen()) {
            try {
                file.Close();
            } catch (const EInOutError &) {
            }
        }
        fs::RemoveFile(path);
        throw;
    }
}

void Save(ConfigRecordFile &file, const TConfigRecord &record)
{
    file.Seek(0);
    file.Write(record);
    file.Flush();
}

bool PasswordMatches(const QByteArray &stored, const QByteArray &typed)
{
    if (typed == stored)
        return true;
    const QByteArray whole = WithoutLoneLeadByte(stored);
    return whole.size() != stored.size() && typed == whole;
}

void MarkSealed(TConfigRecord &record)
{
    auto &raw = record.MasterPassword.raw;
    raw[0] = std::uint8_t(decltype(record.MasterPassword)::Capacity);
    for (std::size_t k = 1; k < raw.size(); ++k)
        raw[k] = k % 2 ? 0xFE : 0xFF;
}

bool IsMarkedSealed(const TConfigRecord &record)
{
    TConfigRecord marked = record;
    MarkSealed(marked);
    return marked.MasterPassword.raw == record.MasterPassword.raw;
}

QString UnreadableText(const QString &path)
{
    return QStringLiteral("无法读取设置文件，所以无法核对任何密码！！！\n%1\n"
                          "删除这个文件后重新启动程序，主密码将恢复为初始密码，"
                          "帮助窗口也会重新出现！！！")
        .arg(path);
}

QString NotCreatedText(const QString &path)
{
    return QStringLiteral("无法创建设置文件，所以无法核对任何密码！！！\n%1\n"
                          "数据文件夹无法写入：请检查它的权限和磁盘空间，然后重新启动程序！！！")
        .arg(path);
}

} // namespace settings
