/*
 * Sends text to a C stream and latches the first failure, a short write included.
 */
#include "KavelCLI/CommandIO.h"

namespace kavel::cli {

bool TextOutput::write(std::string_view text) {
    if (good_ && !text.empty()) good_ = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    return good_;
}

bool TextOutput::flush() {
    if (good_) good_ = std::fflush(file_) == 0;
    return good_;
}

}  // namespace kavel::cli
