// The entries through which audio reaches the recogniser, and the input-length rules.
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/TDT/ChunkProcessor.h"
#include "BrenvoAudio/Shared/ASRConstants.h"
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"
#include "Platform/Audio/AudioFile.h"

#include <chrono>
#include <cmath>

namespace brenvo {
namespace {

constexpr std::int64_t minimumSamples = ASRConstants::sampleRate;  // 1 s
// Longest input handled in a single model pass; anything above it goes through ChunkProcessor.
constexpr std::int64_t windowSamples = ASRConstants::maxModelSamples;
constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

// Rounds up to whole encoder frames when that still fits one window.
std::int64_t frameAlignedLength(std::int64_t n) {
    if (n % frameSamples == 0) return n;
    // If a frame is 1280 samples, 20000 samples hold 15 whole frames, so the result is 16 * 1280 =
    // 20480. Where the next multiple would pass the window, n is returned unrounded, so padding to
    // the window never has to cut.
    const std::int64_t next = (n / frameSamples + 1) * frameSamples;
    return next <= windowSamples ? next : n;
}

}  // namespace

// The buffer overload and the non-streaming file path also end here. Whichever source is decoded,
// both states are primed again afterwards, so each call starts without context from the one
// before.
ASRResult AsrManager::transcribe(const std::vector<float>& samples, AudioSource source, std::stop_token stop) {
    const bool reportsProgress = static_cast<std::int64_t>(samples.size()) > windowSamples;
    if (reportsProgress) progressEmitter_.ensureSession();
    // Refused inputs (no models, under a second) never reach the decoder and leave the states as they are.
    const bool decodes = isAvailable() && static_cast<std::int64_t>(samples.size()) >= minimumSamples;
    // Tells a failure while decoding from one in the steps after it: if reprimeBothStates itself
    // throws, the handler does not prime a second time.
    bool decoded = false;
    try {
        ASRResult result = transcribeWithState(samples, stateFor(source), stop);
        decoded = true;
        reprimeBothStates();
        if (reportsProgress) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        // A failed decoding may have advanced the LSTM state in place: prime both states afresh.
        if (decodes && !decoded) reprimeBothStatesQuietly();
        // Ends the progress session with the same exception that is then rethrown to the caller.
        if (reportsProgress) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const platform::PCMBuffer& buffer, AudioSource source, std::stop_token stop) {
    return transcribe(audioConverter_.resampleBuffer(buffer), source, stop);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, AudioSource source, std::stop_token stop) {
    // Streaming from disk is chosen only when the estimated length is strictly above the
    // threshold; at the threshold the file is resampled in memory.
    if (config_.streamingEnabled) {
        std::int64_t estimated;
        {
            // The inner scope closes the file before either path opens it again.
            platform::AudioFile file(url);
            const double rate = file.processingFormat().sampleRate;
            // Scales the file's length to the target rate and rounds up: a length of 10001 at
            // 32000 Hz with a target of 16000 gives 5000.5, hence 5001.
            estimated = static_cast<std::int64_t>(
                std::ceil((static_cast<double>(config_.sampleRate) / rate) * static_cast<double>(file.length())));
        }
        if (config_.streamingThreshold < estimated) return transcribeStreaming(url, source, stop);
    }
    return transcribe(audioConverter_.resampleAudioFile(url), source, stop);
}

// Transcribes from a disk-backed source instead of a sample vector. Missing models and input under
// a second are refused before the try block, so every failure inside it counts as a possible
// decoding failure and needs no check like the one in transcribe.
ASRResult AsrManager::transcribeStreaming(const std::filesystem::path& url, AudioSource /*source*/,
                                          std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto startTime = std::chrono::steady_clock::now();
    StreamingAudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, static_cast<int>(config_.sampleRate));
    DiskBackedAudioSampleSource& sampleSource = *made.source;
    const std::int64_t m = sampleSource.sampleCount();
    if (m < minimumSamples) {
        // This exit lies outside the try block, so the source has to be cleaned up by hand before
        // throwing.
        sampleSource.cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool reportsProgress = m > windowSamples;
    if (reportsProgress) progressEmitter_.ensureSession();
    ChunkProcessor processor(sampleSource, m, 16000, 2.0, 1280);
    bool decoded = false;
    try {
        ASRResult result = processor.process(
            *this, startTime, [this](double p) { progressEmitter_.report(p); }, stop);
        decoded = true;
        // Cleaning up before priming releases the source even if priming throws. The handler then
        // calls cleanup once more, so cleanup must tolerate a second call.
        sampleSource.cleanup();
        reprimeBothStates();
        if (reportsProgress) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        sampleSource.cleanup();
        if (!decoded) reprimeBothStatesQuietly();
        if (reportsProgress) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

// Checks models and length before touching decoderState. Only the single-window path decodes on
// that state; longer input hands the manager itself to ChunkProcessor. Both paths meet at the
// rescoring step.
ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n < minimumSamples) throw ASRError::invalidAudioData();
    const auto startTime = std::chrono::steady_clock::now();

    ASRResult result;
    if (n > windowSamples) {
        ArrayAudioSampleSource source(samples);
        ChunkProcessor processor(source, n, 16000, 2.0, 1280);
        result = processor.process(
            *this, startTime, [this](double p) { progressEmitter_.report(p); }, stop);
    } else {
        const std::int64_t length = frameAlignedLength(n);
        // The model gets a full window whatever the input length, with silence after the samples.
        // The aligned length passed below marks how much of it counts, including the zeros that
        // complete the last frame.
        std::vector<float> padded(static_cast<std::size_t>(windowSamples), 0.0f);
        std::copy(samples.begin(), samples.end(), padded.begin());
        InferenceResult inference = executeMLInferenceWithTimings(padded, static_cast<int>(length), std::nullopt,
                                                                  decoderState, 0, false, 0, stop);
        const double processingTime =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        const TdtHypothesis& hypothesis = inference.hypothesis;
        // Only the text is wanted here, so no timings are passed in; createTokenTimings builds
        // them from the hypothesis next.
        std::string text = convertTokensWithExistingTimings(hypothesis.ySequence, {}).first;
        std::vector<TokenTiming> timings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps,
                                                              hypothesis.tokenConfidences, hypothesis.tokenDurations);
        const float confidence =
            tokens::windowConfidence(text, hypothesis.tokenConfidences, hypothesis.ySequence.size(), logger_);
        // The duration comes from n, not the padded or aligned length: 20000 samples at 16000 Hz
        // report 1.25 s. Confidence is computed beforehand because text is moved away here.
        result =
            ASRResult(std::move(text), confidence, static_cast<double>(n) / static_cast<double>(config_.sampleRate),
                      processingTime, std::move(timings));
    }
    // Rescoring listens to the caller's samples, without the padding.
    if (customVocabulary_ && vocabularyRescorer_) return applyVocabularyRescoring(result, samples);
    return result;
}

// Decodes one chunk and carries the decoder state on to the next call for the same source, unlike
// transcribe, which primes the states again.
AsrManager::StreamingChunkResult AsrManager::transcribeStreamingChunk(const std::vector<float>& samples,
                                                                      AudioSource source,
                                                                      const std::vector<int>& previousTokens,
                                                                      bool isLastChunk, std::stop_token stop) {
    // Decode on a copy with arrays of its own: a failure must leave the source's state as it was.
    TdtDecoderState working = stateFor(source).deepCopy();
    const auto n = static_cast<std::int64_t>(samples.size());
    std::int64_t originalLength = n;
    std::vector<float> padded(samples);
    // Only a chunk without earlier tokens has its length rounded up to whole frames; a chunk that
    // continues earlier text keeps its true length.
    if (previousTokens.empty()) {
        const std::int64_t aligned = frameAlignedLength(n);
        if (aligned != n) {
            padded.resize(static_cast<std::size_t>(aligned), 0.0f);
            originalLength = aligned;
        }
    }
    // This padding is not added to originalLength, so the model is not told to treat it as audio.
    // A chunk longer than the window is left as it is.
    if (static_cast<std::int64_t>(padded.size()) < windowSamples)
        padded.resize(static_cast<std::size_t>(windowSamples), 0.0f);

    InferenceResult inference = executeMLInferenceWithTimings(padded, static_cast<int>(originalLength), std::nullopt,
                                                              working, 0, isLastChunk, 0, stop);
    // The state is stored only after inference has succeeded; an exception or cancellation skips
    // this line.
    stateFor(source) = std::move(working);

    StreamingChunkResult out{inference.hypothesis.ySequence, inference.hypothesis.timestamps,
                             inference.hypothesis.tokenConfidences, inference.encoderSequenceLength};
    if (!previousTokens.empty() && !out.tokens.empty()) {
        auto [deduplicated, removed] = removeDuplicateTokenSequence(previousTokens, out.tokens, 12);
        // Tokens, timestamps and confidences are parallel, so what deduplication removed at the
        // front must go from the other two as well. With 5 tokens and 2 removed, the first 2
        // entries of each go and 3 remain. The clamp keeps erase within an array shorter than the
        // removed count.
        if (removed >= 1) {
            const auto drop = static_cast<std::ptrdiff_t>(
                std::min<std::size_t>(static_cast<std::size_t>(removed), out.timestamps.size()));
            out.timestamps.erase(out.timestamps.begin(), out.timestamps.begin() + drop);
            const auto dropConfidences = static_cast<std::ptrdiff_t>(
                std::min<std::size_t>(static_cast<std::size_t>(removed), out.confidences.size()));
            out.confidences.erase(out.confidences.begin(), out.confidences.begin() + dropConfidences);
        }
        out.tokens = std::move(deduplicated);
    }
    return out;
}

}  // namespace brenvo
