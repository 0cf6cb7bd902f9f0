#pragma once
// The voice-activity detector: the Silero model in its unified form with a 256 ms window
// (4096 samples at 16 kHz, preceded by 64 samples of context) turns audio into one speech
// probability per chunk. Also streaming detection with speech start/end events and offline
// speech segmentation.
//
//   brenvo::VadManager vad(brenvo::VadConfig::defaultConfig());            // finds or downloads the model
//   std::vector<brenvo::VadResult> r = vad.process(std::filesystem::path("meeting-chunk.wav"));
//   auto stream = vad.makeStreamState();
//   auto step = vad.processStreamingChunk(chunk, stream, brenvo::VadSegmentationConfig::defaultConfig());
//   stream = step.state;                                                    // feed the next chunk with it
//
// Model "silero-vad-unified-256ms-v6.0.0.mlmodelc":
//   input  "audio_input"       float32 [1, 4160]  64 context samples + the 4096 chunk samples
//   input  "hidden_state"      float32 [1, 128]   recurrent hidden state
//   input  "cell_state"        float32 [1, 128]   recurrent cell state
//   output "vad_output"        multi-array        first element: the speech probability
//   output "new_hidden_state"  128 float32        next hidden state
//   output "new_cell_state"    128 float32        next cell state
// Outputs are found by exact name, else by a case-insensitive substring of the feature names.
//
// Thread-safety: operations may be called from any thread; inference is serialised by a mutex
// (the pooled model inputs are reused by every chunk). Stream and model state travel in the
// values the caller passes back, so any number of streams can share one manager.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/VAD/VadConfig.h"
#include "BrenvoAudio/VAD/VadError.h"
#include "BrenvoAudio/VAD/VadResult.h"
#include "BrenvoAudio/VAD/VadSegment.h"
#include "BrenvoAudio/VAD/VadSegmentationConfig.h"
#include "BrenvoAudio/VAD/VadStreamResult.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class VadManager {
public:
    static constexpr int64_t chunkSize = 4096;
    static constexpr int sampleRate = 16000;
    static constexpr int64_t modelInputLength = chunkSize + VadState::contextLength;

    /// Loads the model from getDefaultBaseDirectory() (downloading it when missing). Throws the
    /// model cache's errors unchanged, VadError::modelLoadingFailed when the set lacks the model,
    /// platform::CancellationError when `stop` is requested during the download.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig(),
                        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    /// The same with an explicit base directory (models live in <base>/Models/silero-vad-coreml).
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadProgressHandler& progressHandler = {});
    /// An already loaded model; usable at once.
    VadManager(VadConfig config, platform::ml::Model vadModel);
    /// No model: every chunk fails with VadError::notInitialized.
    struct SkipModelLoading {};
    VadManager(SkipModelLoading, VadConfig config = VadConfig::defaultConfig());

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const { return vadModel_.has_value(); }
    const VadConfig& currentConfig() const { return config_; }

    /// "<Application Support>/BrenvoAudio".
    static std::filesystem::path getDefaultBaseDirectory();

    /// One chunk (cut or padded to 4096 samples by repeating its last sample); no state = zero state.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    VadResult processChunk(std::span<const float> chunk, const VadState& inputState);

    /// One result per 4096 samples, the state carried from chunk to chunk.
    std::vector<VadResult> process(const std::filesystem::path& url);
    std::vector<VadResult> process(const platform::PCMBuffer& buffer);
    std::vector<VadResult> process(std::span<const float> samples);
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);

    // Streaming detection.
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    /// Runs the chunk and advances the stream; on an error the caller's state is unchanged.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds = false,
                                          int timeResolution = 1);

    // Speech segmentation.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config);

    /// The first exact name holding a multi-array, else the first feature whose lower-cased name
    /// contains a lower-cased name (names tried in order); null when none.
    static const platform::ml::MultiArray* featureValue(const platform::ml::DictionaryFeatureProvider& result,
                                                        const std::vector<std::string>& matchingSubstrings);

private:
    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const DownloadProgressHandler& progressHandler, const std::stop_token& stop = {});
    // The model inputs of one call: the pooled arrays and a provider over them, built once and
    // reused by every chunk of the call.
    struct ModelInputs {
        platform::ml::MultiArray audio;
        platform::ml::MultiArray hidden;
        platform::ml::MultiArray cell;
        platform::ml::DictionaryFeatureProvider provider;
        bool audioInPlace = false;  // the provider's audio is a view into the caller's samples
    };
    ModelInputs makeModelInputs();
    /// Runs one chunk (at most 4096 samples; shorter ones are padded with their last sample) and
    /// fills `result`. `inPlaceInput`, when not null, points at the 4160 samples of context and
    /// chunk already laid out in the caller's memory, which the model then reads without a copy.
    /// Takes inferenceMutex_ around the model.
    void runChunk(std::span<const float> chunk, const VadState& state, const float* inPlaceInput, ModelInputs& inputs,
                  VadResult& result);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::optional<platform::ml::Model> vadModel_;
    std::mutex inferenceMutex_;
};

}  // namespace brenvo
