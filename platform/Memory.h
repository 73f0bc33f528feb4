#pragma once
#include <QtGlobal>

class QByteArray;
class QString;

#include <cstddef>

// Storage for many records, filled once: a large vault loaded at start-up.
// Every 4 KiB page of fresh memory costs a page fault when first written, and
// on a virtual machine those faults were most of the cost of loading a large
// vault; large pages (2 MiB) need 512 times fewer. The system gives large
// pages only to whole 2 MiB stretches of a mapping asked for them before its
// first write, which the heap cannot promise, so such storage is mapped here.
namespace mem
{

// Zeroes a secret this program holds the only copy of (a typed password,
// its code page 936 bytes), then empties it. A copy shared with another
// owner (a field still showing it) is that owner's to wipe, and is only let
// go of here.
void Wipe(QByteArray &bytes);
void Wipe(QString &text);

// Fresh storage for `bytes`. From 1 MiB on: whole large pages on a large-page
// boundary, asked to be backed by large pages; below, the heap's. Throws
// std::bad_alloc.
void *AllocateRecords(std::size_t bytes);
// Gives back what AllocateRecords(bytes) returned.
void FreeRecords(void *data, std::size_t bytes) noexcept;

// A capacity of at least `count` items of `itemSize` bytes that uses all of
// the large pages their storage takes anyway.
qint64 LargePageCapacity(qint64 count, qint64 itemSize);

// For containers of records: std::vector<T, LargePageAllocator<T>>.
template <typename T> struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U> LargePageAllocator(const LargePageAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateRecords(n * sizeof(T))); }
    void deallocate(T *data, std::size_t n) noexcept { FreeRecords(data, n * sizeof(T)); }
    friend bool operator==(const LargePageAllocator &, const LargePageAllocator &) { return true; }
};

} // namespace mem
