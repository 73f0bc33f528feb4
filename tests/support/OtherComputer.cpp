/*
 * Plays a second device writing into the same data folder. Both Put functions read the state the
 * folder holds, append the new and old state ids to that device's lineage file, and only then move
 * the new notebook into place. The old state has to be read before the rename, which replaces it.
 */
#include "OtherComputer.h"

#include "TempDataDir.h"
#include "notebook/Lineage.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <span>

namespace othercomputer
{
namespace
{
namespace lineage = notebook::lineage;

lineage::StateId stateOf(const QByteArray &vault, const sealed::Key *key)
{
    lineage::HashKey hashKey;
    if (key)
        hashKey.derive(key->bytes().data());
    // Views the bytes in place, so the vault must outlive the span; the division drops an
    // incomplete last record.
    const std::span<const TLockboxRecord> records(
        reinterpret_cast<const TLockboxRecord *>(vault.constData()),
        std::size_t(vault.size()) / sizeof(TLockboxRecord));
    lineage::Hashes hashes;
    lineage::HashAll(records, hashKey.data(), hashes);
    return lineage::IdOf(key != nullptr, hashes);
}
} // namespace

void WriteLineage(const QString &dataDir, const QByteArray &before, const QByteArray &after,
                  const sealed::Key *key)
{
    QFile file(QDir(dataDir).filePath(QStringLiteral("LockboxF.lineage-00000000000000b0")));
    // Asked before the open, since opening for append creates the file and the header line belongs
    // in it once.
    const bool had = file.exists();
    QVERIFY(file.open(QIODevice::Append));
    if (!had)
        file.write("lockbox-lineage 1\n");
    file.write(lineage::Hex(stateOf(after, key)).toLatin1() + ' ' +
               lineage::Hex(stateOf(before, key)).toLatin1() + '\n');
}

void RenameOver(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".syncthing.tmp");
    QFile f(temp);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    // std::rename replaces an existing target in one step, where QFile::rename refuses to.
    QVERIFY(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) ==
            0);
}

void PutVault(const TempDataDir &data, const QByteArray &vault)
{
    WriteLineage(data.dataDir(), data.readVault(), vault, nullptr);
    RenameOver(data.vaultPath(), vault);
}

void PutSealed(const TempDataDir &data, const QByteArray &password, const QByteArray &vault)
{
    sealed::Opened opened = sealed::Open(data.sealedPath(), password);
    QCOMPARE(opened.status, sealed::Status::Opened);
    WriteLineage(data.dataDir(),
                 QByteArray(reinterpret_cast<const char *>(opened.payload.data()),
                            qsizetype(opened.payload.size())),
                 vault, &opened.key);
    sealed::Seal(data.sealedPath(), opened.key, vault);
}

} // namespace othercomputer
