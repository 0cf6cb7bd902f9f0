#pragma once
// Caps how much more address space the process may take, so that a regression that allocates
// gigabytes fails one allocation (std::bad_alloc) instead of exhausting the machine. Meant for a
// child process of a death test: the cap cannot be raised again. Under AddressSpaceSanitizer or
// ThreadSanitizer (which reserve vast shadow mappings) it does nothing.
// Usage: testsupport::limitAddressSpaceGrowth(2ull << 30);
// Thread-safety: process-wide; call before the code under test starts.
#include <cstdint>

namespace testsupport {

/// Sets RLIMIT_AS to the current address-space size plus `bytes`.
void limitAddressSpaceGrowth(std::uint64_t bytes);

}  // namespace testsupport
