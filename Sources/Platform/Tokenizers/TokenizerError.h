#pragma once
// Why a tokenizer definition could not be read or built. `what()` names the file and the fault
// ("tokenizer.json: unsupported normalizer type 'Precompiled'").
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace platform::tokenizers {

class TokenizerError : public platform::LocalizedError {
public:
    explicit TokenizerError(const std::string& description) : LocalizedError(description) {}
};

}  // namespace platform::tokenizers
