/*
 * Logs a begin line when an interval is constructed and an end line with the same id when it is
 * destroyed, so overlapping intervals of one name can be told apart.
 */
#include "Platform/Log/Signposter.h"

#include <atomic>

#include "Platform/Log/UnifiedLog.h"

namespace platform {

namespace {
std::atomic<std::uint64_t> nextIntervalId{1};
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Signposter::emit(const std::string& text) const {
    if (UnifiedLog::isEnabled(LogType::debug)) UnifiedLog::emit(subsystem_, category_, LogType::debug, text);
}

// Holds the owner by reference: the signposter must outlive the interval, whose destructor emits
// through it.
Signposter::Interval::Interval(const Signposter& owner, std::string name)
    : owner_(owner), name_(std::move(name)), id_(nextIntervalId.fetch_add(1)) {
    owner_.emit("begin " + name_ + " id=" + std::to_string(id_));
}

Signposter::Interval::~Interval() {
    owner_.emit("end " + name_ + " id=" + std::to_string(id_));
}

}  // namespace platform
