#pragma once
// A vocabulary document that is not valid JSON or does not have the vocabulary's shape. The
// description names the field: "Custom vocabulary JSON: terms[2] has no \"text\"".
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class VocabularyDecodingError : public platform::LocalizedError {
public:
    explicit VocabularyDecodingError(const std::string& fault) : LocalizedError("Custom vocabulary JSON: " + fault) {}
};

}  // namespace brenvo
