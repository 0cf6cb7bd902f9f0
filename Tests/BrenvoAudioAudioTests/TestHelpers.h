#pragma once
// Small helpers shared by the audio tests.
#include <string>

namespace audiotest {

/// `prefix` followed by `number`, for per-case file names. Built by appending: g++ 12 warns
/// falsely (-Wrestrict) on "literal" + std::string.
inline std::string numberedName(const char* prefix, long long number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

}  // namespace audiotest
