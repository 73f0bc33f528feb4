#include "SealedForm.h"

#include "Vault.h"
#include "platform/FileServices.h"
#include "platform/OneCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sealedform
{
namespace
{

std::function<int(ClearFileOp)> g_clearFault;
std::function<bool(Step)> g_stopBefore;
QString g_stateDir;

// Whether the test seam stops turning here, as a kill would.
bool stopsBefore(Step step)
{
    return g_stopBefore && g_stopBefore(step);
}

Outcome stoppedBefore(Step step)
{
    Outcome o;
    o.result = Result::Failed;
    o.step = step;
    return o;
}

// The errno the test seam makes this step fail with, or 0.
int clearFault(ClearFileOp op)
{
    return g_clearFault ? g_clearFault(op) : 0;
}

bool same(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The file at `path` whole, or its whole records only. Held as a secret: it
// is every password in the clear.
sealed::SecretBuffer readFile(const QString &path, bool wholeRecordsOnly)
{
    BinaryFile file;
    file.Open(path, BinaryFile::Access::ReadOnly);
    qint64 length = file.Length();
    if (wholeRecordsOnly)
        length -= length % vault::RecordSize;
    sealed::SecretBuffer bytes{std::size_t(length)};
    if (length > 0 && file.ReadAt(0, bytes.data(), length) != length)
        throw EInOutError(io::ReadBeyondEnd); // cut short while it was read
    file.Close();
    return bytes;
}

// Overwrites a file of entries in the clear with zeros, flushed, then
// empties it: the disk blocks it held no longer hold the entries, and a copy
// that cannot be removed afterwards holds nothing. Best effort: copies made
// before (backups, snapshots, a copy-on-write file system, blocks an SSD
// remapped) are not reached. Never through a link; only a regular file.
// Whether the file is empty now.
bool wipeClearFile(const QString &path)
{
    if (const int err = clearFault(ClearFileOp::Empty)) {
        errno = err;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    bool wiped = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (wiped) {
        static const char zeros[65536] = {};
        for (off_t at = 0; wiped && at < st.st_size;) {
            const auto chunk = std::size_t(std::min<off_t>(sizeof zeros, st.st_size - at));
            const ssize_t n = ::pwrite(fd, zeros, chunk, at);
            if (n < 0 && errno == EINTR)
                continue;
            wiped = n > 0;
            at += n > 0 ? n : 0;
        }
        wiped = wiped && ::fdatasync(fd) == 0 && ::ftruncate(fd, 0) == 0 && ::fdatasync(fd) == 0;
    }
    ::close(fd);
    return wiped;
}

// Removes a file that may hold entries in the clear, wiped first. True once
// it is gone.
bool removeClearFile(const QString &path)
{
    wipeClearFile(path);
    if (const int err = clearFault(ClearFileOp::Remove)) {
        errno = err;
        return false;
    }
    return fs::RemoveFile(path);
}

// Whether the file is empty: a plain copy that sealing emptied but could not
// remove.
bool isEmptyFile(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == 0;
}

// The plain copies a seal could not remove, one a line: the path
// (percent-encoded), then the identity of the file on the disk.
QByteArray pathKey(const QString &path)
{
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toPercentEncoding();
}

// Device, inode, size and time of last change of a regular file: the same
// file, unchanged since. Empty for anything else.
QByteArray identityOf(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) +
           ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + ' ' +
           QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

QList<QByteArray> plainCopies()
{
    QFile file(PlainCopiesPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// Best effort: without the record, a copy holding the entries is still
// known by its contents.
void savePlainCopies(const QList<QByteArray> &lines)
{
    const QString path = PlainCopiesPath();
    if (lines.isEmpty()) {
        fs::RemoveFile(path);
        return;
    }
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(lines.join('\n') + '\n');
    file.commit();
}

// Whether `path` is a plain copy a seal could not remove, unchanged since.
bool rememberedPlainCopy(const QString &path)
{
    const QByteArray identity = identityOf(path);
    return !identity.isEmpty() && plainCopies().contains(pathKey(path) + ' ' + identity);
}

// Forgets what was remembered of `path`, and remembers it as it is now when
// `keep`.
void rememberPlainCopy(const QString &path, bool keep)
{
    const QByteArray key = pathKey(path) + ' ';
    const QList<QByteArray> lines = plainCopies();
    QList<QByteArray> next;
    for (const QByteArray &line : lines)
        if (!line.startsWith(key))
            next << line;
    const QByteArray identity = keep ? identityOf(path) : QByteArray();
    if (!identity.isEmpty())
        next << key + identity;
    if (next != lines)
        savePlainCopies(next);
}

// The data folder as every name of it leads: the note of a folder reached
// through a link is the folder's own.
QByteArray canonicalFolder(const QString &dataDir)
{
    const QFileInfo info(dataDir);
    const QString canonical = info.canonicalFilePath();
    return QFile::encodeName(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                                 : canonical);
}

// What this computer is about to write and remove while it seals or unseals
// the notebook of one data folder. No secret: the salt and the nonce are in
// the sealed file's header for anyone to read, the rest is where a file is
// and how long.
struct Note {
    QByteArray folder; // canonicalFolder, percent-encoded
    QByteArray op;     // "seal" or "unseal"
    // LockboxF.sealed: the header's salt and nonce (hex; the nonce empty
    // while the file is not written yet) and the file's size.
    QByteArray salt;
    QByteArray nonce;
    qint64 sealedSize = -1;
    // LockboxF.qxe: device, inode and size; none while unknown.
    bool hasVault = false;
    quint64 vaultDevice = 0;
    quint64 vaultInode = 0;
    qint64 vaultSize = -1;
};

QByteArray serialize(const Note &n)
{
    QByteArray out = "folder " + n.folder + "\nop " + n.op + '\n';
    if (!n.salt.isEmpty())
        out += "sealed " + n.salt + ' ' + (n.nonce.isEmpty() ? QByteArray("-") : n.nonce) + ' ' +
               QByteArray::number(n.sealedSize) + '\n';
    if (n.hasVault)
        out += "vault " + QByteArray::number(n.vaultDevice) + ' ' +
               QByteArray::number(n.vaultInode) + ' ' + QByteArray::number(n.vaultSize) + '\n';
    return out;
}

std::optional<Note> parse(const QByteArray &bytes)
{
    Note n;
    for (const QByteArray &line : bytes.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2 && f[0] == "folder") {
            n.folder = f[1];
        } else if (f.size() == 2 && f[0] == "op") {
            n.op = f[1];
        } else if (f.size() == 4 && f[0] == "sealed") {
            n.salt = f[1];
            n.nonce = f[2] == "-" ? QByteArray() : f[2];
            n.sealedSize = f[3].toLongLong();
        } else if (f.size() == 4 && f[0] == "vault") {
            n.hasVault = true;
            n.vaultDevice = f[1].toULongLong();
            n.vaultInode = f[2].toULongLong();
            n.vaultSize = f[3].toLongLong();
        }
    }
    if (n.folder.isEmpty() || (n.op != "seal" && n.op != "unseal"))
        return std::nullopt;
    return n;
}

// The folder's own state, made private to its owner.
QString privateStateDir(const QString &sub)
{
    const QString base = StateDir();
    const QString dir = sub.isEmpty() ? base : base + QLatin1Char('/') + sub;
    QDir().mkpath(dir);
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(base, owner);
    QFile::setPermissions(dir, owner);
    return dir;
}

std::optional<Note> readNote(const QString &dataDir)
{
    QFile file(NotePath(dataDir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Note> n = parse(file.read(4096));
    // Another folder's note under the same name is not this folder's.
    if (n && n->folder != canonicalFolder(dataDir).toPercentEncoding())
        return std::nullopt;
    return n;
}

// Best effort: without the note, a leftover of this computer is kept and
// told about like any other, which loses nothing.
void writeNote(const QString &dataDir, Note &n)
{
    n.folder = canonicalFolder(dataDir).toPercentEncoding();
    privateStateDir(QStringLiteral("switching"));
    QSaveFile file(NotePath(dataDir));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(serialize(n));
    file.commit();
}

void removeNote(const QString &dataDir)
{
    fs::RemoveFile(NotePath(dataDir));
}

// The salt and nonce (hex) and the size of a sealed file's header; empty
// salt for anything that is not a regular file with a whole header.
struct SealedMark {
    QByteArray salt;
    QByteArray nonce;
    qint64 size = -1;
};

SealedMark sealedMarkOf(const QString &path)
{
    SealedMark m;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return m;
    struct stat st {
    };
    constexpr std::size_t saltAt = sealed::NonceOffset - sealed::SaltBytes;
    char bytes[sealed::SaltBytes + sealed::NonceBytes];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::pread(fd, bytes, sizeof bytes, off_t(saltAt)) == ssize_t(sizeof bytes)) {
        m.salt = QByteArray(bytes, qsizetype(sealed::SaltBytes)).toHex();
        m.nonce = QByteArray(bytes + sealed::SaltBytes, qsizetype(sealed::NonceBytes)).toHex();
        m.size = qint64(st.st_size);
    }
    ::close(fd);
    return m;
}

// Whether the note names the sealed file at `path`: the one this computer
// wrote, or was about to remove.
bool namesSealed(const Note &n, const QString &path)
{
    if (n.salt.isEmpty())
        return false;
    const SealedMark m = sealedMarkOf(path);
    return !m.salt.isEmpty() && m.salt == n.salt && m.size == n.sealedSize &&
           (n.nonce.isEmpty() || m.nonce == n.nonce);
}

void noteVault(Note &n, const struct stat &st, qint64 size)
{
    n.hasVault = true;
    n.vaultDevice = quint64(st.st_dev);
    n.vaultInode = quint64(st.st_ino);
    n.vaultSize = size;
}

bool namesVault(const Note &n, const QString &path)
{
    struct stat st {
    };
    return n.hasVault && ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISREG(st.st_mode) && quint64(st.st_dev) == n.vaultDevice &&
           quint64(st.st_ino) == n.vaultInode && qint64(st.st_size) == n.vaultSize;
}

// The note goes once nothing it names is left beside the notebook of the
// form config.ini names now.
void settleNote(const QString &dataDir, const Note &n, Form now)
{
    const bool left = now == Form::Sealed ? namesVault(n, VaultPath(dataDir))
                                          : namesSealed(n, SealedPath(dataDir));
    if (!left)
        removeNote(dataDir);
}

// Whether the file at `path` holds exactly these entries, allowing the
// partial record at its end that sealing leaves out: what a crash while
// turning the sealed form on or off leaves of the notebook in the clear.
// A copy being wiped when the program was killed counts as well: zeros from
// its start, the entries after them.
bool holds(const QString &path, const sealed::SecretBuffer &payload)
{
    const sealed::SecretBuffer bytes = readFile(path, false);
    if (bytes.size() < payload.size() || bytes.size() - payload.size() >= vault::RecordSize)
        return false;
    std::size_t zeros = 0;
    while (zeros < payload.size() && bytes.data()[zeros] == 0)
        ++zeros;
    const auto rest = qsizetype(payload.size() - zeros);
    return same(QByteArrayView(bytes.data() + zeros, rest),
                QByteArrayView(payload.data() + zeros, rest));
}

void closeQuietly(UntypedRecordFile &file)
{
    if (file.IsOpen()) {
        try {
            file.Close();
        } catch (const EInOutError &) {
        }
    }
}

void closeQuietly(BinaryFile &file)
{
    if (file.IsOpen()) {
        try {
            file.Close();
        } catch (const EInOutError &) {
        }
    }
}

// Removes a file of the new form made on the way to a switch that did not
// happen. The old form is what opens whether or not this reaches the disk.
void removeMade(const QString &path, const QString &dataDir)
{
    fs::RemoveFile(path);
    try {
        fs::SyncDir(dataDir);
    } catch (const EInOutError &) {
    }
}

Outcome failed(Step step, const EInOutError &e, const QString &path = QString())
{
    Outcome o;
    o.result = Result::Failed;
    o.step = step;
    o.error = e;
    o.path = path;
    return o;
}

Outcome answer(Result result)
{
    Outcome o;
    o.result = result;
    return o;
}

// Saves config.ini as `to`, flushed; when that fails, puts `from` back and
// removes `madePath`, the new form's file. Returns the outcome of a failure,
// with bothKept when config.ini may be either.
std::optional<Outcome> flipSwitch(const QString &dataDir, const TConfigRecord &from,
                                  const TConfigRecord &to, const QString &madePath)
{
    const QString path = ConfigPath(dataDir);
    ConfigRecordFile file;
    bool opened = false;
    try {
        file.Open(path);
        opened = true;
        settings::Save(file, to);
        file.Close();
        return std::nullopt;
    } catch (const EInOutError &e) {
        closeQuietly(file);
        Outcome o = failed(Step::SaveSettings, e, path);
        // A failed write or flush may still have changed the bytes a later
        // read sees: only once the old record is back on the disk is the new
        // form's file a leftover that may go.
        try {
            if (opened) {
                ConfigRecordFile again;
                again.Open(path);
                settings::Save(again, from);
                again.Close();
            }
            removeMade(madePath, dataDir);
        } catch (const EInOutError &) {
            o.bothKept = true;
        }
        return o;
    }
}

// Removes the old form's file once the switch is made; one in the clear is
// wiped first.
Outcome removeOld(const QString &dataDir, const QString &path, bool clear)
{
    Outcome o = answer(Result::Done);
    if (!(clear ? removeClearFile(path) : fs::RemoveFile(path))) {
        o.result = Result::DoneOldFileLeft;
        o.step = Step::RemoveOld;
        o.error = EInOutError::FromErrno(errno);
        o.path = path;
        // Entries in the clear that stay are known again at every opening,
        // whatever the notebook's changes make of its entries meanwhile.
        if (clear && !isEmptyFile(path))
            rememberPlainCopy(path, true);
        return o;
    }
    if (clear)
        rememberPlainCopy(path, false);
    try {
        fs::SyncDir(dataDir);
    } catch (const EInOutError &e) {
        o.result = Result::DoneOldFileLeft;
        o.step = Step::RemoveOld;
        o.error = e;
        o.path = path;
    }
    return o;
}

} // namespace

Form FormOf(const TConfigRecord &settings)
{
    return settings::IsMarkedSealed(settings) ? Form::Sealed : Form::Legacy;
}

QString ConfigPath(const QString &dataDir)
{
    return dataDir + QLatin1String(settings::FileName);
}

QString VaultPath(const QString &dataDir)
{
    return dataDir + QLatin1String(vault::FileName);
}

QString SealedPath(const QString &dataDir)
{
    return dataDir + QLatin1String(sealed::FileName);
}

QString VaultTempPath(const QString &dataDir)
{
    return VaultPath(dataDir) + QStringLiteral(".tmp");
}

Outcome TurnOn(const QString &dataDir, const QByteArray &password, const TConfigRecord &settings,
               const sealed::KdfParams &params, const QByteArray &initialPassword)
{
    if (onecopy::FolderReplaced(dataDir)) {
        Outcome o = answer(Result::FolderReplaced);
        o.path = dataDir;
        return o;
    }
    if (FormOf(settings) == Form::Sealed)
        return answer(Result::AlreadyInThatForm);
    if (!settings::PasswordMatches(settings.MasterPassword.Text(), password))
        return answer(Result::WrongPassword);
    if (password == initialPassword)
        return answer(Result::InitialPassword);
    if (!sealed::ParamsAcceptable(params))
        throw std::invalid_argument("key derivation parameters out of range");

    const QString vaultPath = VaultPath(dataDir);
    const QString sealedPath = SealedPath(dataDir);
    struct stat link {
    };
    if (::lstat(QFile::encodeName(vaultPath).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        Outcome o = answer(Result::VaultIsALink);
        o.path = QFileInfo(vaultPath).symLinkTarget();
        return o;
    }
    sealed::SecretBuffer entries;
    try {
        // No vault yet is a notebook without entries, as the window program
        // reads it.
        if (fs::FileExists(vaultPath))
            entries = readFile(vaultPath, true);
    } catch (const EInOutError &e) {
        return failed(Step::ReadVault, e, vaultPath);
    }
    if (entries.size() > sealed::MaxPayload)
        throw std::invalid_argument("the vault is larger than a sealed file may hold");

    // A crash after the sealed file was written and before the switch, or
    // after the switch back and before the sealed file was removed, leaves a
    // LockboxF.sealed of these entries under this password: that one may be
    // replaced. Any other may be a notebook whose config.ini was lost.
    if (fs::FileExists(sealedPath)) {
        try {
            const sealed::Opened old = sealed::Open(sealedPath, password);
            if (old.status != sealed::Status::Opened || !same(old.payload.view(), entries.view())) {
                Outcome o = answer(Result::FileInTheWay);
                o.path = sealedPath;
                return o;
            }
        } catch (const EInOutError &e) {
            return failed(Step::WriteSealed, e, sealedPath);
        }
    }

    const sealed::Key key = sealed::NewKey(password, params);
    // Before the sealed file exists: what this seal writes and removes, so
    // that a leftover of it is known as this computer's own at the next
    // opening, and nothing a sync tool brought from another computer is.
    Note note;
    note.op = "seal";
    note.salt =
        QByteArray(reinterpret_cast<const char *>(key.salt().data()), qsizetype(key.salt().size()))
            .toHex();
    note.sealedSize = qint64(sealed::HeaderBytes + entries.size() + sealed::TagBytes);
    if (struct stat st{}; ::lstat(QFile::encodeName(vaultPath).constData(), &st) == 0)
        noteVault(note, st, qint64(st.st_size));
    writeNote(dataDir, note);
    const auto finish = [&](const Outcome &o) {
        const bool switched = o.result == Result::Done || o.result == Result::DoneOldFileLeft;
        if (!o.bothKept)
            settleNote(dataDir, note, switched ? Form::Sealed : Form::Legacy);
        return o;
    };

    try {
        sealed::Seal(sealedPath, key, entries.view());
    } catch (const EInOutError &e) {
        removeMade(sealedPath, dataDir);
        return finish(failed(Step::WriteSealed, e, sealedPath));
    }
    if (const SealedMark written = sealedMarkOf(sealedPath); written.salt == note.salt) {
        note.nonce = written.nonce;
        writeNote(dataDir, note);
    }

    try {
        const sealed::SealedFile file = sealed::Read(sealedPath);
        const sealed::Unsealed back = sealed::Unseal(file, key);
        if (back.status != sealed::Status::Opened || !same(back.payload.view(), entries.view())) {
            removeMade(sealedPath, dataDir);
            Outcome o = answer(Result::Failed);
            o.step = Step::CheckSealed;
            o.path = sealedPath;
            return finish(o);
        }
    } catch (const EInOutError &e) {
        removeMade(sealedPath, dataDir);
        return finish(failed(Step::CheckSealed, e, sealedPath));
    }

    if (stopsBefore(Step::SaveSettings))
        return stoppedBefore(Step::SaveSettings);
    TConfigRecord marked = settings;
    settings::MarkSealed(marked);
    if (auto failure = flipSwitch(dataDir, settings, marked, sealedPath))
        return finish(*failure);
    // An abandoned temporary file of an earlier unsealing holds entries too.
    if (fs::FileExists(VaultTempPath(dataDir)))
        removeClearFile(VaultTempPath(dataDir));
    if (stopsBefore(Step::RemoveOld))
        return stoppedBefore(Step::RemoveOld);
    return finish(removeOld(dataDir, vaultPath, true));
}

Outcome TurnOff(const QString &dataDir, const sealed::SecretBuffer &payload,
                const QByteArray &password, const TConfigRecord &settings)
{
    if (payload.size() % vault::RecordSize != 0)
        throw std::invalid_argument("the payload is not whole records");
    if (password.size() > qsizetype(decltype(settings.MasterPassword)::Capacity))
        throw std::invalid_argument("the master password does not fit config.ini");
    if (onecopy::FolderReplaced(dataDir)) {
        Outcome o = answer(Result::FolderReplaced);
        o.path = dataDir;
        return o;
    }
    if (FormOf(settings) == Form::Legacy)
        return answer(Result::AlreadyInThatForm);

    const QString vaultPath = VaultPath(dataDir);
    const QString temp = VaultTempPath(dataDir);
    // A leftover of an earlier unsealing holds these entries and may be
    // replaced; any other LockboxF.qxe is not this notebook's to overwrite.
    try {
        if (fs::FileExists(vaultPath) && !holds(vaultPath, payload)) {
            Outcome o = answer(Result::FileInTheWay);
            o.path = vaultPath;
            return o;
        }
    } catch (const EInOutError &e) {
        return failed(Step::WriteVault, e, vaultPath);
    }

    // What this unseal removes and writes, before either changes: see
    // TurnOn.
    Note note;
    note.op = "unseal";
    if (const SealedMark old = sealedMarkOf(SealedPath(dataDir)); !old.salt.isEmpty()) {
        note.salt = old.salt;
        note.nonce = old.nonce;
        note.sealedSize = old.size;
    }
    writeNote(dataDir, note);
    const auto finish = [&](const Outcome &o) {
        const bool switched = o.result == Result::Done || o.result == Result::DoneOldFileLeft;
        if (!o.bothKept)
            settleNote(dataDir, note, switched ? Form::Legacy : Form::Sealed);
        return o;
    };

    // A file left by a crash may carry another mode; a new one is 0600.
    removeClearFile(temp);
    BinaryFile file;
    try {
        file.CreateNew(temp);
        fs::KeepOwner(file.Descriptor(), vaultPath);
        // The file keeps its inode through the rename that gives it the
        // vault's name.
        if (struct stat st{}; ::fstat(file.Descriptor(), &st) == 0) {
            noteVault(note, st, qint64(payload.size()));
            writeNote(dataDir, note);
        }
        qint64 done = 0;
        const auto size = qint64(payload.size());
        while (done < size) {
            const qint64 n = file.WriteAt(done, payload.data() + done, size - done);
            if (n <= 0)
                throw EInOutError(io::DiskFull);
            done += n;
        }
        file.Flush();
        file.Close();
        fs::ReplaceFile(temp, vaultPath);
    } catch (const EInOutError &e) {
        closeQuietly(file);
        removeClearFile(temp);
        return finish(failed(Step::WriteVault, e, vaultPath));
    }
    try {
        fs::SyncDir(dataDir);
    } catch (const EInOutError &e) {
        removeMade(vaultPath, dataDir);
        return finish(failed(Step::WriteVault, e, vaultPath));
    }

    if (stopsBefore(Step::SaveSettings))
        return stoppedBefore(Step::SaveSettings);
    TConfigRecord legacy = settings;
    legacy.MasterPassword.Assign(password);
    if (auto failure = flipSwitch(dataDir, settings, legacy, vaultPath))
        return finish(*failure);
    fs::RemoveFile(SealedPath(dataDir) + QStringLiteral(".tmp"));
    if (stopsBefore(Step::RemoveOld))
        return stoppedBefore(Step::RemoveOld);
    return finish(removeOld(dataDir, SealedPath(dataDir), false));
}

Leftover CleanUpAfterOpen(const QString &dataDir, const sealed::SecretBuffer &payload,
                          std::optional<EInOutError> *failure, Cleaning cleaning)
{
    const bool removing = cleaning == Cleaning::OwnLeftovers;
    const QString vaultPath = VaultPath(dataDir);
    const QString temp = VaultTempPath(dataDir);
    const std::optional<Note> note = readNote(dataDir);
    bool removed = false;
    // A temporary LockboxF.qxe exists in a sealed notebook only when turning
    // the sealed form off stopped before its rename: never the notebook. It
    // is this computer's while its note is there; another computer's is
    // gone once its rename is done.
    if (removing && note && fs::FileExists(temp)) {
        if (!removeClearFile(temp))
            throw EInOutError::FromErrno(errno);
        removed = true;
    }
    Leftover found = Leftover::None;
    // Removes the copy in the clear; one that stays is named, and known
    // again at the next opening even once the entries have changed.
    const auto removePlainCopy = [&] {
        if (removeClearFile(vaultPath)) {
            removed = true;
            found = Leftover::Removed;
            rememberPlainCopy(vaultPath, false);
        } else if (const int err = errno; !isEmptyFile(vaultPath)) {
            found = Leftover::PlainCopyLeft;
            if (failure)
                *failure = EInOutError::FromErrno(err);
            rememberPlainCopy(vaultPath, true);
        }
    };
    if (!fs::FileExists(vaultPath)) {
        if (removing)
            rememberPlainCopy(vaultPath, false);
    } else if (isEmptyFile(vaultPath)) {
        // Emptied by a seal that could not remove it: it holds nothing,
        // and goes when it can.
        if (removing) {
            removed = fs::RemoveFile(vaultPath) || removed;
            rememberPlainCopy(vaultPath, false);
        }
    } else if (rememberedPlainCopy(vaultPath)) {
        if (!removing) {
            // Named at every opening until it is gone.
            found = Leftover::PlainCopyLeft;
        } else {
            removePlainCopy();
        }
    } else if (holds(vaultPath, payload)) {
        if (!(note && namesVault(*note, vaultPath))) {
            // The same entries, but not written or sealed here: maybe the
            // other computer's unseal, its config.ini still on the way.
            found = Leftover::Kept;
        } else if (removing) {
            // This computer's own; an opening that only reads leaves it
            // for the next that may write.
            removePlainCopy();
        }
    } else {
        found = Leftover::Differs;
    }
    if (removing && note)
        settleNote(dataDir, *note, Form::Sealed);
    if (removed) {
        try {
            fs::SyncDir(dataDir);
        } catch (const EInOutError &) {
            // Gone from the folder; whether that reached the disk does not
            // change what opens.
        }
    }
    return found;
}

bool CleanUpLegacy(const QString &dataDir, bool *otherFormKept, Cleaning cleaning)
{
    if (otherFormKept)
        *otherFormKept = false;
    const bool removing = cleaning == Cleaning::OwnLeftovers;
    const QString sealedPath = SealedPath(dataDir);
    const QString temp = sealedPath + QStringLiteral(".tmp");
    const std::optional<Note> note = readNote(dataDir);
    bool removed = removing && note && fs::FileExists(temp) && fs::RemoveFile(temp);
    if (fs::FileExists(sealedPath)) {
        if (!(note && namesSealed(*note, sealedPath))) {
            // Maybe the other computer's seal, its config.ini still on the
            // way: removing it here would remove it there too.
            if (otherFormKept)
                *otherFormKept = true;
        } else if (removing) {
            removed = fs::RemoveFile(sealedPath) || removed;
        }
    }
    if (removing && note)
        settleNote(dataDir, *note, Form::Legacy);
    if (removed) {
        try {
            fs::SyncDir(dataDir);
        } catch (const EInOutError &) {
        }
    }
    return removed;
}

QString BothFormsText(const QString &dataDir, Form named, bool english)
{
    const QString vault = VaultPath(dataDir);
    const QString sealedFile = SealedPath(dataDir);
    if (named == Form::Legacy)
        return english
                   ? QStringLiteral(
                         "The data folder holds both forms of the notebook: config.ini says it "
                         "is not sealed, so %1 is the notebook that opened. %2 was left for you "
                         "to check: this computer did not write it. It may be another "
                         "computer's newer state, sealed there, whose config.ini a sync tool "
                         "has not brought yet. Nothing was removed.")
                         .arg(vault, sealedFile)
                   : QStringLiteral("数据文件夹里同时有密码箱的两种形式：config.ini 说密码箱"
                                    "没有加密保存，打开的是\n%1\n而\n%2\n不是这台电脑写下的，"
                                    "程序没有删除它，留给你检查：它可能是另一台电脑更新的状态"
                                    "（在那里加密保存了，同步工具还没有送来那里的 config.ini）。"
                                    "什么也没有删除。")
                         .arg(vault, sealedFile);
    return english
               ? QStringLiteral(
                     "The data folder holds both forms of the notebook: config.ini says it is "
                     "sealed, so %1 is the notebook that opened. %2 holds its entries in the "
                     "clear and was left for you to check: this computer did not write it. It "
                     "may be another computer's newer state, unsealed there, whose config.ini a "
                     "sync tool has not brought yet. Anyone who can read it sees every password "
                     "in it. Nothing was removed.")
                     .arg(sealedFile, vault)
               : QStringLiteral("数据文件夹里同时有密码箱的两种形式：config.ini 说密码箱是加密"
                                "保存的，打开的是\n%1\n而未加密的\n%2\n不是这台电脑写下的，"
                                "程序没有删除它，留给你检查：它可能是另一台电脑更新的状态"
                                "（在那里取消了加密保存，同步工具还没有送来那里的 config.ini）。"
                                "能读取它的人都能看到其中的密码！！！什么也没有删除。")
                     .arg(sealedFile, vault);
}

QString NotePath(const QString &dataDir)
{
    const QByteArray folder = canonicalFolder(dataDir);
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(folder.data()),
                       std::size_t(folder.size()), nullptr, 0);
    return StateDir() + QStringLiteral("/switching/") +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char *>(hash), sizeof hash).toHex());
}

QString PlainCopyLeftText(const QString &path, const QString &error, bool english)
{
    // Without an error: a read-only command, which tried nothing.
    if (english)
        return QStringLiteral("%1 holds this notebook's entries in the clear, beside the sealed "
                              "notebook: sealing could neither remove nor empty it%2. "
                              "Anyone who can read it sees every password in it. Delete it "
                              "yourself, or give write access to it and to the data folder "
                              "and it is removed at the next opening. It is named at every "
                              "opening until it is gone.")
            .arg(path, error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error));
    return QStringLiteral("数据文件夹里还有这个密码箱未加密的副本，程序既无法删除它，"
                          "也无法清空它%2：\n%1\n能读取这个文件的人都能看到其中的密码！！！"
                          "请自行删除它；或者让它和数据文件夹可以写入，下次打开密码箱时"
                          "程序会删除它。在它被删除之前，每次打开密码箱都会提到它。")
        .arg(path, error.isEmpty() ? QString() : QStringLiteral("（%1）").arg(error));
}

QString PlainCopiesPath()
{
    return StateDir() + QStringLiteral("/plain-copies");
}

QString StateDir()
{
    if (!g_stateDir.isEmpty())
        return g_stateDir;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Lockbox");
}

void SetStateDir(const QString &dir)
{
    g_stateDir = dir;
}

void SetStopBefore(std::function<bool(Step)> stop)
{
    g_stopBefore = std::move(stop);
}

void SetClearFileFault(std::function<int(ClearFileOp)> fault)
{
    g_clearFault = std::move(fault);
}

namespace
{
QString stepText(Step step, bool english)
{
    switch (step) {
    case Step::None:
        break;
    case Step::ReadVault:
        return english ? QStringLiteral("reading LockboxF.qxe")
                       : QStringLiteral("读取 LockboxF.qxe");
    case Step::WriteSealed:
        return english ? QStringLiteral("writing LockboxF.sealed")
                       : QStringLiteral("写入 LockboxF.sealed");
    case Step::CheckSealed:
        return english ? QStringLiteral("reading LockboxF.sealed back")
                       : QStringLiteral("读回并核对 LockboxF.sealed");
    case Step::WriteVault:
        return english ? QStringLiteral("writing LockboxF.qxe")
                       : QStringLiteral("写入 LockboxF.qxe");
    case Step::SaveSettings:
        return english ? QStringLiteral("saving config.ini") : QStringLiteral("保存 config.ini");
    case Step::RemoveOld:
        return english ? QStringLiteral("removing the old file") : QStringLiteral("删除旧文件");
    }
    return QString();
}
} // namespace

QString OutcomeText(const Outcome &o, bool turningOn, bool english)
{
    const QString error = o.error ? o.error->DisplayText() : QString();
    switch (o.result) {
    case Result::Done:
        return QString();
    case Result::InitialPassword:
        return english ? QStringLiteral("The master password is still the initial one: change it "
                                        "first (修改密码), then seal the notebook.")
                       : QStringLiteral("主密码还是初始密码！！！请先在“修改密码”中修改主密码，"
                                        "然后再加密保存。");
    case Result::WrongPassword:
        return english ? QStringLiteral("Wrong master password.")
                       : QStringLiteral("啊哦！密码错误！！！");
    case Result::AlreadyInThatForm:
        if (turningOn)
            return english ? QStringLiteral("The notebook is sealed already.")
                           : QStringLiteral("密码箱已经是加密保存的。");
        return english ? QStringLiteral("The notebook is not sealed.")
                       : QStringLiteral("密码箱没有加密保存。");
    case Result::VaultIsALink:
        return english
                   ? QStringLiteral("LockboxF.qxe is a symbolic link to %1: sealing would "
                                    "remove only the link and leave that file, every entry "
                                    "in the clear, outside the data folder. Put the file "
                                    "itself in the data folder first. Nothing was changed.")
                         .arg(o.path)
                   : QStringLiteral("LockboxF.qxe 是指向 %1 的符号链接：加密保存只会删除链接，"
                                    "链接指向的文件仍以明文保存着所有记录，留在数据文件夹之外！！！"
                                    "请先把那个文件本身放进数据文件夹。什么也没有改动。")
                         .arg(o.path);
    case Result::FileInTheWay:
        return english ? QStringLiteral("%1 is in the data folder already and does not hold this "
                                        "notebook; it may be another notebook, so it was not "
                                        "replaced. Move it away first. Nothing was changed.")
                             .arg(o.path)
                       : QStringLiteral("数据文件夹中已经有 %1，它保存的不是这个密码箱，"
                                        "可能是另一个密码箱，所以没有覆盖它。请先把它移走！！！"
                                        "什么也没有改动。")
                             .arg(o.path);
    case Result::DoneOldFileLeft:
        if (turningOn)
            return isEmptyFile(o.path)
                       ? (english ? QStringLiteral("The notebook is sealed. %1 could not be "
                                                   "removed (%2), but it was emptied: it holds "
                                                   "nothing now, and is removed when it can be.")
                                        .arg(o.path, error)
                                  : QStringLiteral("密码箱已加密保存。无法删除 %1（%2），"
                                                   "但已把它清空，其中不再有任何记录；"
                                                   "以后能删除时会删除它。")
                                        .arg(o.path, error))
                       : (english ? QStringLiteral("The notebook is sealed. ") +
                                        PlainCopyLeftText(o.path, error, true)
                                  : QStringLiteral("密码箱已加密保存。") +
                                        PlainCopyLeftText(o.path, error));
        return english ? QStringLiteral("The notebook is no longer sealed, but %1 could not be "
                                        "removed (%2); it holds nothing in the clear.")
                             .arg(o.path, error)
                       : QStringLiteral("已取消加密保存，但无法删除 %1（%2）；"
                                        "其中没有未加密的内容。")
                             .arg(o.path, error);
    case Result::FolderReplaced:
        return onecopy::FolderReplacedText(o.path, english);
    case Result::Failed:
        break;
    }
    QString what = stepText(o.step, english);
    QString text;
    if (english) {
        text = error.isEmpty()
                   ? QStringLiteral("%1 failed: it does not hold the entries.").arg(what)
                   : QStringLiteral("%1 failed: %2").arg(what, error);
        if (o.bothKept)
            text += QStringLiteral("\nconfig.ini could not be put back either: both LockboxF.qxe "
                                   "and LockboxF.sealed were kept, each holding every entry.");
        else
            text +=
                turningOn
                    ? QStringLiteral("\nThe notebook is not sealed; its files are as they were.")
                    : QStringLiteral("\nThe notebook is still sealed; its files are as they "
                                     "were.");
        return text;
    }
    text = error.isEmpty() ? QStringLiteral("%1失败：其中不是这些条目！！！").arg(what)
                           : QStringLiteral("%1失败：%2").arg(what, error);
    if (o.bothKept)
        text += QStringLiteral("\n也无法恢复 config.ini，所以 LockboxF.qxe 和 LockboxF.sealed "
                               "都保留了，每个都有全部条目。");
    else
        text += turningOn ? QStringLiteral("\n密码箱没有加密保存，文件保持原样。")
                          : QStringLiteral("\n密码箱仍然加密保存，文件保持原样。");
    return text;
}

} // namespace sealedform
