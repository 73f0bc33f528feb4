#pragma once
#include <QByteArray>
#include <QString>

namespace sealed
{
class Key;
}

class TempDataDir;

// What another computer leaves in a synced data folder: its lineage file
// (a device of its own), naming the state it wrote and the one it made it
// on, and then its notebook, renamed into place as a sync tool does.
namespace othercomputer
{

// Appends to the other computer's lineage file: `after` made on top of
// `before` (vault bytes); `key` the sealed notebook's, null for a legacy one.
void WriteLineage(const QString &dataDir, const QByteArray &before, const QByteArray &after,
                  const sealed::Key *key);

// The other computer's version `vault` of a legacy notebook, made on top of
// what the folder holds: its lineage first, then the file renamed over
// LockboxF.qxe.
void PutVault(const TempDataDir &data, const QByteArray &vault);

// The same for a sealed notebook under `password`: sealed again with the
// file's key and a new nonce.
void PutSealed(const TempDataDir &data, const QByteArray &password, const QByteArray &vault);

// Writes `bytes` beside `path` and renames the file over it.
void RenameOver(const QString &path, const QByteArray &bytes);

} // namespace othercomputer
