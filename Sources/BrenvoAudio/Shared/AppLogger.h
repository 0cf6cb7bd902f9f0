#pragma once
// The speech engine's logging facade. Every component keeps one logger named by a category.
// Each message goes to unified logging under (subsystem, category); warnings, errors and faults
// are also written at once to standard error as one line:
//   [HH:mm:ss.SSS] [WARN] [BrenvoAudio.<category>] <message>\n
// Usage: static const brenvo::AppLogger logger("ASR"); logger.warning("…");
// Thread-safety: loggers are immutable and usable from any thread. `defaultSubsystem` is
// unsynchronised process state: set it before any engine component is first used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };
    static std::optional<Level> levelFromRawValue(int rawValue);
    static int rawValue(Level level) { return static_cast<int>(level); }

    /// Initially "com.brenvoinference"; read when a logger is created with a category only.
    static std::string defaultSubsystem;

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    /// Whether a message at this level goes anywhere: lets a hot path skip building one.
    static bool isEnabled(Level level);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

private:
    void log(Level level, std::string_view message) const;
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

    std::string subsystem_;
    std::string category_;
};

}  // namespace brenvo
