/*
 * Sends runtime messages to unified logging, with one of the two paths also copying them to
 * standard error, and cuts UTF-8 text to a number of code points.
 */
#include "KavelNativeApp/Runtime/RuntimeLog.h"

#include "Platform/Log/UnifiedLog.h"

#include "Platform/Core/StandardError.h"

namespace kavel::app::runtimeLog {

void line(std::string_view message) {
    platform::UnifiedLog::emit(subsystem, category, platform::LogType::defaultType, message);
    std::string text(message);
    text += '\n';
    platform::writeStandardError(text);
}

void speech(std::string_view message) {
    platform::UnifiedLog::emit(subsystem, category, platform::LogType::info, message);
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t index = 0;
    // With "héllo" and a count of 2, the first round takes h and the second both bytes of é, so
    // three bytes are kept.
    for (std::size_t seen = 0; index < text.size() && seen < count; ++seen) {
        ++index;
        // Continuation bytes belong to the code point that started before them.
        while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
    }
    return std::string(text.substr(0, index));
}

}  // namespace kavel::app::runtimeLog
