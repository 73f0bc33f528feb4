#include "Memory.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace mem
{
namespace
{
constexpr std::size_t LargePage = std::size_t(2) << 20;
// Below this, small pages cost little and the heap wastes nothing.
constexpr std::size_t Worthwhile = std::size_t(1) << 20;

std::size_t wholeLargePages(std::size_t bytes)
{
    return (bytes + LargePage - 1) & ~(LargePage - 1);
}
} // namespace

void Wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void Wipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void *AllocateRecords(std::size_t bytes)
{
    if (bytes < Worthwhile)
        return ::operator new(bytes);
    const std::size_t length = wholeLargePages(bytes);
    // One large page more than needed, so that a boundary falls inside; the
    // rest is given back.
    void *mapped = ::mmap(nullptr, length + LargePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (at + LargePage - 1) & ~std::uintptr_t(LargePage - 1);
    if (aligned > at)
        ::munmap(mapped, aligned - at);
    if (const std::size_t after = at + LargePage - aligned)
        ::munmap(reinterpret_cast<void *>(aligned + length), after);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void *>(aligned);
}

void FreeRecords(void *data, std::size_t bytes) noexcept
{
    // Records may be a sealed notebook's entries: heap memory handed back
    // keeps its bytes for the next allocation, so they are zeroed first.
    // Mapped pages go back to the system, which clears them.
    if (bytes < Worthwhile) {
        ::explicit_bzero(data, bytes);
        ::operator delete(data);
    } else
        ::munmap(data, wholeLargePages(bytes));
}

qint64 LargePageCapacity(qint64 count, qint64 itemSize)
{
    const auto bytes = std::size_t(count * itemSize);
    if (bytes < Worthwhile)
        return count;
    return qint64(wholeLargePages(bytes)) / itemSize;
}

} // namespace mem
