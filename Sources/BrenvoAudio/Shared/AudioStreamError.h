#pragma once
// Invalid AudioStream parameters. The cases carry no text of their own; `what()` is the generic
// description "The operation couldn’t be completed. (BrenvoAudio.AudioStreamError error N.)".
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class AudioStreamError : public platform::LocalizedError {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Case c)
        : LocalizedError("The operation couldn’t be completed. (BrenvoAudio.AudioStreamError error " +
                         std::to_string(static_cast<int>(c)) + ".)"),
          case_(c) {}

    Case errorCase() const { return case_; }
    bool operator==(const AudioStreamError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

}  // namespace brenvo
