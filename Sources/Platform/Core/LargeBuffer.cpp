#include "Platform/Core/LargeBuffer.h"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

void adviseLargeBuffer(void* data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data == nullptr || last <= first) return;  // no whole huge page inside
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace platform
