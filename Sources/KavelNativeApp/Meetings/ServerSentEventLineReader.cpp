/*
 * Bytes collect in one pending line until a break hands it to the callback, whose false return
 * sets a lasting stop that later calls report.
 */
#include "KavelNativeApp/Meetings/ServerSentEventLineReader.h"

namespace kavel::app {

ServerSentEventLineReader::ServerSentEventLineReader(LineCallback onLine) : onLine_(std::move(onLine)) {}

bool ServerSentEventLineReader::emit() {
    const std::string line = std::move(pending_);
    pending_.clear();
    if (onLine_ && !onLine_(line)) stopped_ = true;
    return !stopped_;
}

bool ServerSentEventLineReader::feed(std::string_view piece) {
    for (const char c : piece) {
        if (stopped_) return false;
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (c == '\n') continue;  // the second half of "\r\n"
        }
        if (c == '\r' || c == '\n') {
            // The flag outlives the call, so "a\r" followed by "\nb" in the next piece yields "a"
            // without an empty line after it.
            afterCarriageReturn_ = c == '\r';
            if (!emit()) return false;
            continue;
        }
        pending_.push_back(c);
    }
    return !stopped_;
}

bool ServerSentEventLineReader::finish() {
    if (stopped_) return false;
    if (!pending_.empty()) return emit();
    return true;
}

}  // namespace kavel::app
