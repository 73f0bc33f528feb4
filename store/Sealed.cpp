/*
 * Keeps a payload of whole records in one encrypted file and gets it back with a password. Sealing
 * builds the complete image in memory, a plain header followed by ciphertext and tag, writes it to
 * a temporary file and then replaces the real one. Opening goes in stages: Read checks what needs
 * no password, DeriveKey does the slow derivation, and Unseal compares the key and decrypts. A
 * file that cannot be opened comes back as a Status, with a Damage where it is damaged, while bad
 * arguments and failed writes throw.
 */
#include "Sealed.h"

#include "platform/FileServices.h"
#include "platform/IoError.h"
#include "platform/Memory.h"

#include <QFileInfo>

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace sealed
{
namespace
{

// Offsets of the version 1 header (README, "The sealed notebook").
constexpr char Magic[8] = {'L', 'K', 'B', 'X', 'S', 'E', 'A', 'L'};
// Each field ends where the next begins: the 16-byte salt at 32 runs to 48, the 24-byte nonce to
// 72, the 8-byte length to 80 and the 32-byte key check to 112. The assertions stop the build if a
// size changes without its offset.
constexpr std::size_t VersionAt = 8;
constexpr std::size_t KdfAt = 12;
constexpr std::size_t OpsAt = 16;
constexpr std::size_t MemAt = 24;
constexpr std::size_t SaltAt = 32;
constexpr std::size_t NonceAt = NonceOffset;
constexpr std::size_t LengthAt = 72;
constexpr std::size_t KeyCheckAt = 80;
constexpr std::size_t ChecksumAt = 112;
static_assert(ChecksumAt + HeaderChecksumBytes == HeaderBytes);
static_assert(SaltAt + SaltBytes == NonceAt && NonceAt + NonceBytes == LengthAt);
static_assert(KeyCheckAt + KeyCheckBytes == ChecksumAt);
static_assert(SaltBytes == crypto_pwhash_SALTBYTES);
static_assert(NonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(KeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(TagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(MinMemory >= crypto_pwhash_argon2id_MEMLIMIT_MIN);
static_assert(MinOps >= crypto_pwhash_argon2id_OPSLIMIT_MIN);
constexpr std::uint32_t KdfArgon2id13 = crypto_pwhash_ALG_ARGON2ID13;
constexpr std::uint64_t KeyCheckSubkeyId = 1;
constexpr char KeyCheckSubkeyContext[crypto_kdf_CONTEXTBYTES + 1] = "LBXCHECK";

void ensureSodium()
{
    // sodium_init is itself safe to race; the static makes it run once.
    static const int rc = sodium_init();
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (rc < 0)
        qFatal("libsodium could not start");
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void put32(unsigned char *at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char *at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get32(const unsigned char *at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

std::uint64_t get64(const unsigned char *at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

void encodeHeader(const Header &h, unsigned char *out)
{
    std::memcpy(out, Magic, sizeof Magic);
    put32(out + VersionAt, h.version);
    put32(out + KdfAt, KdfArgon2id13);
    put64(out + OpsAt, h.params.opsLimit);
    put64(out + MemAt, h.params.memLimit);
    std::copy(h.salt.begin(), h.salt.end(), out + SaltAt);
    std::copy(h.nonce.begin(), h.nonce.end(), out + NonceAt);
    put64(out + LengthAt, h.payloadLength);
    std::copy(h.keyCheck.begin(), h.keyCheck.end(), out + KeyCheckAt);
    // The checksum comes last because it covers every byte before ChecksumAt.
    const auto sum = HeaderChecksum(out);
    std::copy(sum.begin(), sum.end(), out + ChecksumAt);
}

void writeAll(BinaryFile &file, const unsigned char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part of the data, so the next one goes on where it stopped. No
        // progress counts as a full disk, which also ends the loop.
        const qint64 n = file.WriteAt(qint64(done), data + done, qint64(size - done));
        if (n <= 0)
            throw EInOutError(io::DiskFull);
        done += std::size_t(n);
    }
}

// Reads up to `size` bytes at `offset`; fewer only where the file ends.
std::size_t readUpTo(BinaryFile &file, qint64 offset, void *buffer, std::size_t size)
{
    auto *data = static_cast<char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const qint64 n = file.ReadAt(offset + qint64(done), data + done, qint64(size - done));
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

SealedFile damaged(Damage damage)
{
    SealedFile f;
    f.status = Status::Damaged;
    f.damage = damage;
    return f;
}

// Checks a header that is all there; `fileSize` is the file's length.
SealedFile checkHeader(const unsigned char *h, qint64 fileSize)
{
    SealedFile f;
    // The version is judged before the checksum, because a later version may place or compute its
    // checksum differently. A higher number is reported as unknown, a lower one as damage.
    f.header.version = get32(h + VersionAt);
    if (f.header.version != Version) {
        if (f.header.version < Version)
            return damaged(Damage::Header);
        f.status = Status::UnknownVersion;
        return f;
    }
    const auto sum = HeaderChecksum(h);
    if (sodium_memcmp(sum.data(), h + ChecksumAt, sum.size()) != 0)
        return damaged(Damage::Header);
    f.header.params = {get64(h + OpsAt), get64(h + MemAt)};
    // These values come from the file and decide how much memory and time DeriveKey will spend, so
    // they are bounded before anything is derived.
    if (get32(h + KdfAt) != KdfArgon2id13 || !ParamsAcceptable(f.header.params))
        return damaged(Damage::Parameters);
    std::copy_n(h + SaltAt, SaltBytes, f.header.salt.begin());
    std::copy_n(h + NonceAt, NonceBytes, f.header.nonce.begin());
    f.header.payloadLength = get64(h + LengthAt);
    std::copy_n(h + KeyCheckAt, KeyCheckBytes, f.header.keyCheck.begin());
    // The length is capped before it enters the sum below. That sum must match exactly, so a file
    // with extra bytes at its end is refused like one cut short.
    if (f.header.payloadLength % RecordBytes != 0 || f.header.payloadLength > MaxPayload)
        return damaged(Damage::NotRecords);
    if (std::uint64_t(fileSize) != HeaderBytes + f.header.payloadLength + TagBytes)
        return damaged(Damage::Length);
    f.status = Status::Opened;
    return f;
}

double secondsOfDerivation(const KdfParams &params)
{
    unsigned char password[16];
    Salt salt;
    randombytes_buf(password, sizeof password);
    randombytes_buf(salt.data(), salt.size());
    const auto start = std::chrono::steady_clock::now();
    const Key key = DeriveKey(QByteArray(reinterpret_cast<const char *>(password), sizeof password),
                              salt, params);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Buffer::Buffer(std::size_t size)
    : data_(size ? static_cast<unsigned char *>(mem::AllocateRecords(size)) : nullptr), size_(size)
{
}

// Emptying the source leaves the block with a single owner, so it is freed once.
Buffer::Buffer(Buffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

Buffer &Buffer::operator=(Buffer &&other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Buffer::release() noexcept
{
    if (data_)
        mem::FreeRecords(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

SecretBuffer::SecretBuffer(std::size_t size) : bytes_(size)
{
    // Locking keeps the pages out of swap. It can fail, for instance at the process's limit on
    // locked memory; the buffer is then used unlocked, and locked_ tells clear how to wipe it.
    locked_ = size && sodium_mlock(bytes_.data(), size) == 0;
}

// Only the pointer changes hands, so the lock stays valid for the block and no second copy of the
// secret is made.
SecretBuffer::SecretBuffer(SecretBuffer &&other) noexcept
    : bytes_(std::move(other.bytes_)), locked_(std::exchange(other.locked_, false))
{
}

SecretBuffer &SecretBuffer::operator=(SecretBuffer &&other) noexcept
{
    if (this != &other) {
        // The old secret has to be wiped while bytes_ still points to it; the assignment below
        // replaces that pointer.
        clear();
        bytes_ = std::move(other.bytes_);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void SecretBuffer::clear() noexcept
{
    if (bytes_.empty())
        return;
    // sodium_munlock zeroes the bytes before it unlocks them.
    if (locked_)
        sodium_munlock(bytes_.data(), bytes_.size());
    else
        sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.release();
    locked_ = false;
}

bool ParamsAcceptable(const KdfParams &p)
{
    // Argon2 counts memory in KiB, so a remainder under 1024 would change the header but not the
    // key. The limit on the product holds down the total work, which grows with memory times
    // passes.
    return p.opsLimit >= MinOps && p.opsLimit <= MaxOps && p.memLimit >= MinMemory &&
           p.memLimit <= MaxMemory && p.memLimit % 1024 == 0 && p.memLimit * p.opsLimit <= MaxWork;
}

KdfParams Calibrate(std::chrono::milliseconds target)
{
    ensureSodium();
    const double wanted = std::chrono::duration<double>(target).count();
    // The most memory wherever the machine has it to spare: memory is what
    // costs an attacker most, and what the load of the moment cannot lower.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, and such a machine starts from the smaller
    // memory. The larger size is chosen at once only where it is at most a quarter of physical
    // memory.
    const bool roomy = pages > 0 && pageSize > 0 &&
                       std::uint64_t(pages) * std::uint64_t(pageSize) >= 4 * MaxCalibratedMemory;
    KdfParams p{MinCalibratedOps, roomy ? MaxCalibratedMemory : MinCalibratedMemory};
    // A busy machine only makes a derivation slower, never faster: the best
    // of three timings is the machine's own speed, so that a seal made while
    // it is loaded does not get fewer passes.
    double seconds = secondsOfDerivation(p);
    for (int more = 0; more < 2; ++more)
        seconds = std::min(seconds, secondsOfDerivation(p));
    // The time grows with memory times passes. More memory costs an attacker
    // more than more passes do, so memory grows first.
    while (p.memLimit < MaxCalibratedMemory && seconds * 2 <= wanted) {
        p.memLimit *= 2;
        seconds *= 2;
    }
    // Spends the remaining time on passes. With a target of 1 s and a measured 0.3 s, memory
    // doubles once, if its cap allows, to an estimated 0.6 s, as 1.2 s would be too long; the
    // passes are then multiplied by 1 / 0.6. The 1e-6 prevents a division by zero, and the clamp
    // can leave the real time away from the target.
    const double ops = std::round(double(p.opsLimit) * wanted / std::max(seconds, 1e-6));
    p.opsLimit = std::uint64_t(std::clamp(ops, double(MinCalibratedOps), double(MaxCalibratedOps)));
    return p;
}

Key DeriveKey(const QByteArray &password, const Salt &salt, const KdfParams &params)
{
    ensureSodium();
    if (!ParamsAcceptable(params))
        throw std::invalid_argument("key derivation parameters out of range");
    Key key;
    key.bytes_ = SecretBuffer(KeyBytes);
    // The key carries its salt and parameters because Seal writes them to the header and Unseal
    // compares them with the file's.
    key.salt_ = salt;
    key.params_ = params;
    if (crypto_pwhash(key.bytes_.data(), KeyBytes, password.constData(),
                      static_cast<unsigned long long>(password.size()), salt.data(),
                      params.opsLimit, std::size_t(params.memLimit),
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::bad_alloc(); // the parameters are valid: only memory can be missing
    return key;
}

Key NewKey(const QByteArray &password, const KdfParams &params)
{
    ensureSodium();
    Salt salt;
    randombytes_buf(salt.data(), salt.size());
    return DeriveKey(password, salt, params);
}

std::array<std::uint8_t, KeyCheckBytes> KeyCheck(const Key &key)
{
    ensureSodium();
    if (!key.isValid())
        throw std::invalid_argument("no key");
    // The check stands in the plain header, so it is made in two one-way steps, a derived subkey
    // and a hash keyed with it, and does not reveal the key.
    unsigned char subkey[32];
    crypto_kdf_derive_from_key(subkey, sizeof subkey, KeyCheckSubkeyId, KeyCheckSubkeyContext,
                               key.bytes().data());
    std::array<std::uint8_t, KeyCheckBytes> check;
    crypto_generichash(check.data(), check.size(),
                       reinterpret_cast<const unsigned char *>(KeyCheckContext),
                       sizeof KeyCheckContext - 1, subkey, sizeof subkey);
    sodium_memzero(subkey, sizeof subkey);
    return check;
}

std::array<std::uint8_t, HeaderChecksumBytes> HeaderChecksum(const unsigned char *header)
{
    ensureSodium();
    std::array<std::uint8_t, HeaderChecksumBytes> sum;
    // No key goes in, so Read can test the header before a password is known. This finds
    // accidental damage; what binds the header to the key is the tag, which covers it too.
    crypto_generichash(sum.data(), sum.size(), header, ChecksumAt, nullptr, 0);
    return sum;
}

void Seal(const QString &path, const Key &key, QByteArrayView payload)
{
    ensureSodium();
    if (!key.isValid() || !ParamsAcceptable(key.params()))
        throw std::invalid_argument("no valid key to seal with");
    const auto length = std::uint64_t(payload.size());
    if (length % RecordBytes != 0 || length > MaxPayload)
        throw std::invalid_argument("the payload is not whole records");

    Header h;
    h.params = key.params();
    h.salt = key.salt();
    // One key may seal many times, and XChaCha20-Poly1305 must not see the same nonce twice under
    // one key. With 24 random bytes a repeat is negligibly unlikely.
    randombytes_buf(h.nonce.data(), h.nonce.size());
    h.payloadLength = length;
    h.keyCheck = KeyCheck(key);
    // Not secret: it holds only ciphertext.
    Buffer image(HeaderBytes + length + TagBytes);
    // The header must be complete before the encryption, which authenticates it as associated
    // data: a byte changed afterwards would make decryption fail.
    encodeHeader(h, image.data());
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        image.data() + HeaderBytes, nullptr,
        reinterpret_cast<const unsigned char *>(payload.data()), length, image.data(), HeaderBytes,
        nullptr, h.nonce.data(), key.bytes().data());

    const QString temp = path + QStringLiteral(".tmp");
    // A file left by a crash may carry another mode; a new one is 0600.
    fs::RemoveFile(temp);
    BinaryFile file;
    try {
        file.CreateNew(temp);
        fs::KeepOwner(file.Descriptor(), path);
        writeAll(file, image.data(), image.size());
        // Flushed before it takes the real name, so that a power cut does not leave that name on
        // contents that never reached the disk. Until ReplaceFile runs, the earlier file stays as
        // it was.
        file.Flush();
        file.Close();
        fs::ReplaceFile(temp, path);
    } catch (...) {
        if (file.IsOpen()) {
            // A failure to close must not displace the first error, which is thrown on below.
            try {
                file.Close();
            } catch (const EInOutError &) {
            }
        }
        fs::RemoveFile(temp);
        throw;
    }
    // Makes the replacement itself last through a power cut. An exception from here arrives when
    // the new file is already in place.
    fs::SyncDir(QFileInfo(path).path());
}

Key Reseal(const QString &path, const QByteArray &newPassword, const KdfParams &params,
           QByteArrayView payload)
{
    // The new key is returned only once Seal has succeeded, and the caller can seal with it again
    // without another derivation.
    Key key = NewKey(newPassword, params);
    Seal(path, key, payload);
    return key;
}

SealedFile Read(const QString &path)
{
    ensureSodium();
    BinaryFile file;
    file.Open(path, BinaryFile::Access::ReadOnly);
    const qint64 size = file.Length();
    QByteArray head(HeaderBytes, Qt::Uninitialized);
    const std::size_t got =
        readUpTo(file, 0, head.data(), std::size_t(std::min<qint64>(size, qint64(HeaderBytes))));
    const auto *h = reinterpret_cast<const unsigned char *>(head.constData());
    SealedFile f;
    // Twelve bytes, magic and version, are the least that can be judged. A longer but incomplete
    // header with a higher version number is reported as unknown, not as cut short, since a later
    // version's header may be shorter.
    if (got < VersionAt + 4 || std::memcmp(h, Magic, sizeof Magic) != 0)
        f = damaged(Damage::NotSealed);
    else if (got < HeaderBytes)
        f = get32(h + VersionAt) > Version
                ? SealedFile{Status::UnknownVersion, Damage::None, {}, {}}
                : damaged(Damage::Length);
    else
        f = checkHeader(h, size);
    if (f.status == Status::Opened) {
        // The length was checked against the header's, so this allocation is
        // bounded by MaxPayload.
        f.bytes = Buffer(std::size_t(size));
        // The header is copied from the bytes already checked, not read again, so Unseal
        // authenticates the same bytes even if the file changes meanwhile.
        std::memcpy(f.bytes.data(), head.constData(), HeaderBytes);
        const std::size_t rest = std::size_t(size) - HeaderBytes;
        if (readUpTo(file, qint64(HeaderBytes), f.bytes.data() + HeaderBytes, rest) != rest)
            f = damaged(Damage::Length); // cut short while it was read
    }
    file.Close();
    return f;
}

Unsealed Unseal(const SealedFile &file, const Key &key)
{
    ensureSodium();
    Unsealed u;
    if (file.status != Status::Opened) {
        u.status = file.status;
        u.damage = file.damage;
        return u;
    }
    // Comparing the check first tells the two failures apart: a wrong key stops here, so a tag
    // that fails later means damaged contents. A key derived with another salt or other parameters
    // is refused as well, even from the right password.
    const auto check = KeyCheck(key);
    if (key.salt() != file.header.salt || !(key.params() == file.header.params) ||
        sodium_memcmp(check.data(), file.header.keyCheck.data(), check.size()) != 0) {
        u.status = Status::WrongPassword;
        return u;
    }
    SecretBuffer payload(std::size_t(file.header.payloadLength));
    const unsigned char *bytes = file.bytes.data();
    unsigned long long plainLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            payload.data(), &plainLength, nullptr, bytes + HeaderBytes,
            std::uint64_t(file.bytes.size()) - HeaderBytes, bytes, HeaderBytes,
            file.header.nonce.data(), key.bytes().data()) != 0 ||
        plainLength != file.header.payloadLength) {
        u.status = Status::Damaged;
        u.damage = Damage::Contents;
        return u;
    }
    u.status = Status::Opened;
    u.payload = std::move(payload);
    u.nonce = file.header.nonce;
    return u;
}

Opened Open(const QString &path, const QByteArray &password)
{
    const SealedFile file = Read(path);
    Opened o;
    // Derivation is slow, so a file that cannot be opened is turned away before it.
    if (file.status != Status::Opened) {
        o.status = file.status;
        o.damage = file.damage;
        return o;
    }
    Key key = DeriveKey(password, file.header.salt, file.header.params);
    // Fills only the Unsealed part of the result. The key is added once it has opened the file, so
    // on failure the caller gets none.
    static_cast<Unsealed &>(o) = Unseal(file, key);
    if (o.status == Status::Opened)
        o.key = std::move(key);
    return o;
}

} // namespace sealed
