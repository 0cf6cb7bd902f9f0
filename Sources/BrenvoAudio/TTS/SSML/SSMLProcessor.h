#pragma once
// The three SSML elements the synthesiser understands inside plain text: phoneme, sub and say-as.
//
//   auto r = brenvo::SSMLProcessor::process("I say <phoneme ph=\"təˈmeɪtoʊ\">tomato</phoneme>.");
//   // r.text == "I say tomato.", r.phoneticOverrides[0].wordIndex == 2
//
// Each recognised element is replaced by its spoken text; a phoneme element also yields a
// TtsPhoneticOverride for its content. Other markup, elements without their required attribute
// and nested elements stay as written. Never fails.
// Thread-safety: pure; the element patterns are compiled once.
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenvo {

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending wordIndex
};

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
    };
    struct Sub {
        std::string alias;
        std::string content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    std::size_t start = 0;  // byte range of the element, from "<" to the end of its closing tag
    std::size_t end = 0;
};

class SSMLTagParser {
public:
    SSMLTagParser() = delete;
    /// Recognised elements, the one that starts last first.
    static std::vector<SSMLParsedTag> parse(std::string_view text);
};

class SSMLProcessor {
public:
    SSMLProcessor() = delete;

    static SSMLProcessingResult process(std::string_view text);

    /// As `process`, with each override's byte position (where its content begins in the returned
    /// text) alongside, in the same order; the normaliser carries these through its later steps.
    struct AnchoredResult {
        SSMLProcessingResult result;
        std::vector<std::size_t> contentOffsets;
    };
    static AnchoredResult processAnchored(std::string_view text);
};

}  // namespace brenvo
