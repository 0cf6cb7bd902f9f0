#pragma once
// Internal: the stages a tokenizer definition is built from. Each parser throws TokenizerError
// naming the unsupported kind or the malformed field.
// Thread-safety: stages are immutable once built and may run concurrently.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::tokenizers::detail {

/// Text to text (null JSON -> identity).
using Normalizer = std::function<std::string(const std::string&)>;
Normalizer parseNormalizer(const nlohmann::json& definition);

/// Pieces to pieces; `firstSection` is true for the text before any added token.
using PreTokenizer = std::function<std::vector<std::string>(std::vector<std::string>, bool firstSection)>;
PreTokenizer parsePreTokenizer(const nlohmann::json& definition);

/// One pre-tokenized piece to ids.
class SubwordModel {
public:
    virtual ~SubwordModel() = default;
    virtual void encode(const std::string& piece, std::vector<int64_t>& ids) const = 0;
    virtual std::size_t vocabularySize() const = 0;
};
std::unique_ptr<SubwordModel> parseModel(const nlohmann::json& definition);

[[noreturn]] void fail(const std::string& fault);

}  // namespace platform::tokenizers::detail
