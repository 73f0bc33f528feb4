#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The sealed notebook: one file, LockboxF.sealed, that holds exactly the
// bytes LockboxF.qxe would hold (the 165-byte records back to back),
// encrypted with XChaCha20-Poly1305 under a key derived from the master
// password with Argon2id. README's "The sealed notebook" gives the byte
// layout, so that an owner can read the entries without this program.
//
// Every function here is safe to call from any thread; none touches a
// widget. The key derivation is slow by design (about half a second) and is
// meant for a worker thread.
namespace sealed
{

inline constexpr const char *FileName = "/LockboxF.sealed";
// The file being written, renamed over FileName once it is whole.
inline constexpr const char *TempFileName = "/LockboxF.sealed.tmp";

// Storage for a whole notebook's bytes, in large pages from 1 MiB on as the
// vault's own (platform/Memory.h): 100,000 entries then cost a few page
// faults instead of four thousand. Move-only.
class Buffer
{
public:
    Buffer() = default;
    // `size` bytes; their contents are undefined until written. Throws
    // std::bad_alloc.
    explicit Buffer(std::size_t size);
    ~Buffer() { release(); }
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    unsigned char *data() { return data_; }
    const unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    QByteArrayView view() const { return {data_, qsizetype(size_)}; }
    // Gives the memory back now; the buffer is empty.
    void release() noexcept;

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Memory that holds a secret: kept out of swap where the system allows it
// (a refusal is not an error: the limit of locked memory is often small),
// zeroed before it is given back. Move-only.
class SecretBuffer
{
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size);
    ~SecretBuffer() { clear(); }
    SecretBuffer(SecretBuffer &&other) noexcept;
    SecretBuffer &operator=(SecretBuffer &&other) noexcept;

    unsigned char *data() { return bytes_.data(); }
    const unsigned char *data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Whether the system agreed to keep these bytes out of swap.
    bool isLocked() const { return locked_; }
    QByteArrayView view() const { return bytes_.view(); }
    // Zeroes the bytes and gives the memory back now; the buffer is empty.
    void clear() noexcept;

private:
    Buffer bytes_;
    bool locked_ = false;
};

// The cost of one key derivation (Argon2id v1.3, one lane), as stored in the
// header: `opsLimit` passes over `memLimit` bytes of memory.
struct KdfParams {
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    friend bool operator==(const KdfParams &, const KdfParams &) = default;
};

// What calibration chooses from: at least 64 MiB, at most 256 MiB, and at
// least 2 passes.
inline constexpr std::uint64_t MinCalibratedMemory = std::uint64_t(64) << 20;
inline constexpr std::uint64_t MaxCalibratedMemory = std::uint64_t(256) << 20;
inline constexpr std::uint64_t MinCalibratedOps = 2;
inline constexpr std::uint64_t MaxCalibratedOps = 32;

// What a header may ask for before it is refused as damaged, so that a
// damaged or forged header cannot make the program allocate or compute
// without end: 8 KiB to 256 MiB in whole KiB, 1 to 64 passes, memory times
// passes at most MaxWork, and a payload of at most 2^22 records (about
// 690 MB).
inline constexpr std::uint64_t MinMemory = 8192;
inline constexpr std::uint64_t MaxMemory = std::uint64_t(256) << 20;
inline constexpr std::uint64_t MinOps = 1;
inline constexpr std::uint64_t MaxOps = 64;
inline constexpr std::uint64_t RecordBytes = 165;
inline constexpr std::uint64_t MaxPayload = RecordBytes << 22;

// The most work a header may ask for, memory times passes: 16 passes over
// the most memory. Calibrate() never chooses more (at 256 MiB it stays at 2
// to 4 passes on today's machines); a header that asks for more was not
// written by this program and would cost minutes and gigabytes before
// anything is authenticated.
inline constexpr std::uint64_t MaxWork = MaxMemory * 16;
// Whether a header's parameters are within the limits above.
bool ParamsAcceptable(const KdfParams &params);

// Times a derivation on this machine and returns parameters that make one
// take about `target`: MaxCalibratedMemory where the machine has four times
// that, otherwise at least MinCalibratedMemory, memory growing before passes
// do; the best of three timings, so that the load of the moment does not
// lower the cost. Takes about as long as three or four derivations. Throws std::bad_alloc when 64
// MiB cannot be had.
KdfParams Calibrate(std::chrono::milliseconds target = std::chrono::milliseconds(500));

// Sizes of the header's fields (see README).
inline constexpr std::size_t SaltBytes = 16;
inline constexpr std::size_t NonceBytes = 24;
inline constexpr std::size_t KeyBytes = 32;
inline constexpr std::size_t KeyCheckBytes = 32;
inline constexpr std::size_t HeaderChecksumBytes = 16;
inline constexpr std::size_t HeaderBytes = 128;
inline constexpr std::size_t TagBytes = 16;
inline constexpr std::uint32_t Version = 1;
// Where the header keeps its nonce: a new one at every write, so it tells
// one write of the file from another.
inline constexpr std::size_t NonceOffset = 48;

using Salt = std::array<std::uint8_t, SaltBytes>;

// The key of one sealed file: the derived bytes, with the salt and the
// parameters they were derived with, which every write of the file stores.
class Key
{
public:
    Key() = default;
    bool isValid() const { return bytes_.size() == KeyBytes; }
    const Salt &salt() const { return salt_; }
    const KdfParams &params() const { return params_; }
    const SecretBuffer &bytes() const { return bytes_; }
    // Zeroes and frees the key: a locked notebook keeps no key.
    void clear() noexcept { bytes_.clear(); }

private:
    friend Key DeriveKey(const QByteArray &, const Salt &, const KdfParams &);
    SecretBuffer bytes_;
    Salt salt_{};
    KdfParams params_;
};

// Derives the key of `password` (code page 936 bytes, as typed) with this
// salt and these parameters: Argon2id, 32 bytes. Slow. Throws std::bad_alloc
// when the memory the parameters ask for cannot be had.
Key DeriveKey(const QByteArray &password, const Salt &salt, const KdfParams &params);
// A key for a new file, or for a file sealed again under a new password: a
// fresh random salt. Slow.
Key NewKey(const QByteArray &password, const KdfParams &params);

// Writes the sealed file `path` whole: `payload` (whole 165-byte records)
// encrypted under `key` with a fresh random nonce, into TempFileName beside
// it (mode 0600), flushed (fdatasync), renamed over `path`, and the folder
// flushed. A crash or a power cut at any moment leaves the old file or the
// new one under `path`, never a mix and never neither. A failing step throws
// EInOutError; when it fails before the rename, the old file is untouched
// and the temporary file is removed; when flushing the folder fails, the new
// file is in place but not known to be on the disk. Throws
// std::invalid_argument for a payload that is not whole records or too large
// and for an invalid key.
void Seal(const QString &path, const Key &key, QByteArrayView payload);
// Seals the payload again under a new password, with a new salt; returns the
// new key. Slow (one derivation); the same failures as Seal, after which the
// old file still opens with the old password.
Key Reseal(const QString &path, const QByteArray &newPassword, const KdfParams &params,
           QByteArrayView payload);

// How opening went. A wrong password and a damaged file are answers, not
// failures: only file I/O throws (EInOutError).
enum class Status {
    Opened,
    WrongPassword,
    Damaged,
    // Sealed by a newer copy of the program with a layout this one does not
    // know (or a damaged version field).
    UnknownVersion,
};

// What is wrong with a damaged file, checked in this order.
enum class Damage {
    None,
    // Shorter than a header, or not starting with the magic.
    NotSealed,
    // The header's checksum does not match: a damaged header, found before
    // any key is derived.
    Header,
    // Parameters outside the limits above, or an unknown derivation.
    Parameters,
    // The header's payload length is not whole records or too large.
    NotRecords,
    // The file is longer or shorter than its header says (cut short).
    Length,
    // The key is right but the contents fail authentication.
    Contents,
};

// The fields of a version 1 header.
struct Header {
    std::uint32_t version = Version;
    KdfParams params;
    Salt salt{};
    std::array<std::uint8_t, NonceBytes> nonce{};
    std::uint64_t payloadLength = 0;
    std::array<std::uint8_t, KeyCheckBytes> keyCheck{};
};

// A sealed file as read from the disk, its header checked; nothing
// decrypted yet.
struct SealedFile {
    Status status = Status::Damaged; // Opened: the header is sound
    Damage damage = Damage::None;
    Header header;
    Buffer bytes; // the whole file
};

// Reads `path` and checks everything that needs no key: magic, version,
// header checksum, parameters, lengths. Fast. Throws EInOutError.
SealedFile Read(const QString &path);

// The result of decrypting with a key.
struct Unsealed {
    Status status = Status::Damaged;
    Damage damage = Damage::None;
    // With Opened: exactly the bytes LockboxF.qxe would hold.
    SecretBuffer payload;
    // With Opened: the nonce of the header the payload was sealed under,
    // new at every write: which file the payload came from, for telling
    // whether the file in place now is still that one.
    std::array<std::uint8_t, NonceBytes> nonce{};
};

// Checks the key against the header's key check (WrongPassword; a key of
// another salt or other parameters than the header's is wrong too), then
// decrypts (Damaged, Contents on failure). A file read with another status
// gives that status back.
Unsealed Unseal(const SealedFile &file, const Key &key);

// The result of opening with a password: with Opened, the key too, for the
// writes that follow.
struct Opened : Unsealed {
    Key key;
};

// Read, DeriveKey with the header's salt and parameters, Unseal: what
// opening a sealed notebook with a typed password takes. Slow. Throws
// EInOutError, or std::bad_alloc as DeriveKey.
Opened Open(const QString &path, const QByteArray &password);

// The key check of a key: BLAKE2b-256 of KeyCheckContext keyed with a
// subkey of the key (crypto_kdf, id 1, context "LBXCHECK"). Public for the
// tests that build files by hand.
std::array<std::uint8_t, KeyCheckBytes> KeyCheck(const Key &key);
inline constexpr char KeyCheckContext[] = "Zandrel Lockbox key check";
// Checksum of the first 112 bytes of a header (unkeyed BLAKE2b-128).
std::array<std::uint8_t, HeaderChecksumBytes> HeaderChecksum(const unsigned char *header);

} // namespace sealed
