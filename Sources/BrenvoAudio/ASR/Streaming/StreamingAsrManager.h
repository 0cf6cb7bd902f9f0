#pragma once
// Live recognition of one audio stream with the batch Parakeet TDT recogniser, in overlapping
// windows: each window is a centre chunk C with up to L samples of left context and R of right
// context, decoded through the recogniser's streaming-chunk entry, which carries the decoder
// state of the stream's AudioSource from window to window.
//
//   brenvo::StreamingAsrManager stream(brenvo::StreamingAsrConfig::streaming());
//   stream.start(models, brenvo::AudioSource::microphone);     // or start(source): download + load v3
//   auto updates = stream.transcriptionUpdates();              // one update per decoded window
//   stream.streamAudio(buffer);                                // any PCM format, any thread, never blocks
//   while (auto update = updates->next()) show(update->text, update->isConfirmed);   // another thread
//   std::string text = stream.finish();                        // decodes what is left
//
// Window k ≥ 2 covers [C·(k−1) − L, C·k + R) and is decoded once that much audio has arrived; the
// first starts at sample 0. When the input ends, the rest is decoded in windows of at most C
// without right context. A window is confirmed when its confidence reaches the threshold and at
// least minContextForConfirmation seconds have arrived; a confirmed window promotes the text
// held in volatileTranscript() to confirmedTranscript() and leaves its own text volatile.
// Token times are seconds of the stream (from its start or the last reset).
// A window the recogniser fails on is skipped: its decoder state is reset (or, if that fails, the
// recogniser is rebuilt on freshly loaded v3 models) and the stream goes on.
//
// Thread-safety: audio is queued without limit and decoded on the manager's own recognition thread,
// one window at a time. Every operation may be called from any thread; reset() waits for the
// window being decoded, so it never overlaps one. The updates stream serves one reader at a
// time: each read of transcriptionUpdates() replaces the stream that receives updates.
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/AudioSource.h"
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "BrenvoAudio/ASR/Streaming/StreamingAsrConfig.h"
#include "BrenvoAudio/ASR/Streaming/StreamingAsrError.h"
#include "BrenvoAudio/ASR/Streaming/StreamingTranscriptionUpdate.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Core/Channel.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvo {

using StreamingUpdateStream = std::shared_ptr<platform::Channel<StreamingTranscriptionUpdate>>;

class StreamingAsrManager {
public:
    /// Throws StreamingAsrError::invalidConfiguration for a configuration outside its limits.
    explicit StreamingAsrManager(StreamingAsrConfig config = StreamingAsrConfig::defaultConfig());
    /// Ends the input (queued audio is dropped), waits for the recognition thread and ends the
    /// updates stream.
    ~StreamingAsrManager();
    StreamingAsrManager(const StreamingAsrManager&) = delete;
    StreamingAsrManager& operator=(const StreamingAsrManager&) = delete;

    /// Downloads (when missing) and loads the v3 models, then starts as start(models, source).
    void start(AudioSource source = AudioSource::microphone);
    /// Creates and primes a recogniser on the models and starts the recognition thread. Errors of
    /// initialisation or the decoder reset pass through and start nothing. Starting twice throws
    /// StreamingAsrError::streamAlreadyExists: the input queue has one consumer.
    void start(const AsrModels& models, AudioSource source);
    /// Queues one buffer (copied) and returns at once; buffers given before start wait.
    void streamAudio(const platform::PCMBuffer& buffer);
    /// A new updates stream, which from now on receives the updates (the previous one gets no
    /// more and is not ended). Finishing it from the consumer's side detaches it.
    StreamingUpdateStream transcriptionUpdates();
    /// Ends the input, waits until everything queued is decoded and the rest flushed, and returns
    /// the final text. Rethrows an error that ended the recognition thread.
    std::string finish();
    /// Starts a new transcript on the same stream: transcripts, buffer, schedule and token history
    /// are emptied and the decoder state re-primed (its failure is thrown, after the rest was cleared).
    void reset();
    /// Ends the input and the updates stream without waiting; queued audio is still decoded,
    /// publishing nothing.
    void cancel();

    /// Rescores every confirmed window from now on towards `vocabulary`, with a keyword spotter on
    /// `ctcModels` and the CTC tokenizer of the models' default cache folder. May be called before
    /// or after start. A failure (the tokenizer cannot be loaded) is thrown and leaves the earlier
    /// configuration, or none, fully in place.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);

    std::string confirmedTranscript() const;
    std::string volatileTranscript() const;
    AudioSource source() const;
    const StreamingAsrConfig& config() const { return config_; }

private:
    struct UpdateSlot {
        std::mutex mutex;
        StreamingUpdateStream continuation;
    };

    // --- recognition thread (all under workMutex_) -------------------------------------------
    void recognitionLoop();
    void appendSamplesAndProcess(const std::vector<float>& samples);
    void flushRemaining();
    bool decodeBufferRange(std::int64_t windowStart, std::int64_t windowEnd, bool isLastChunk);
    void processWindow(const std::vector<float>& windowSamples, std::int64_t windowStartSample, bool isLastChunk);
    void trimBuffer();
    void updateTranscriptionState(const ASRResult& result, bool shouldConfirm);
    void publish(StreamingTranscriptionUpdate update);
    void attemptErrorRecovery(const std::exception& error);
    void resetDecoderForRecovery();
    double secondsReceived() const;

    // --- vocabulary boosting of confirmed windows ----------------------------------------------
    // While boosting is not configured, confirmed windows keep their recognised text and finish()
    // returns the text of all tokens; with it, finish() returns the (rescored) transcripts.
    // The boosting members are guarded by workMutex_.
    bool isVocabularyBoostingConfigured() const { return customVocabulary_ && vocabularyRescorer_; }
    /// The rescoring of one confirmed window: its text, its token timings on the window's own
    /// clock and its samples; nothing when the text stays as it is.
    std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyRescoring(
        const std::string& text, const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& windowSamples);

    const StreamingAsrConfig config_;
    const std::int64_t chunkSamples_;
    const std::int64_t leftSamples_;
    const std::int64_t rightSamples_;
    AppLogger logger_{"StreamingASR"};
    AudioConverter audioConverter_;
    platform::Channel<platform::PCMBuffer> input_;
    std::shared_ptr<UpdateSlot> updates_ = std::make_shared<UpdateSlot>();

    // Held by the recognition thread for each buffer it processes, and by start, reset and the
    // final text, so that the recogniser and the window schedule are used one at a time.
    mutable std::mutex workMutex_;
    std::unique_ptr<AsrManager> asrManager_;
    std::vector<int> accumulatedTokens_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    int processedChunks_ = 0;

    // Readable from any thread without waiting for a window.
    mutable std::mutex stateMutex_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::string confirmedTranscript_;
    std::string volatileTranscript_;
    // With boosting, the final text is built from the transcripts: window texts that a later
    // unconfirmed window pushed out of volatileTranscript_ wait here for the next confirmation.
    std::string displacedTranscript_;

    std::optional<CustomVocabularyContext> customVocabulary_;
    std::shared_ptr<const CtcKeywordSpotter> ctcSpotter_;
    std::shared_ptr<const VocabularyRescorer> vocabularyRescorer_;
    std::optional<ContextBiasingConstants::VocabSizeConfig> vocabSizeConfig_;

    std::mutex taskMutex_;
    std::thread recognizerTask_;
    bool started_ = false;
    std::exception_ptr taskError_;
    std::atomic<bool> discardQueuedAudio_{false};
};

}  // namespace brenvo
