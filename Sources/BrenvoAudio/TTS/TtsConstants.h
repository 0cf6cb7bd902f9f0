#pragma once
// The Kokoro engine's fixed values, and which synthesis engine a caller means.
//
//   for (const std::string& voice : brenvo::TtsConstants::availableVoices()) ...   // 54 ids, fixed order
//   brenvo::TtsConstants::whitespacePattern().replaceAll(text, " ");
//
// The order of `availableVoices` is part of the interface: a numeric speaker id picks the entry at
// its position modulo 54.
// Thread-safety: immutable values, built once on first use.
#include "Platform/Text/Regex.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace brenvo {

class TtsConstants {
public:
    TtsConstants() = delete;

    static inline const std::string recommendedVoice = "af_heart";
    static const std::vector<std::string>& availableVoices();
    static constexpr int64_t audioSampleRate = 24000;
    static constexpr int64_t kokoroFrameSamples = 600;
    static constexpr double shortVariantGuardThresholdSeconds = 4.5;
    static constexpr int64_t shortVariantGuardFrameCount = 4;
    static constexpr int64_t shortSentenceMergeTokenThreshold = 242;
    /// The six bracket characters "(", ")", "[", "]", "{", "}".
    static const std::unordered_set<char32_t>& delimiterCharacters();
    /// "\s+": runs of white space.
    static const platform::text::Regex& whitespacePattern();
    static inline const std::string defaultRepository = "BrenvoInference/kokoro-82m-coreml";
    static inline const std::string defaultModelsSubdirectory = "Models";
};

/// The two synthesis engines.
enum class TtsBackend { kokoro, pocketTts };

}  // namespace brenvo
