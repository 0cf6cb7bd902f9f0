/*
 * Turns queued audio buffers into a running transcript on one recognition thread. Each buffer is
 * resampled and appended to a sample buffer; whenever a full window is present it is decoded, its
 * tokens join the history, the transcripts are updated and an update is published. Positions are
 * absolute sample indexes counted from the start or the last reset. Locks are taken in the order
 * taskMutex_, workMutex_, stateMutex_; the recognition thread never takes taskMutex_, which is why
 * finish() and the destructor can join it while holding that one.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"

#include "Platform/Core/AsciiText.h"
#include "Platform/Core/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <numeric>

namespace brenvo {
namespace {

constexpr std::int64_t streamSampleRate = 16000;
constexpr std::int64_t samplesPerEncoderFrame = 1280;

// Fixed decimals in the C locale, whatever the process locale says.
std::string fixed(double value, int decimals) {
    // A value whose digits do not fit in the 64 characters comes back as "nan"; 12.34 with one
    // decimal gives "12.3".
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string joined(const std::string& confirmed, const std::string& volatileText) {
    // The space goes in only between two non-empty parts, so joining can be nested without stray
    // blanks at either end.
    if (confirmed.empty()) return volatileText;
    if (volatileText.empty()) return confirmed;
    return confirmed + " " + volatileText;
}

std::unique_ptr<AsrManager> loadFreshRecognizer() {
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    auto recognizer = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
    recognizer->initialize(models);
    return recognizer;
}

}  // namespace

// The comma expression validates before config_ is stored, so the sample counts are taken only
// from accepted durations. Members are initialised in declaration order, so config_ must stay
// declared ahead of the three counts. With the streaming preset they become 176000, 32000 and
// 32000.
StreamingAsrManager::StreamingAsrManager(StreamingAsrConfig config)
    : config_((config.validate(), config)),
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()) {
    logger_.info("Initialized StreamingAsrManager with config: chunk=" + platform::formatDecimal(config_.chunkSeconds) +
                 "s left=" + platform::formatDecimal(config_.leftContextSeconds) +
                 "s right=" + platform::formatDecimal(config_.rightContextSeconds) + "s");
}

StreamingAsrManager::~StreamingAsrManager() {
    // Set before the input ends: once next() reports the end, the thread must already see the
    // flag, or it would decode the remaining audio and hold up destruction. A buffer already being
    // processed still runs to its end.
    discardQueuedAudio_ = true;
    input_.finish();
    {
        std::lock_guard lock(taskMutex_);
        if (recognizerTask_.joinable()) recognizerTask_.join();
    }
    StreamingUpdateStream stream;
    {
        std::lock_guard lock(updates_->mutex);
        // Moved out under the lock but finished after it is released, because the end handler
        // installed by transcriptionUpdates() locks this same mutex.
        stream = std::move(updates_->continuation);
    }
    if (stream) stream->finish();
}

void StreamingAsrManager::start(AudioSource source) {
    logger_.info("Starting streaming ASR engine for source: " + std::string(audioSourceName(source)) + "...");
    // Loading runs before any lock is taken, so a slow download does not block finish() or
    // reset(). The check for a second start is left to the other overload.
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    start(models, source);
}

void StreamingAsrManager::start(const AsrModels& models, AudioSource source) {
    logger_.info("Starting streaming ASR engine with pre-loaded models for source: " +
                 std::string(audioSourceName(source)) + "...");
    // Held for the whole start, so two concurrent calls cannot both pass the check and create two
    // consumers of the input queue.
    std::lock_guard task(taskMutex_);
    if (started_) throw StreamingAsrError::streamAlreadyExists(source);
    {
        std::lock_guard work(workMutex_);
        {
            std::lock_guard state(stateMutex_);
            audioSource_ = source;
        }
        asrManager_ = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
        asrManager_->initialize(models);
        asrManager_->resetDecoderState(source);
        accumulatedTokens_.clear();
    }
    recognizerTask_ = std::thread([this] { recognitionLoop(); });
    // Set last, so an exception from the steps above leaves the manager startable. It is not
    // cleared again: after finish() or cancel() another start still throws.
    started_ = true;
    logger_.info("Streaming ASR engine started successfully");
}

void StreamingAsrManager::streamAudio(const platform::PCMBuffer& buffer) {
    input_.send(buffer);
}

StreamingUpdateStream StreamingAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<platform::Channel<StreamingTranscriptionUpdate>>();
    // The end handler reaches the manager only through a weak reference, and detaches only its
    // own stream, never a newer reader's.
    std::weak_ptr<UpdateSlot> slot = updates_;
    // The handler keeps a bare address, used only for comparison. Capturing the shared pointer in
    // the stream's own handler would make the stream own itself and keep it alive.
    auto* identity = stream.get();
    stream->onTermination([slot, identity] {
        if (auto live = slot.lock()) {
            std::lock_guard lock(live->mutex);
            if (live->continuation.get() == identity) live->continuation.reset();
        }
    });
    std::lock_guard lock(updates_->mutex);
    updates_->continuation = stream;
    return stream;
}

std::string StreamingAsrManager::finish() {
    logger_.info("Finishing streaming ASR...");
    // Ending the input lets the loop drain the queue and flush the rest; the join below then
    // guarantees that no window is still to come when the text is built.
    input_.finish();
    {
        std::lock_guard lock(taskMutex_);
        if (recognizerTask_.joinable()) recognizerTask_.join();
        // The thread writes taskError_ without a lock; the join orders that write before this
        // read. The error is kept, so a repeated finish() throws it again.
        if (taskError_) {
            std::string description = "unknown error";
            try {
                std::rethrow_exception(taskError_);
            } catch (const std::exception& error) {
                description = error.what();
            } catch (...) {
            }
            logger_.error("Recognition task failed: " + description);
            std::rethrow_exception(taskError_);
        }
    }
    std::string text;
    {
        std::lock_guard work(workMutex_);
        std::lock_guard state(stateMutex_);
        // Rescored words exist only in the transcripts, not in the tokens, so with boosting the
        // text is put together from them, oldest first. Otherwise the whole token history is
        // converted in one go, which also covers window texts that were overwritten while
        // volatile.
        if (isVocabularyBoostingConfigured()) {
            text = joined(joined(confirmedTranscript_, displacedTranscript_), volatileTranscript_);
        } else if (asrManager_ && !accumulatedTokens_.empty()) {
            text = asrManager_->convertTokensWithExistingTimings(accumulatedTokens_, {}).first;
        } else {
            text = joined(confirmedTranscript_, volatileTranscript_);
        }
    }
    logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
    return text;
}

void StreamingAsrManager::reset() {
    // The recognition thread holds this lock for a whole buffer, so a reset falls between buffers,
    // never inside the schedule. Buffers still queued are kept and become the beginning of the new
    // transcript.
    std::lock_guard work(workMutex_);
    AudioSource source;
    {
        std::lock_guard state(stateMutex_);
        confirmedTranscript_.clear();
        volatileTranscript_.clear();
        displacedTranscript_.clear();
        source = audioSource_;
    }
    sampleBuffer_.clear();
    // Back at sample 0, the next window again has no left context and token times restart from
    // zero.
    processedChunks_ = 0;
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_) asrManager_->resetDecoderState(source);
    accumulatedTokens_.clear();
    logger_.info("StreamingAsrManager reset for source: " + std::string(audioSourceName(source)));
}

void StreamingAsrManager::cancel() {
    // discardQueuedAudio_ stays false here, so the thread works through the queue, and a later
    // finish() can still return the text.
    input_.finish();
    StreamingUpdateStream stream;
    {
        std::lock_guard lock(updates_->mutex);
        stream = std::move(updates_->continuation);
    }
    if (stream) stream->finish();
    logger_.info("StreamingAsrManager cancelled");
}

std::string StreamingAsrManager::confirmedTranscript() const {
    std::lock_guard lock(stateMutex_);
    return confirmedTranscript_;
}

std::string StreamingAsrManager::volatileTranscript() const {
    // Each getter locks for itself. If a window is confirmed between reading this text and then
    // the confirmed one, the same words can appear in both.
    std::lock_guard lock(stateMutex_);
    return volatileTranscript_;
}

AudioSource StreamingAsrManager::source() const {
    std::lock_guard lock(stateMutex_);
    return audioSource_;
}

// --- recognition thread ---------------------------------------------------------------------

void StreamingAsrManager::recognitionLoop() {
    // An exception leaving a thread function would terminate the process, so it is stored for
    // finish() instead.
    try {
        logger_.info("Recognition task started, waiting for audio...");
        while (auto buffer = input_.next()) {
            // Keeps taking buffers without converting them, so the queue empties quickly during
            // destruction.
            if (discardQueuedAudio_) continue;
            std::lock_guard work(workMutex_);
            std::vector<float> samples;
            try {
                samples = audioConverter_.resampleBuffer(*buffer);
            } catch (const std::exception& error) {
                const auto wrapped = StreamingAsrError::audioBufferProcessingFailed(error.what());
                logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
                // The buffer is dropped before any of it is appended, so the stream clock counts
                // converted samples only and the audio that follows joins directly onto what came
                // before.
                attemptErrorRecovery(wrapped);
                continue;
            }
            appendSamplesAndProcess(samples);
        }
        if (!discardQueuedAudio_) {
            std::lock_guard work(workMutex_);
            flushRemaining();
        }
        logger_.info("Recognition task completed");
    } catch (...) {
        taskError_ = std::current_exception();  // read by finish() after joining
    }
}

void StreamingAsrManager::appendSamplesAndProcess(const std::vector<float>& samples) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    // One large buffer can complete several windows. With the streaming preset the first needs
    // 208000 samples (13 s) and the second 384000 (24 s), so a 25 s buffer decodes both here and
    // leaves the rest waiting.
    while (true) {
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t windowEnd = nextWindowCenterStart_ + chunkSamples_ + rightSamples_;
        if (received < windowEnd) return;
        // Clamped while the stream is shorter than the left context: with 5 s chunks and 10 s of
        // left context the first three windows all start at sample 0, and the fourth at 5 s.
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
        if (!decodeBufferRange(windowStart, windowEnd, false)) return;
        // Advances even when the recogniser failed, because processWindow() handles that error
        // itself and decodeBufferRange() still returns true. This is what skips a failed window
        // instead of retrying it.
        nextWindowCenterStart_ += chunkSamples_;
        trimBuffer();
    }
}

void StreamingAsrManager::flushRemaining() {
    while (true) {
        const std::int64_t received = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (nextWindowCenterStart_ >= received) return;
        // Up to a chunk plus the right context can be left over, so two passes may be needed. With
        // the streaming preset, 34 s received and the next centre at 22 s, the first pass ends at
        // 33 s and the second decodes the final second as the last chunk.
        const std::int64_t centre = std::min(received - nextWindowCenterStart_, chunkSamples_);
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
        const std::int64_t windowEnd = nextWindowCenterStart_ + centre;
        if (!decodeBufferRange(windowStart, windowEnd, windowEnd >= received)) return;
        nextWindowCenterStart_ += centre;
        trimBuffer();
    }
}

bool StreamingAsrManager::decodeBufferRange(std::int64_t windowStart, std::int64_t windowEnd, bool isLastChunk) {
    // Turns absolute positions into buffer indexes: with 144000 samples already trimmed, the
    // window [144000, 384000) is read from [0, 240000). A range that is empty or reaches past the
    // buffer returns false, which ends the caller's loop.
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
    const std::int64_t to = windowEnd - bufferStartIndex_;
    if (to > static_cast<std::int64_t>(sampleBuffer_.size()) || from >= to) return false;
    const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    processWindow(window, windowStart, isLastChunk);
    return true;
}

void StreamingAsrManager::trimBuffer() {
    // Keeps exactly the left context of the next window. In the streaming preset the first window
    // moves the centre to 176000, so 144000 samples go and bufferStartIndex_ grows by the same
    // amount, keeping absolute positions valid. Between buffers less than one full window stays in
    // memory.
    const std::int64_t drop = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_) - bufferStartIndex_;
    if (drop >= 1 && static_cast<std::int64_t>(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

double StreamingAsrManager::secondsReceived() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) /
           static_cast<double>(streamSampleRate);
}

void StreamingAsrManager::processWindow(const std::vector<float>& windowSamples, std::int64_t windowStartSample,
                                        bool isLastChunk) {
    if (!asrManager_) return;
    const auto started = std::chrono::steady_clock::now();
    AudioSource source;
    {
        // The source is copied so that stateMutex_ is free during the slow decode and the
        // transcript getters do not wait for it.
        std::lock_guard state(stateMutex_);
        source = audioSource_;
    }
    AsrManager::StreamingChunkResult chunk;
    try {
        chunk = asrManager_->transcribeStreamingChunk(windowSamples, source, accumulatedTokens_, isLastChunk);
    } catch (const std::exception& error) {
        const auto wrapped = StreamingAsrError::modelProcessingFailed(error.what());
        logger_.error(std::string("Model processing error: ") + wrapped.what());
        attemptErrorRecovery(wrapped);
        return;
    }

    // Reached only on success, so a failed window adds nothing to the history. The next window
    // receives these tokens as its past, and finish() may build the final text from them.
    accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
    ++processedChunks_;
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Timings on the window's own clock, then moved by the window's start in seconds: a start
    // that is not a whole number of encoder frames keeps the audio's own times.
    const std::vector<TokenTiming> localTimings =
        asrManager_->createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences, {});
    // Two sets are kept: rescoring matches timings against windowSamples and needs the window's
    // clock, while the result and the update carry stream time. A window starting at sample 144000
    // moves a token at 1.2 s to 10.2 s.
    std::vector<TokenTiming> streamTimings = localTimings;
    const double offsetSeconds = static_cast<double>(windowStartSample) / static_cast<double>(streamSampleRate);
    for (auto& timing : streamTimings) {
        timing.startTime += offsetSeconds;
        timing.endTime += offsetSeconds;
    }

    ASRResult result;
    result.text = asrManager_->convertTokensWithExistingTimings(chunk.tokens, {}).first;
    result.tokenTimings = streamTimings;
    // Blank text gets the floor of 0.1, below the threshold of both presets. Otherwise the mean
    // token confidence is limited to 0.1 through 1: 0.9 and 0.6 give 0.75, which does not confirm
    // at 0.8.
    if (platform::ascii::trimmed(result.text).empty()) {
        result.confidence = 0.1f;
    } else if (!chunk.confidences.empty() && chunk.confidences.size() == chunk.tokens.size()) {
        const float mean = std::accumulate(chunk.confidences.begin(), chunk.confidences.end(), 0.0f) /
                           static_cast<float>(chunk.confidences.size());
        result.confidence = std::max(std::min(mean, 1.0f), 0.1f);
    } else {
        asrManager_->logger().warning("Expected token confidences but got none - this should not happen");
        result.confidence = 0.5f;
    }
    result.duration = static_cast<double>(windowSamples.size()) / asrManager_->config().sampleRate;
    result.processingTime = processingTime;

    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                  "', time: " + fixed(processingTime, 3) + "s)");

    // The second condition looks at all audio received since the start or reset, not at the
    // window's length. With 5 s chunks fed in small buffers, the first window is decoded at about
    // 7 s and stays unconfirmed whatever its confidence; the second, at about 12 s, can pass.
    const bool shouldConfirm = static_cast<double>(result.confidence) >= config_.confirmationThreshold &&
                               secondsReceived() >= config_.minContextForConfirmation;
    if (shouldConfirm && isVocabularyBoostingConfigured()) {
        // An empty result leaves the recognised text as it is. Every replacement that names a word
        // counts as detected, but only those marked shouldReplace count as applied.
        if (auto output = applyVocabularyRescoring(result.text, localTimings, windowSamples)) {
            std::vector<std::string> detected, applied;
            for (const auto& replacement : output->replacements) {
                if (!replacement.replacementWord) continue;
                detected.push_back(*replacement.replacementWord);
                if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
            }
            result.text = output->text;
            result.ctcDetectedTerms = detected.empty() ? std::nullopt : std::optional(detected);
            result.ctcAppliedTerms = applied.empty() ? std::nullopt : std::optional(applied);
        }
    }
    // The transcripts change before the update goes out, so a reader woken by it finds this window
    // already reflected in the getters.
    updateTranscriptionState(result, shouldConfirm);
    publish(
        {result.text, shouldConfirm, result.confidence, std::chrono::system_clock::now(), chunk.tokens, streamTimings});
}

void StreamingAsrManager::updateTranscriptionState(const ASRResult& result, bool shouldConfirm) {
    const double received = secondsReceived();
    std::lock_guard state(stateMutex_);
    if (shouldConfirm) {
        // Displaced texts are older than the volatile one and must be appended first. With
        // boosting, unconfirmed windows A and B followed by a confirmed C give displaced "A" and
        // volatile "B", then confirmed "A B" and volatile "C".
        if (!displacedTranscript_.empty()) {
            confirmedTranscript_ = joined(confirmedTranscript_, displacedTranscript_);
            displacedTranscript_.clear();
        }
        if (!volatileTranscript_.empty()) {
            if (!confirmedTranscript_.empty()) confirmedTranscript_ += ' ';
            confirmedTranscript_ += volatileTranscript_;
        }
        volatileTranscript_ = result.text;
        logger_.debug("CONFIRMED (" + platform::formatDecimal(result.confidence) + ", " + fixed(received, 1) +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
    } else {
        // Each window holds new audio: with boosting the final text is the transcripts', so a window
        // text that this one pushes out of the volatile slot must not vanish from it.
        if (isVocabularyBoostingConfigured() && !volatileTranscript_.empty()) {
            displacedTranscript_ = joined(displacedTranscript_, volatileTranscript_);
        }
        volatileTranscript_ = result.text;
        // Too little context is named first, so a window failing both conditions is logged under
        // that reason.
        const std::string reason = received < config_.minContextForConfirmation
                                       ? "insufficient context (" + fixed(received, 1) + "s)"
                                       : std::string("low confidence");
        logger_.debug("VOLATILE (" + platform::formatDecimal(result.confidence) + "): " + reason +
                      " - updated volatile '" + result.text + "'");
    }
}

void StreamingAsrManager::publish(StreamingTranscriptionUpdate update) {
    // The lock is held across the send, so the stream cannot be swapped or detached halfway. With
    // no reader attached the update is dropped.
    std::lock_guard lock(updates_->mutex);
    if (updates_->continuation) updates_->continuation->send(std::move(update));
}

void StreamingAsrManager::attemptErrorRecovery(const std::exception& error) {
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    const auto* streaming = dynamic_cast<const StreamingAsrError*>(&error);
    // An error of another type does not tell what state the decoder is in, so it is reset. Among
    // the streaming cases only a model failure does this; a buffer that failed to convert never
    // reached the decoder.
    if (!streaming) {
        resetDecoderForRecovery();
        return;
    }
    switch (streaming->errorCase()) {
        case StreamingAsrError::Case::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            break;
        case StreamingAsrError::Case::audioBufferProcessingFailed:
            logger_.info("Recovering from audio buffer error");
            break;
        case StreamingAsrError::Case::audioConversionFailed:
            logger_.info("Recovering from audio conversion error");
            break;
        case StreamingAsrError::Case::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            break;
        case StreamingAsrError::Case::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            break;
        case StreamingAsrError::Case::modelsNotLoaded:
            logger_.error("Models not loaded - cannot recover automatically");
            break;
        case StreamingAsrError::Case::bufferOverflow:
            logger_.info("Buffer overflow handled automatically");
            break;
    }
}

void StreamingAsrManager::resetDecoderForRecovery() {
    if (!asrManager_) return;
    // source() locks stateMutex_, which is not recursive, so callers must not hold it here. They
    // do hold workMutex_, which protects the replacement of asrManager_ below.
    const AudioSource source = this->source();
    try {
        asrManager_->resetDecoderState(source);
        logger_.info("Successfully reset decoder state during error recovery");
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset decoder state during recovery: ") + error.what());
    }
    try {
        // The assignment happens only once loading and initialising have succeeded. If either
        // throws, the error is logged, the existing recogniser stays in place and the next window
        // is tried on it.
        asrManager_ = loadFreshRecognizer();
        logger_.info("Successfully reinitialized ASR manager during error recovery");
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reinitialize ASR manager during recovery: ") + error.what());
    }
}

}  // namespace brenvo
