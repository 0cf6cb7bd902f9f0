#pragma once
// Byte counts for people in the memory style: 1024-based units written "KB", "MB", "GB"…, with
// as many fraction digits as the unit warrants (none below MB, one for MB, two above) and
// trailing zeros dropped: 17179869184 gives "16 GB", 1536 gives "2 KB".
// Thread-safety: pure function.
#include <cstdint>
#include <string>

namespace platform {

std::string formatMemoryByteCount(uint64_t bytes);

}  // namespace platform
