#pragma once
// A streaming face for the batch Qwen3 recogniser: audio is appended as it arrives and, whenever
// enough new audio has gathered, the whole buffered recording (at most `maxAudioSeconds`) is
// transcribed again from the start, giving a growing, revised transcript.
//
//   Qwen3StreamingManager stream(asr, {});            // asr: a loaded shared Qwen3AsrManager
//   if (auto update = stream.addAudio(samples)) show(update->transcript);
//   Qwen3StreamingResult last = stream.finish();      // final pass when needed; the stream is emptied
//
// Thread-safety: operations are serialised on the wrapper's state, but a pass does not hold it
// while the recogniser works: calls arriving meanwhile run in between, each pass transcribes the
// buffer as it was when it began, and the pass that completes last sets the transcript.
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class Qwen3AsrManager;

struct Qwen3StreamingConfig {
    double minAudioSeconds = 1.0;   // buffered audio needed before any pass
    double chunkSeconds = 2.0;      // new audio needed since the last pass
    double maxAudioSeconds = 30.0;  // longest audio kept; older samples are dropped
    std::optional<Qwen3AsrConfig::Language> language;

    bool operator==(const Qwen3StreamingConfig&) const = default;
};

struct Qwen3StreamingResult {
    std::string transcript;
    double audioDuration = 0;  // buffered samples / 16000
    bool isFinal = false;

    bool operator==(const Qwen3StreamingResult&) const = default;
};

class Qwen3StreamingManager {
public:
    Qwen3StreamingManager(std::shared_ptr<Qwen3AsrManager> asrManager, Qwen3StreamingConfig config);

    /// Replaces the configuration; buffered audio and transcript stay.
    void configure(const Qwen3StreamingConfig& config);
    /// Empties the buffer and the transcript.
    void reset();
    /// Appends 16 kHz mono samples; returns a result when a pass ran. Recogniser errors propagate
    /// and keep the samples and the count of new samples, so the next call tries again.
    std::optional<Qwen3StreamingResult> addAudio(const std::vector<float>& samples);
    /// A last pass when new audio is waiting, then the final result; the wrapper is emptied.
    Qwen3StreamingResult finish();

    std::string currentTranscript() const;
    double currentAudioDuration() const;

private:
    std::string transcribeBuffer(const std::vector<float>& buffer, const Qwen3StreamingConfig& config) const;

    std::shared_ptr<Qwen3AsrManager> asrManager_;
    Qwen3StreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::string lastTranscript_;
    long long samplesSinceLastTranscribe_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace brenvo
