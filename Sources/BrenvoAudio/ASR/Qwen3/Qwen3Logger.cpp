/*
 * Passes each message, with its level and the logger's own category, to unified logging through
 * one shared helper, which first asks whether that level is enabled and silently drops the message
 * when it is not.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"

#include "Platform/Log/UnifiedLog.h"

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

}  // namespace brenvo
