#pragma once
// Stand-in for the platform's unified logging: entries of (subsystem, category, type, message).
// On Linux nothing is written to standard error from here; a process may install one sink that
// receives every enabled entry (tests do, to observe entries). With no sink, entries are dropped.
// Thread-safety: `emit` and `isEnabled` may be called from any thread; install the sink early.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogType { debug, info, defaultType, error, fault };

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogType type;
    std::string message;
};

class UnifiedLog {
public:
    using Sink = std::function<void(const LogEntry&)>;

    /// Installs (or, with an empty function, removes) the process-wide sink.
    static void setSink(Sink sink);
    /// Debug entries are enabled only when KAVEL_LOG_DEBUG is set or a sink is installed.
    static bool isEnabled(LogType type);
    static void emit(std::string_view subsystem, std::string_view category, LogType type, std::string_view message);
};

}  // namespace platform
