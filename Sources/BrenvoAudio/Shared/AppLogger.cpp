/*
 * Routes each message to unified logging if its mapped type is enabled and, from warning upwards,
 * also writes a formatted line to standard error. The two outputs are independent, so disabling a
 * unified type does not silence the console. The level methods all funnel into log, which picks
 * the type and then calls logToConsoleSynchronously.
 */
#include "BrenvoAudio/Shared/AppLogger.h"

#include "Platform/Log/UnifiedLog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace brenvo {

std::string AppLogger::defaultSubsystem = "com.brenvoinference";

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // The bounds mirror the Level enumerators, so a new level needs a change here and in the
    // console word table.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

// Copies the default subsystem, so later changes to it do not reach existing loggers.
AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool AppLogger::isEnabled(Level level) {
    // Levels above debug report true without asking unified logging; log still checks their type
    // before emitting.
    return level != Level::debug || platform::UnifiedLog::isEnabled(platform::LogType::debug);
}

void AppLogger::log(Level level, std::string_view message) const {
    using platform::LogType;
    LogType type = LogType::defaultType;
    switch (level) {
        case Level::debug:
            type = LogType::debug;
            break;
        case Level::info:
            type = LogType::info;
            break;
        case Level::notice:
            type = LogType::defaultType;
            break;
        // Both map to one unified type; the console word still tells them apart.
        case Level::warning:
        case Level::error:
            type = LogType::error;
            break;
        case Level::fault:
            type = LogType::fault;
            break;
    }
    if (platform::UnifiedLog::isEnabled(type)) platform::UnifiedLog::emit(subsystem_, category_, type, message);
    // Relies on the enumerators being numbered by severity.
    if (level >= Level::warning) logToConsoleSynchronously(level, category_, message);
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    // Indexed by the level's number, so the order must match the enum.
    static constexpr const char* words[] = {"DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT"};
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the second: 12345 ms gives 345.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // Fills a local struct, whereas localtime shares one static buffer between threads.
    localtime_r(&seconds, &local);
    // The time takes 12 characters plus the terminator.
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));

    std::string line;
    // The fixed text needs at most 40 characters, so 48 avoids regrowth while appending.
    line.reserve(48 + category.size() + message.size());
    line += "[";
    line += time;
    line += "] [";
    line += words[static_cast<int>(level)];
    line += "] [BrenvoAudio.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';

    // One write call, so concurrent lines never interleave.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Reports the reason on standard output; the message itself is not repeated there.
        const std::string fallback = std::string("Failed to write to stderr: ") + std::strerror(errno) + "\n";
        std::fwrite(fallback.data(), 1, fallback.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace brenvo
