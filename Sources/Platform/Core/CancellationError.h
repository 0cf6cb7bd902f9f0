#pragma once
// The error a long operation throws when its caller asked it to stop (std::stop_token), at the
// points where it checks.
//   platform::throwIfCancelled(stop);
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <stop_token>

namespace platform {

class CancellationError : public LocalizedError {
public:
    CancellationError() : LocalizedError("The operation was cancelled.") {}
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace platform
