#pragma once
// The application's own streaming recogniser: the Nemotron 0.6B cache-aware RNN-T model in its
// 560 ms chunk variant, as four compiled models plus a vocabulary, mirrored from the model hub
// into ~/.cache/kavel/models/nemotron-560ms (NemotronModelMirror) and run without the speech engine.
//
//   kavel::app::NemotronStreamingTranscriber nemotron;          // public hub; or ({.hubAddress = …})
//   nemotron.loadModels([](double fraction, std::optional<std::string> message) { … });
//   auto state = nemotron.makeStreamState();
//   std::string piece = nemotron.transcribeChunk(chunkOf8960Samples, state);   // " hello" or ""
//   auto [text, seconds] = nemotron.transcribe("/path/to/dictation.wav");     // trimmed text
//
// Model folder and features (all float32 unless marked int32; every input is made afresh per call):
//   preprocessor.mlmodelc           in  "audio" [1, N], "audio_length" int32 [1] = N
//                                   out "mel" [1, 128, T] (read densely), "mel_length" [1]
//   encoder/encoder_int8.mlmodelc   in  "mel" [1, 128, 65], "mel_length" int32 [1],
//                                       "cache_channel" [1, 24, 70, 1024], "cache_time" [1, 24, 1024, 8],
//                                       "cache_len" int32 [1]
//                                   out "encoded" (1024 features on axis 1, frames on the last axis),
//                                       "encoded_length" [1], "cache_channel_out", "cache_time_out",
//                                       "cache_len_out"
//   decoder.mlmodelc                in  "token" int32 [1, 1], "token_length" int32 [1] = 1,
//                                       "h_in" [2, 1, 640], "c_in" [2, 1, 640]
//                                   out "decoder_out" (handed to the joint unchanged), "h_out", "c_out"
//   joint.mlmodelc                  in  "encoder" [1, 1024, 1], "decoder" (a "decoder_out")
//                                   out "logits": 1,025 scores, 0…1023 word pieces, 1024 blank
//   tokenizer.json                  {"<decimal id>": "<piece>", …}; "▁" marks a word start
//
// Thread-safety: every operation is serialised on the object (one model call at a time), so one
// transcriber may be shared by the coordinator and a live dictation. A StreamState is a plain value
// owned by its caller, who must not let two chunks use one state at once.
#include "KavelNativeApp/Runtime/NemotronModelMirror.h"
#include "Platform/Core/LocalizedError.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace kavel::app {

class NemotronStreamingTranscriber {
public:
    /// (fraction 0…1, optional message); called on the transcriber's thread while files download.
    using ProgressCallback = NemotronModelMirror::ProgressCallback;

    static constexpr int chunkSamples = 8960;  // 560 ms at 16 kHz
    static constexpr int chunkMelFrames = 56;  // 10 ms each
    static constexpr int preEncodeCacheFrames = 9;
    static constexpr int totalMelFrames = 65;      // width of the encoder's mel input
    static constexpr int encoderOutputFrames = 7;  // 80 ms each
    static constexpr int encoderDim = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int vocabSize = 1024;
    static constexpr int blankTokenId = 1024;
    /// Most word pieces emitted for one encoder frame before the search moves on.
    static constexpr int maxSymbolsPerFrame = 10;

    /// The state of one stream, carried by its caller from chunk to chunk. The arrays are shared
    /// handles: a chunk replaces them with the models' outputs and never writes into them, so a
    /// copy taken before a chunk stays valid after it (a failed chunk can be retried from it).
    struct StreamState {
        platform::ml::MultiArray cacheChannel;  // float32 [1, 24, 70, 1024]
        platform::ml::MultiArray cacheTime;     // float32 [1, 24, 1024, 8]
        platform::ml::MultiArray cacheLen;      // int32 [1]
        platform::ml::MultiArray hState;        // float32 [2, 1, 640]
        platform::ml::MultiArray cState;        // float32 [2, 1, 640]
        int32_t lastToken = 0;                  // token id 0, not blank, at the start
        std::vector<int32_t> allTokens;
    };

    /// The transcriber's own failures; `what()` is the description.
    class TranscriberError : public platform::LocalizedError {
    public:
        enum class Case { downloadFailed, preprocessingFailed, decodingFailed, notLoaded };

        static TranscriberError downloadFailed(const std::string& message);
        static TranscriberError preprocessingFailed(const std::string& message);
        static TranscriberError decodingFailed(const std::string& message);
        static TranscriberError notLoaded();

        Case errorCase() const { return case_; }
        /// The message of the first three cases ("" for notLoaded).
        const std::string& message() const { return message_; }

    private:
        TranscriberError(Case errorCase, std::string message, const std::string& description)
            : LocalizedError(description), case_(errorCase), message_(std::move(message)) {}
        Case case_;
        std::string message_;
    };

    /// A whole file's text (trimmed) and the seconds spent recognising it.
    struct FileTranscription {
        std::string text;
        double processingTime = 0;
    };

    /// Nothing loaded; the mirror uses the public hub and the user's cache folder.
    NemotronStreamingTranscriber();
    /// Nothing loaded; the mirror uses the given hub address and cache folder.
    explicit NemotronStreamingTranscriber(NemotronModelMirror::Settings mirrorSettings);
    ~NemotronStreamingTranscriber();
    NemotronStreamingTranscriber(const NemotronStreamingTranscriber&) = delete;
    NemotronStreamingTranscriber& operator=(const NemotronStreamingTranscriber&) = delete;

    /// Mirrors the model folder (progress only while files download), loads the four models and the
    /// vocabulary. Returns at once when already loaded. Mirror, model-load and tokenizer errors are
    /// thrown unchanged; a failed load leaves the transcriber not loaded. A stop request ends a
    /// download at once (its partial file removed) and the load after it:
    /// platform::CancellationError.
    void loadModels(const ProgressCallback& progress = {}, std::stop_token stop = {});

    /// A fresh state: zero caches and LSTM state, last token 0, no tokens.
    StreamState makeStreamState();

    /// Recognises one chunk of 16 kHz samples (normally 8,960) and advances `state`. Returns the
    /// text of the tokens this chunk added (pieces joined, "▁" → " ", not trimmed; "" for none).
    /// Throws TranscriberError (notLoaded, preprocessingFailed, decodingFailed) or the model
    /// runtime's error; `state` is then unspecified and the caller continues from its own copy.
    std::string transcribeChunk(std::span<const float> samples, StreamState& state);

    /// Recognises a 16-bit mono 16 kHz WAV file with the plain 44-byte header, fed in 8,960-sample
    /// slices through one fresh state. Throws notLoaded, decodingFailed("WAV too small") for a file
    /// of 44 bytes or fewer, the file system's error, or those of transcribeChunk.
    FileTranscription transcribe(const std::filesystem::path& wavURL);

    /// Releases the models and the vocabulary; a later loadModels loads again from the cache.
    void shutdown();

    bool isLoaded() const;
    /// Entries in the loaded vocabulary (0 before loading or for a vocabulary of the wrong form).
    size_t vocabularyCount() const;

    /// Pieces of `tokens` joined, ids without a piece skipped, every "▁" replaced by one space.
    static std::string textOfTokens(const std::map<int32_t, std::string>& tokenizer, std::span<const int32_t> tokens);
    /// Reads a tokenizer.json body: an object whose values are all strings gives the entries whose
    /// key is a decimal integer (optional sign); any other form gives an empty map. Throws the JSON
    /// parser's error for text that is not JSON.
    static std::map<int32_t, std::string> parseTokenizer(const std::string& json);

private:
    struct Models;
    std::string transcribeChunkLocked(std::span<const float> samples, StreamState& state);

    mutable std::mutex mutex_;
    NemotronModelMirror mirror_;
    std::unique_ptr<Models> models_;
    std::map<int32_t, std::string> tokenizer_;
    bool loaded_ = false;
};

}  // namespace kavel::app
