#pragma once
// The verdict of AudioValidation::validateAudio: valid exactly when no issue was found.
// Thread-safety: immutable value.
#include <string>
#include <vector>

namespace brenvo {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;  // one readable line per problem
    bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace brenvo
