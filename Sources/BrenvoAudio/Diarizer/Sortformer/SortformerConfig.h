#pragma once
// Streaming parameters of the Sortformer diarizer, with its three presets. Header-only because the
// model catalogue of the foundation library picks a compiled bundle by these values.
//
//   brenvo::SortformerConfig config = brenvo::SortformerConfig::nvidiaLowLatency();
//   config.chunkMelFrames();        // 112: mel frames in one full chunk
//   config.isCompatible(other);     // same model input shapes, so one compiled model fits both
//
// The fields that are constants of the model (speaker count, widths, rates) are static members;
// the others are settable. The clamping constructor corrects three fields; the presets and the
// default constructor (equal to the default preset) are stored as listed.
// Thread-safety: a value.
#include <algorithm>
#include <cstdint>

namespace brenvo {

struct SortformerConfig {
    static constexpr int64_t numSpeakers = 4;
    static constexpr int64_t preEncoderDims = 512;
    static constexpr int64_t subsamplingFactor = 8;

    int64_t chunkLen = 6;
    int64_t chunkLeftContext = 1;
    int64_t chunkRightContext = 7;
    int64_t fifoLen = 40;
    int64_t spkcacheLen = 188;
    int64_t spkcacheUpdatePeriod = 31;
    int64_t spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;

    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t melWindow = 400;
    static constexpr int64_t melStride = 160;
    static constexpr int64_t melFeatures = 128;

    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    static constexpr int64_t maxIndex = 99999;

    /// The default preset.
    constexpr SortformerConfig() = default;

    /// Every settable field. `chunkLen` becomes at least 1; `spkcacheLen` at least
    /// (spkcacheSilFramesPerSpk + 1) × 4; `spkcacheUpdatePeriod` at most fifoLen + chunkLen and at
    /// least chunkLen (with the corrected chunkLen).
    constexpr SortformerConfig(int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                               int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, float silenceThreshold,
                               int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                               float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode)
        : chunkLen(std::max<int64_t>(1, chunkLen)),
          chunkLeftContext(chunkLeftContext),
          chunkRightContext(chunkRightContext),
          fifoLen(fifoLen),
          spkcacheLen(std::max<int64_t>(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
          spkcacheUpdatePeriod(
              std::max<int64_t>(std::min<int64_t>(fifoLen + std::max<int64_t>(1, chunkLen), spkcacheUpdatePeriod),
                                std::max<int64_t>(1, chunkLen))),
          spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
          debugMode(debugMode),
          silenceThreshold(silenceThreshold),
          predScoreThreshold(predScoreThreshold),
          scoresBoostLatest(scoresBoostLatest),
          strongBoostRate(strongBoostRate),
          weakBoostRate(weakBoostRate),
          minPosScoresRate(minPosScoresRate) {}

    /// chunk 6, left 1, right 7, FIFO 40, cache 188, update period 31.
    static constexpr SortformerConfig defaultConfig() { return SortformerConfig(); }

    /// chunk 6, left 1, right 7, FIFO 188, cache 188, update period 144.
    static constexpr SortformerConfig nvidiaLowLatency() {
        SortformerConfig config;
        config.fifoLen = 188;
        config.spkcacheUpdatePeriod = 144;
        return config;
    }

    /// chunk 340, left 1, right 40, FIFO 40, cache 188, update period 340.
    static constexpr SortformerConfig nvidiaHighLatency() {
        SortformerConfig config;
        config.chunkLen = 340;
        config.chunkRightContext = 40;
        config.spkcacheUpdatePeriod = 340;
        return config;
    }

    /// Mel frames in a full chunk: (chunk + left + right) × subsampling factor.
    constexpr int64_t chunkMelFrames() const {
        return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
    }
    /// Mel frames in a chunk's core.
    constexpr int64_t coreFrames() const { return subsamplingFactor * chunkLen; }
    /// Seconds per model output frame (0.08), computed in 32-bit floats.
    constexpr float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    /// Equal chunk length in mel frames, FIFO length and cache length: the model input shapes agree.
    constexpr bool isCompatible(const SortformerConfig& other) const {
        return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
               spkcacheLen == other.spkcacheLen;
    }

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace brenvo
