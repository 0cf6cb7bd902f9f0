#pragma once
// Text to CTC token ids, with the subword tokenizer that ships in the CTC model's folder
// ("tokenizer.json" and "tokenizer_config.json").
//
//   auto tokenizer = brenvo::CtcTokenizer::load(brenvo::CtcModels::defaultCacheDirectory(variant));
//   std::vector<int64_t> ids = tokenizer->encode("Quetzal");   // no special tokens
//
// Thread-safety: immutable once loaded; `encode` may run on several threads at once.
#include "Platform/Core/LocalizedError.h"
#include "Platform/Tokenizers/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

class CtcTokenizer {
public:
    class Error : public platform::LocalizedError {
    public:
        enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        static Error initializationFailed(const std::string& underlyingDescription);
        static Error applicationSupportNotFound();
        Case errorCase() const { return case_; }

    private:
        Error(Case c, const std::string& description) : LocalizedError(description), case_(c) {}
        Case case_;
    };

    /// Throws Error: tokenizerNotFound (no tokenizer.json), missingFile (no tokenizer_config.json),
    /// initializationFailed (a definition the reader does not support or cannot parse).
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    /// From <Application Support>/BrenvoAudio/Models/parakeet-ctc-110m-coreml, whatever the variant.
    static std::shared_ptr<const CtcTokenizer> load();

    std::vector<int64_t> encode(std::string_view text) const;

private:
    explicit CtcTokenizer(platform::tokenizers::Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
    static std::filesystem::path getCtcModelDirectory();
    platform::tokenizers::Tokenizer tokenizer_;
};

}  // namespace brenvo
