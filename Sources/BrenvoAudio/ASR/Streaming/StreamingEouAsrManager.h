#pragma once
// Live recognition with the cache-aware streaming Parakeet model that has an end-of-utterance
// token. Audio is cut into overlapping fixed chunks (see StreamingChunkSize); each goes through
// the NeMo log-mel front end and the streaming encoder, whose four caches carry the left context
// from chunk to chunk, and its encoder frames are decoded greedily by the RNN-T decoder.
//
//   brenvo::StreamingEouAsrManager eou({}, brenvo::StreamingChunkSize::ms160, 1280);
//   eou.loadModels(folder);   // streaming_encoder.mlmodelc, decoder.mlmodelc, joint_decision.mlmodelc, vocab.json
//   eou.setPartialCallback([](const std::string& text) { … });   // whenever new tokens appear
//   eou.setEouCallback([](const std::string& text) { … });       // once the utterance has ended
//   eou.process(buffer);             // any PCM format; decodes every complete chunk
//   std::string text = eou.finish(); // decodes what is buffered and clears the token list
//
// The end of an utterance is confirmed when the decoder has reported it, with no new tokens, on
// consecutive chunks spanning eouDebounceMs of processed audio (counted in shifts: with 1280 ms
// that is the 17th candidate chunk for ms160, the 5th for ms320, the 2nd for ms1600).
//
// Encoder model (names exact):
//   in  "audio_signal" float32 [1, 128, F] (band-major log-mel of one chunk), "audio_length" int32 [1] = F,
//       "pre_cache" float32 [1, 128, preCacheSize], "cache_last_channel" float32 [17, 1, 70, 512],
//       "cache_last_time" float32 [17, 1, 512, 8], "cache_last_channel_len" int32 [1]
//   out "encoded_output" float32 [1, D, T], and "new_" + each cache name (a missing one keeps the cache)
// A chunk that fails leaves everything as it was before it — caches, decoder state, tokens,
// counters — and its samples stay buffered, so the next call retries it from the same state.
//
// Thread-safety: every operation is serialised on the manager (one at a time, whole). The
// callbacks run synchronously inside process()/finish() on the calling thread; they must not
// call back into the manager, and what they throw is logged, not passed on.
#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"
#include "BrenvoAudio/ASR/Streaming/RnntDecoder.h"
#include "BrenvoAudio/ASR/Streaming/StreamingChunkSize.h"
#include "BrenvoAudio/ASR/Streaming/Tokenizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/ModelConfiguration.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo {

/// Writes `value` into every element of a float32 or int32 array; other element types are left alone.
void resetMultiArray(platform::ml::MultiArray& array, double value);

class StreamingEouAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    explicit StreamingEouAsrManager(platform::ml::ModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160, int eouDebounceMs = 1280,
                                    bool debugFeatures = false);
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    void setEouCallback(TextCallback callback);
    void setPartialCallback(TextCallback callback);

    /// Loads the three models and the vocabulary from the folder, then starts from zero caches,
    /// a fresh decoder state and an empty buffer. Errors pass through; steps already done stay done.
    void loadModels(const std::filesystem::path& modelDir);

    /// Converts and buffers the audio without decoding. Conversion errors leave the buffer unchanged.
    void appendAudio(const platform::PCMBuffer& buffer);
    /// Converts and buffers the audio, then decodes every complete chunk. Always returns "": text
    /// reaches the caller through the callbacks and finish(). A failing chunk fails the call.
    std::string process(const platform::PCMBuffer& audioBuffer);
    /// Decodes everything buffered (complete chunks, then the rest zero-extended to one chunk),
    /// then returns the text of every token since the last finish()/reset() and clears the list.
    /// Caches, decoder state, the end-of-utterance flag and counters stay.
    std::string finish();
    /// Back to the loaded state: empty buffers and token list, zero caches, fresh decoder state,
    /// counters and flags cleared.
    void reset();
    /// Buffers ⌊seconds × 16000⌋ zero samples without decoding. Throws std::invalid_argument for
    /// a negative or non-finite duration, or one too long to hold.
    void injectSilence(double seconds);
    /// Writes {"mel_features": […], "count": n} (pretty-printed) of every decoded chunk's features.
    void saveDebugFeatures(const std::filesystem::path& url);

    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int milliseconds);
    platform::ml::ModelConfiguration configuration() const;
    void setConfiguration(const platform::ml::ModelConfiguration& configuration);
    /// Samples received and not yet consumed.
    std::size_t bufferedSampleCount() const;
    /// Chunks decoded since construction or reset.
    int processedChunks() const;

private:
    struct EncoderCaches {
        platform::ml::MultiArray preCache;
        platform::ml::MultiArray cacheLastChannel;
        platform::ml::MultiArray cacheLastTime;
        platform::ml::MultiArray cacheLastChannelLen;
    };

    void resetStates();
    /// Decodes every complete chunk at the front of the buffer.
    void decodeCompleteChunks();
    void processChunkAndDecode(std::span<const float> chunk);
    void updateEndOfUtterance(bool reported, bool producedTokens);
    std::string decodedText() const;
    /// Calls a callback with the decoded text; what it throws is logged, never passed on.
    void deliver(const TextCallback& callback, const char* kind) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"StreamingEOU"};
    int processedChunks_ = 0;
    std::optional<platform::ml::Model> streamingEncoder_;
    std::optional<platform::ml::Model> decoder_;
    std::optional<platform::ml::Model> joint_;
    std::optional<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::optional<Tokenizer> tokenizer_;
    NeMoMelSpectrogram melProcessor_;
    StreamingChunkSize chunkSize_;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    bool eouDetected_ = false;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
    int eouDebounceMs_ = 1280;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::ml::ModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    std::optional<EncoderCaches> caches_;
};

}  // namespace brenvo
