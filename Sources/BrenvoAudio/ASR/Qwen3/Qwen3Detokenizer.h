#pragma once
// Turns generated Qwen3 token ids back into text: drops everything up to the model's
// transcript marker, maps ids to their byte-level BPE pieces and those back to UTF-8 bytes.
// Usage: std::string text = Qwen3Detokenizer::decodeTokens(ids, vocabulary);
// Thread-safety: pure functions over a table built once, safely, on first use.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo {

struct Qwen3Detokenizer {
    Qwen3Detokenizer() = delete;

    /// The byte that a byte-level BPE character (a Unicode scalar) stands for; none for other scalars.
    static std::optional<std::uint8_t> byteForScalar(char32_t scalar);

    /// Ids after the first transcript marker (all ids when there is none), unknown ids skipped,
    /// decoded as UTF-8 and trimmed of white space and newlines.
    static std::string decodeTokens(const std::vector<std::int32_t>& tokens,
                                    const std::unordered_map<std::int64_t, std::string>& vocabulary);
};

}  // namespace brenvo
