/*
 * Turns buffered audio into token ids one overlapping window at a time and decides when an
 * utterance has ended. Samples enter audioBuffer_ through appendAudio, process or injectSilence;
 * decodeCompleteChunks passes each full window to processChunkAndDecode, which runs the features,
 * encoder and decoder and collects the ids. Text is rebuilt from the whole id list for the
 * callbacks and finish(). loadModels must succeed before a chunk can be decoded. Public methods
 * take mutex_, and the private helpers rely on it being held already.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingEouAsrManager.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

// Gives 16 samples per millisecond, used both to size injected silence and to time the debounce.
constexpr int eouSampleRate = 16000;

}  // namespace

void resetMultiArray(MultiArray& array, double value) {
    if (array.dataType() == ArrayDataType::float32) {
        array.fill(static_cast<float>(value));
    } else if (array.dataType() == ArrayDataType::int32) {
        array.fill(static_cast<std::int32_t>(value));
    }
}

StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::ModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures)
    : chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(configuration),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

// Takes effect at the next decoded chunk, and a candidate already being timed is then measured
// against the new value.
void StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

platform::ml::ModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// Only stored here: models already loaded keep the configuration they were loaded with until
// loadModels runs again.
void StreamingEouAsrManager::setConfiguration(const platform::ml::ModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
}

std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

int StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// Each step writes straight into its member, and the order matters: the RNN-T decoder is built
// from the decoder and joint models loaded just before it. Token ids, counters and the
// end-of-utterance flag are not touched; reset() clears those.
void StreamingEouAsrManager::loadModels(const std::filesystem::path& modelDir) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading CoreML models from " + modelDir.string() + "...");
    streamingEncoder_ =
        platform::ml::Model::load(modelDir / std::string(ModelNames::ParakeetEOU::encoderFile), configuration_);
    decoder_ = platform::ml::Model::load(modelDir / std::string(ModelNames::ParakeetEOU::decoderFile), configuration_);
    joint_ = platform::ml::Model::load(modelDir / std::string(ModelNames::ParakeetEOU::jointFile), configuration_);
    tokenizer_.emplace(modelDir / std::string(ModelNames::ParakeetEOU::vocab));
    rnntDecoder_.emplace(*decoder_, *joint_);
    resetStates();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::resetStates() {
    // Built aside and moved in once complete, so a failed allocation leaves the old caches whole,
    // which reset() depends on.
    EncoderCaches caches{
        MultiArray({1, NeMoMelSpectrogram::nMels, preCacheSize(chunkSize_)}, ArrayDataType::float32),
        MultiArray({17, 1, 70, 512}, ArrayDataType::float32),
        MultiArray({17, 1, 512, 8}, ArrayDataType::float32),
        MultiArray({1}, ArrayDataType::int32),
    };
    for (MultiArray* cache :
         {&caches.preCache, &caches.cacheLastChannel, &caches.cacheLastTime, &caches.cacheLastChannelLen})
        resetMultiArray(*cache, 0);
    caches_ = std::move(caches);
}

void StreamingEouAsrManager::appendAudio(const platform::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    audioConverter_.appendResampled(buffer, audioBuffer_);
}

std::string StreamingEouAsrManager::process(const platform::PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    audioConverter_.appendResampled(audioBuffer, audioBuffer_);
    decodeCompleteChunks();
    return {};
}

void StreamingEouAsrManager::decodeCompleteChunks() {
    const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    // With ms320, 16000 buffered samples give two chunks: 16000 covers the 10080 window and leaves
    // 10880 after the 5120 shift, which covers it again and leaves 5760.
    while (audioBuffer_.size() >= window) {
        processChunkAndDecode(std::span<const float>(audioBuffer_.data(), window));
        // Must follow the decoding, because the span points into this buffer and a throw has to
        // leave the samples in place.
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), shift)));
    }
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Everything buffered is decoded: whole chunks first (there may be several after
    // injectSilence or appendAudio), then the rest as one zero-extended chunk.
    decodeCompleteChunks();
    // A decoded window always leaves its overlap behind, so this runs even when the audio filled
    // the windows exactly. With ms160, 2560 samples give one full chunk, then the remaining 1280
    // are decoded again with 1280 zeros after them.
    if (!audioBuffer_.empty()) {
        // Padding a copy keeps the zeros out of audioBuffer_ if decoding throws, so a retry sees
        // the real samples only.
        std::vector<float> last(audioBuffer_);
        last.resize(static_cast<std::size_t>(chunkSamples(chunkSize_)), 0.0f);
        processChunkAndDecode(last);
        audioBuffer_.clear();
    }
    // Without a vocabulary the ids cannot become text, so they are kept rather than cleared.
    if (!tokenizer_) return {};
    std::string text = decodedText();
    accumulatedTokenIds_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    audioBuffer_.clear();
    debugFeatureBuffer_.clear();
    accumulatedTokenIds_.clear();
    eouDetected_ = false;
    // Has to go together with the sample counter: an old mark above a counter set back to zero
    // would make the measured silence negative.
    eouFirstDetectedAt_.reset();
    totalSamplesProcessed_ = 0;
    try {
        resetStates();
    } catch (const std::exception&) {
        // Out of memory for new caches: the old ones stay in use.
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
    processedChunks_ = 0;
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("Silence duration must be a finite number of seconds, not negative");
    // Rounds down to whole samples: 0.0001 s is 1.6 samples and adds one.
    const double count = std::floor(seconds * eouSampleRate);
    std::lock_guard lock(mutex_);
    // Compared as doubles before the cast below, since converting a double that does not fit the
    // integer type is undefined behaviour.
    if (count > static_cast<double>(audioBuffer_.max_size() - audioBuffer_.size()) ||
        count > static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        throw std::invalid_argument("Silence duration is too long to buffer");
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(count), 0.0f);
}

// The list is filled only when debugFeatures_ is set; otherwise the file holds an empty array and
// a count of 0.
void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    const nlohmann::json json = {{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    std::ofstream out(url, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write debug features to " + url.string());
    out << json.dump(2);
    // Pushes buffered output to the file so that a late write error shows in the stream state
    // checked next.
    out.flush();
    if (!out) throw std::runtime_error("Cannot write debug features to " + url.string());
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + url.string());
}

void StreamingEouAsrManager::deliver(const TextCallback& callback, const char* kind) const {
    // The chunk is already counted: a callback's failure must not make it look undecoded.
    try {
        // Decoding the text inside the try means a tokenizer error is logged as well. The callback
        // receives the text of all ids since the last finish() or reset(), not just the new ones.
        callback(decodedText());
    } catch (const std::exception& error) {
        logger_.error(std::string(kind) + " callback failed: " + error.what());
    } catch (...) {
        logger_.error(std::string(kind) + " callback failed");
    }
}

std::string StreamingEouAsrManager::decodedText() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

// Works in two stages. Features, encoder and decoder come first, and a failure there restores the
// caches and decoder state; only afterwards are ids, callbacks and counters handled.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
    // Before loading, process() reaches this throw once a full window is buffered, and finish() as
    // soon as any sample is.
    if (!streamingEncoder_ || !caches_ || !rnntDecoder_) throw ASRError::notInitialized();

    // Every decoder reset starts each window's pre-emphasis afresh; the encoder's pre_cache
    // carries the left context.
    // The features go straight into the encoder's input (every element written: no zero fill).
    const int frames = NeMoMelSpectrogram::flatFrameCount(chunk.size());
    MultiArray audioSignal =
        MultiArray::aligned({1, NeMoMelSpectrogram::nMels, frames}, ArrayDataType::float32, {}, false);
    melProcessor_.computeFlatInto(chunk, 0.0f, audioSignal.data<float>());
    MultiArray audioLength({1}, ArrayDataType::int32);
    audioLength.data<std::int32_t>()[0] = frames;

    // The state before this chunk: a failure anywhere below puts it back, so a retry of the same
    // samples starts from the same context instead of decoding them into it twice. The caches
    // are handles (the encoder returns new arrays, nothing writes the old ones).
    const EncoderCaches cachesBefore = *caches_;
    const RnntDecoder::State decoderBefore = rnntDecoder_->state();
    RnntDecoder::DecodeResult decoded;
    try {
        const DictionaryFeatureProvider input({{"audio_signal", FeatureValue(audioSignal)},
                                               {"audio_length", FeatureValue(audioLength)},
                                               {"pre_cache", FeatureValue(caches_->preCache)},
                                               {"cache_last_channel", FeatureValue(caches_->cacheLastChannel)},
                                               {"cache_last_time", FeatureValue(caches_->cacheLastTime)},
                                               {"cache_last_channel_len", FeatureValue(caches_->cacheLastChannelLen)}});
        const DictionaryFeatureProvider output = streamingEncoder_->prediction(input);
        // The caches are replaced before the decoder has run, so a missing encoder output or a
        // decoder error depends on the catch block to undo it.
        if (const MultiArray* next = output.multiArray("new_pre_cache")) caches_->preCache = *next;
        if (const MultiArray* next = output.multiArray("new_cache_last_channel")) caches_->cacheLastChannel = *next;
        if (const MultiArray* next = output.multiArray("new_cache_last_time")) caches_->cacheLastTime = *next;
        if (const MultiArray* next = output.multiArray("new_cache_last_channel_len"))
            caches_->cacheLastChannelLen = *next;
        const MultiArray* encoded = output.multiArray("encoded_output");
        if (!encoded) throw ASRError::processingFailed("Missing encoder output");
        decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));
    } catch (...) {
        caches_ = cachesBefore;
        rnntDecoder_->restoreState(decoderBefore);
        throw;
    }

    // Placed after the decoding so a failed chunk adds nothing. An ms160 chunk adds 128 × 17 =
    // 2176 values, and the list grows until reset().
    if (debugFeatures_) {
        const float* mel = audioSignal.data<float>();
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel, mel + audioSignal.count());
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    const bool producedTokens = !decoded.tokenIds.empty();
    // One chunk never triggers both callbacks: this one needs new tokens, and new tokens clear the
    // end-of-utterance candidate.
    if (partialCallback_ && tokenizer_ && producedTokens) deliver(partialCallback_, "Partial");
    // Counts the shift rather than the window because windows overlap: two ms160 chunks advance
    // 2560 samples, not 5120. It comes before the update below, which reads the new total.
    totalSamplesProcessed_ += shiftSamples(chunkSize_);
    updateEndOfUtterance(decoded.eouDetected, producedTokens);
    ++processedChunks_;
}

// Times an unbroken run of chunks that report the end without new tokens; any other chunk clears
// the mark and the timing starts over.
void StreamingEouAsrManager::updateEndOfUtterance(bool reported, bool producedTokens) {
    if (!reported || producedTokens) {
        eouFirstDetectedAt_.reset();
    } else if (!eouFirstDetectedAt_) {
        eouFirstDetectedAt_ = totalSamplesProcessed_;
        logger_.debug("EOU candidate at chunk " + std::to_string(processedChunks_) + ", starting debounce timer");
    }
    if (!eouFirstDetectedAt_) return;
    // The first candidate measures 0 ms. With ms160, 16 further chunks add 20480 samples, and
    // 20480 × 1000 / 16000 = 1280 ms, which meets a 1280 ms debounce.
    const std::int64_t silenceMs = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / eouSampleRate;
    // The flag latches until reset(), so the end is confirmed at most once between resets, even if
    // speech resumes. A callback set after that moment is not called for it.
    if (silenceMs >= eouDebounceMs_ && !eouDetected_) {
        eouDetected_ = true;
        logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " after " +
                     std::to_string(silenceMs) + "ms silence");
        if (eouCallback_ && tokenizer_) deliver(eouCallback_, "End-of-utterance");
    }
}

}  // namespace brenvo
