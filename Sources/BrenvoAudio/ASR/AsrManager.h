#pragma once
// The Parakeet TDT batch recogniser. Give it a model bundle, then hand it audio:
//
//   brenvo::AsrManager asr(brenvo::ASRConfig::defaultConfig());
//   asr.initialize(brenvo::AsrModels::load(folder, std::nullopt, brenvo::AsrModelVersion::v2));
//   brenvo::ASRResult r = asr.transcribe(std::filesystem::path("take.wav"), brenvo::AudioSource::system);
//
// Inputs of at least 1 s (16,000 samples at 16 kHz): up to 240,000 samples run as one zero-padded
// 15 s window; longer ones as overlapping 14.88 s windows merged at their seams; files whose
// estimated 16 kHz length exceeds `streamingThreshold` go through a memory-mapped temporary raw
// file. Long inputs (over 240,000 samples) report progress on `transcriptionProgressStream()`.
// One decoder state is kept per AudioSource; every batch call — successful or not — re-primes
// both, so no call carries decoding context into the next. Only `transcribeStreamingChunk`
// continues its source's state, and only when it succeeds.
// Cancellation: pass a std::stop_token; a request raises platform::CancellationError before the
// preprocessor, before the encoder, at every decoded frame and before every window.
// Thread-safety: not safe for concurrent use; call one operation at a time per manager.
#include "BrenvoAudio/ASR/ASRConfig.h"
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/AudioSource.h"
#include "BrenvoAudio/ASR/CustomVocabulary/ContextBiasingConstants.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "BrenvoAudio/ASR/ProgressEmitter.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderState.h"
#include "BrenvoAudio/ASR/TDT/TdtHypothesis.h"
#include "BrenvoAudio/ASR/TDT/TokenAssembly.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/ML/Model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace brenvo {

class AsrManager {
public:
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // --- models and state -------------------------------------------------------------------

    /// Installs the bundle; runs no model and leaves the decoder states as they are.
    void initialize(const AsrModels& models);
    bool isAvailable() const;
    /// The open progress stream; a session is opened first when none is.
    ProgressStream transcriptionProgressStream();

    /// Resets the state and runs the prediction network once on token 0. Throws notInitialized.
    void initializeDecoderState(TdtDecoderState& decoderState);
    /// Primes the microphone state, then the system state.
    void resetDecoderState();
    void resetDecoderState(AudioSource source);
    /// Fresh (zero-filled, unprimed) states; the shared array cache is emptied.
    void resetState();
    /// Releases the four models; fresh states; boosting off; the shared array cache is emptied.
    void cleanup();

    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    void disableVocabularyBoosting();

    // --- transcription ----------------------------------------------------------------------

    ASRResult transcribe(const std::vector<float>& samples, AudioSource source, std::stop_token stop = {});
    /// Converted to 16 kHz mono first (converter errors pass through unchanged).
    ASRResult transcribe(const platform::PCMBuffer& buffer, AudioSource source, std::stop_token stop = {});
    /// The file entry: read whole, or through the memory-mapped path when long.
    ASRResult transcribe(const std::filesystem::path& url, AudioSource source, std::stop_token stop = {});
    /// The memory-mapped long-file path (the source is not used: windows decode with their own state).
    ASRResult transcribeStreaming(const std::filesystem::path& url, AudioSource source, std::stop_token stop = {});
    /// One input with the given state (updated in place); inputs over 240,000 samples use windows.
    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::stop_token stop = {});

    struct StreamingChunkResult {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
    };
    /// One window for the streaming recognisers: continues the source's state on success and leaves
    /// it untouched on failure; tokens repeated from `previousTokens` at the seam are removed.
    StreamingChunkResult transcribeStreamingChunk(const std::vector<float>& samples, AudioSource source,
                                                  const std::vector<int>& previousTokens, bool isLastChunk,
                                                  std::stop_token stop = {});

    // --- one window -------------------------------------------------------------------------

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };
    /// Runs preprocessor, encoder and the greedy decoder over one padded window.
    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& paddedSamples,
                                                  std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::stop_token stop = {});

    /// "audio_signal" float32 [1, N] (from the shared array cache) and "audio_length" int32 [1].
    platform::ml::DictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples,
                                                                     std::optional<int> actualLength);
    /// Every declared encoder input, from the preprocessor's output, else from its input.
    platform::ml::DictionaryFeatureProvider prepareEncoderInput(
        const platform::ml::Model& encoder, const platform::ml::DictionaryFeatureProvider& preprocessorOutput,
        const platform::ml::DictionaryFeatureProvider& originalInput) const;
    /// "targets" [1, 1] = 0, "target_length" [1] = 1, "h_in", "c_in".
    platform::ml::DictionaryFeatureProvider prepareDecoderInput(const platform::ml::MultiArray& hiddenState,
                                                                const platform::ml::MultiArray& cellState) const;
    platform::ml::DictionaryFeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, platform::ml::MultiArray>>& features) const;

    std::pair<std::string, std::vector<TokenTiming>> convertTokensWithExistingTimings(
        const std::vector<int>& tokenIds, const std::vector<TokenTiming>& timings) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                  const std::vector<int>& current,
                                                                  int maxOverlap) const;
    /// Never throws: any problem leaves the result as it was.
    ASRResult applyVocabularyRescoring(const ASRResult& result, const std::vector<float>& audioSamples);

    // --- inspection ---------------------------------------------------------------------------

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    const TdtDecoderState& decoderState(AudioSource source) const {
        return source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
    }

private:
    TdtDecoderState& stateFor(AudioSource source) {
        return source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
    }
    void reprimeBothStates();
    void reprimeBothStatesQuietly() noexcept;
    const platform::ml::PredictionOptions& predictionOptions();

    AppLogger logger_;
    ASRConfig config_;
    AudioConverter audioConverter_;
    std::optional<platform::ml::Model> preprocessorModel_;
    std::optional<platform::ml::Model> encoderModel_;
    std::optional<platform::ml::Model> decoderModel_;
    std::optional<platform::ml::Model> jointModel_;
    std::optional<AsrModels> asrModels_;
    ProgressEmitter progressEmitter_;
    Vocabulary vocabulary_;
    TdtDecoderState microphoneDecoderState_;
    TdtDecoderState systemDecoderState_;
    std::optional<CustomVocabularyContext> customVocabulary_;
    std::shared_ptr<CtcKeywordSpotter> ctcSpotter_;
    std::shared_ptr<VocabularyRescorer> vocabularyRescorer_;
    std::optional<ContextBiasingConstants::VocabSizeConfig> vocabSizeConfig_;
    std::optional<platform::ml::PredictionOptions> predictionOptions_;
};

}  // namespace brenvo
