/*
 * Gives the fuzz targets their disk access, failure exit and text checks. The first call for the
 * scratch folder creates it and registers its removal; later calls return the same path. The file
 * helpers use raw system calls, so what they read back is independent of the record files being
 * tested. A system call that fails and a broken decoding rule both end in the same abort.
 */
#include "FuzzSupport.h"

#include "platform/Cp936.h"

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz
{
namespace
{

std::string scratchPath;

// Unlinks the entries first, since rmdir takes only an empty folder. It does not descend, so a
// subfolder would keep the scratch folder in place.
void removeScratch()
{
    if (scratchPath.empty())
        return;
    if (DIR *dir = ::opendir(scratchPath.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            ::unlink((scratchPath + "/" + entry->d_name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(scratchPath.c_str());
}

} // namespace

const QString &ScratchDir()
{
    static const QString dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/lockbox-fuzz-XXXXXX";
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and
        // holds the real path afterwards.
        if (!::mkdtemp(pattern.data()))
            Fail("cannot make a scratch folder from %s: %s", pattern.c_str(), std::strerror(errno));
        scratchPath = pattern;
        std::atexit(removeScratch);
        return QFile::decodeName(QByteArray::fromStdString(pattern));
    }();
    return dir;
}

void WriteWholeFile(const QString &path, const std::uint8_t *data, std::size_t size)
{
    // O_TRUNC keeps the tail of a longer earlier input out of this one; size 0 leaves an empty
    // file.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot write %s: %s", name.constData(), std::strerror(errno));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, because a write without progress would loop forever.
        if (n <= 0)
            Fail("cannot write %s: %s", name.constData(), std::strerror(errno));
        done += std::size_t(n);
    }
    ::close(fd);
}

QByteArray ReadWholeFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot read %s: %s", name.constData(), std::strerror(errno));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        // Short reads are fine: a 5000-byte file may arrive as 4096, then 904, then 0 for the end.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read %s: %s", name.constData(), std::strerror(errno));
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

// abort skips the atexit handlers, so the scratch folder and its files stay on disk after a
// finding.
void Fail(const char *format, ...)
{
    std::fputs("lockbox fuzz finding: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

QString CheckedDecode(const QByteArray &bytes)
{
    // U+554A, two bytes B0 A1 in code page 936: decoded after every field to
    // see that no half character of the field is still pending.
    static const QByteArray probe("\xB0\xA1");
    const QString shown = cp936::Decode(bytes);
    // Must directly follow the first decode: a pending lead byte would pair with B0 and change the
    // probe's result.
    if (cp936::Decode(probe) != QString(QChar(0x554A)))
        Fail("decoding %s left state behind for the next text", bytes.toHex(' ').constData());
    if (cp936::Decode(bytes) != shown)
        Fail("decoding %s twice gave two texts", bytes.toHex(' ').constData());
    if (shown.size() > bytes.size())
        Fail("decoding %lld bytes gave %lld UTF-16 units", (long long)bytes.size(),
             (long long)shown.size());
    bool ascii = true;
    // The cast matters where char is signed: B0 would be negative and pass as ASCII. Empty input
    // stays ASCII and must decode to empty text.
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && shown != QString::fromLatin1(bytes))
        Fail("ASCII text %s decoded to something else", bytes.toHex(' ').constData());
    return shown;
}

} // namespace fuzz
