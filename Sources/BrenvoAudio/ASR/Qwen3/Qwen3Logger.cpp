#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"

#include "Platform/Log/UnifiedLog.h"

#include <locale.h>
#include <clocale>
#include <cstdio>
#include <vector>

namespace brenvo {
namespace {

void emit(const std::string& category, platform::LogType type, std::string_view message) {
    if (platform::UnifiedLog::isEnabled(type)) {
        platform::UnifiedLog::emit(Qwen3Logger::subsystem, category, type, message);
    }
}

}  // namespace

void Qwen3Logger::debug(std::string_view message) const {
    emit(category_, platform::LogType::debug, message);
}
void Qwen3Logger::info(std::string_view message) const {
    emit(category_, platform::LogType::info, message);
}
void Qwen3Logger::error(std::string_view message) const {
    emit(category_, platform::LogType::error, message);
}

std::string Qwen3Logger::format(const char* pattern, ...) {
    // A desktop toolkit may set the user's locale; the log lines keep the C locale's numbers.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
        out.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(args);
    if (cLocale) uselocale(previous);
    return out;
}

}  // namespace brenvo
