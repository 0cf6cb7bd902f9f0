#include "Platform/Core/LargeBuffer.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace platform {

namespace {
constexpr std::uintptr_t hugePageBytes = std::uintptr_t{2} << 20;
}

void adviseLargeBuffer(void* data, std::size_t bytes) {
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePageBytes - 1);
    if (data == nullptr || last <= first) return;  // no whole huge page inside
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

HugePageBuffer::HugePageBuffer(std::size_t bytes) : bytes_(bytes) {
    if (bytes == 0) return;
    // Below a huge page, a first write would still clear a whole one: plain pages then.
    const bool huge = bytes >= hugePageBytes;
    // Rounded up to whole huge pages, with one more to align the start.
    const std::size_t rounded = (bytes + hugePageBytes - 1) & ~(hugePageBytes - 1);
    if (rounded < bytes || rounded + hugePageBytes < rounded) throw std::bad_alloc();
    mappedBytes_ = huge ? rounded + hugePageBytes : bytes;
    void* mapping = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = mapping;
    if (!huge) {
        data_ = mapping;
        return;
    }
    const auto first = (reinterpret_cast<std::uintptr_t>(mapping) + hugePageBytes - 1) & ~(hugePageBytes - 1);
    data_ = reinterpret_cast<void*>(first);
    ::madvise(data_, rounded, MADV_HUGEPAGE);  // advice only: ordinary pages where refused
    // Faulted in here in one call: one fault per huge page, taken by threads side by side, cost
    // several times as much. Kernels before 5.14 refuse the request; the first writes fault then.
#ifdef MADV_POPULATE_WRITE
    ::madvise(data_, rounded, MADV_POPULATE_WRITE);
#endif
}

HugePageBuffer::~HugePageBuffer() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

}  // namespace platform
