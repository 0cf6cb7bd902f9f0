#pragma once
// A subword tokenizer built, in strict mode, from a tokenizer folder in the model hub's layout:
// "tokenizer.json" (the definition) and "tokenizer_config.json" (must be a JSON object).
//
//   auto tokenizer = platform::tokenizers::Tokenizer::fromFolder(modelFolder);
//   std::vector<int64_t> ids = tokenizer.encode("hello world");   // no special tokens
//
// Supported kinds (anything else is a TokenizerError, never a silent fallback):
//   model          Unigram (vocab of [piece, score], unk_id, byte_fallback) and
//                  BPE (vocab, merges as "a b" or ["a", "b"], unk_token, continuing_subword_prefix,
//                  end_of_word_suffix, fuse_unk, byte_fallback; dropout must be null)
//   normalizer     NFC, NFD, NFKC, NFKD, Lowercase, Replace (String or Regex pattern), Prepend,
//                  Strip, Sequence, or null
//   pre_tokenizer  Metaspace (replacement, prepend_scheme or add_prefix_space, split),
//                  WhitespaceSplit, Sequence, or null
// "added_tokens" are matched in the raw text first and map straight to their ids. The post-processor
// and decoder only add special tokens or turn ids back into text, which encoding without special
// tokens never does, so they are not read.
// Thread-safety: immutable after construction; `encode` may run on several threads at once.
#include "Platform/Tokenizers/TokenizerError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tokenizers {

class Tokenizer {
public:
    /// Reads folder/tokenizer.json and folder/tokenizer_config.json. Throws TokenizerError.
    static Tokenizer fromFolder(const std::filesystem::path& folder);
    /// Builds from the two documents' texts. Throws TokenizerError.
    static Tokenizer fromJSON(std::string_view tokenizerJSON, std::string_view configJSON = "{}");

    /// Token ids of `text`, without special tokens. The empty text gives no ids.
    std::vector<int64_t> encode(std::string_view text) const;

    /// Number of entries of the model's vocabulary.
    std::size_t vocabularySize() const;

    ~Tokenizer();
    Tokenizer(const Tokenizer&);
    Tokenizer& operator=(const Tokenizer&);
    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;

private:
    struct Impl;
    explicit Tokenizer(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::tokenizers
