// Built in place of WhisperCpuCode.cpp when the program is configured without whisper.cpp.
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"

#include <stdexcept>

namespace kavel::app {

const WhisperCpuCode& WhisperCpuCode::load(const std::string&) {
    throw std::runtime_error("whisper.cpp support is not built (configure with -DKAVEL_WITH_WHISPER=ON)");
}

std::vector<std::string> WhisperCpuCode::kinds() {
    return {};
}

std::filesystem::path WhisperCpuCode::folder() {
    return {};
}

}  // namespace kavel::app
