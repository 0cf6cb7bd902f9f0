#include "TestSupport/AddressSpaceLimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace testsupport {

void limitAddressSpaceGrowth(std::uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)bytes;
#else
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::uint64_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
}

}  // namespace testsupport
