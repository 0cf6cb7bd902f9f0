#pragma once
// The PocketTTS engine's fixed values: model dimensions, audio framing, the stopping rule, the
// chunk budget and the key-value cache shape.
//
//   std::vector<float> frame(brenvo::PocketTtsConstants::latentDim);
//   if (eosLogit > brenvo::PocketTtsConstants::eosThreshold) ...
//
// Thread-safety: immutable values.
#include <cstdint>
#include <string>

namespace brenvo {

class PocketTtsConstants {
public:
    PocketTtsConstants() = delete;

    static constexpr int64_t audioSampleRate = 24000;
    /// Samples the codec decoder yields per generated frame (80 ms, 12.5 frames per second).
    static constexpr int64_t samplesPerFrame = 1920;
    static constexpr int64_t latentDim = 32;
    static constexpr int64_t transformerDim = 1024;
    static constexpr int64_t vocabSize = 4001;
    static constexpr int64_t embeddingDim = 1024;
    static constexpr int64_t numLsdSteps = 8;
    static constexpr float temperature = 0.7f;
    /// End of speech is detected when a step's end-of-speech logit is greater than this.
    static constexpr float eosThreshold = -4.0f;
    static constexpr int64_t shortTextPadFrames = 3;
    static constexpr int64_t longTextExtraFrames = 1;
    static constexpr int64_t extraFramesAfterDetection = 2;
    static constexpr int64_t shortTextWordThreshold = 5;
    static constexpr int64_t maxTokensPerChunk = 50;
    static constexpr int64_t kvCacheLayers = 6;
    static constexpr int64_t kvCacheMaxLen = 512;
    static inline const std::string defaultVoice = "alba";
    static constexpr int64_t voicePromptLength = 125;
    static inline const std::string defaultModelsSubdirectory = "Models";
};

}  // namespace brenvo
