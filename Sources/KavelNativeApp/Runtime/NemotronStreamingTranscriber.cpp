/*
 * Recognises speech one chunk at a time: samples become mel frames in the preprocessor, feature
 * frames in the encoder, and token ids in a search loop over the decoder and joint, which the
 * vocabulary finally turns into text. What one chunk hands to the next travels in a StreamState
 * owned by the caller; the models, vocabulary and loaded flag belong to the object and sit behind
 * one mutex. Loading has to succeed before recognition, which otherwise throws notLoaded. The
 * mutex is not recursive, so the locking entry points share their work through freshStreamState
 * and transcribeChunkLocked, which take no lock themselves.
 */
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/DecimalInteger.h"
#include "Platform/ML/Model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace kavel::app {
namespace fs = std::filesystem;
using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;

using TranscriberError = NemotronStreamingTranscriber::TranscriberError;

TranscriberError TranscriberError::downloadFailed(const std::string& message) {
    return {Case::downloadFailed, message, "Download failed: " + message};
}
// The bare message is stored beside the prefixed description, so a missing mel gives message() "No
// mel output" and the description "Preprocessing failed: No mel output".
TranscriberError TranscriberError::preprocessingFailed(const std::string& message) {
    return {Case::preprocessingFailed, message, "Preprocessing failed: " + message};
}
TranscriberError TranscriberError::decodingFailed(const std::string& message) {
    return {Case::decodingFailed, message, "Decoding failed: " + message};
}
TranscriberError TranscriberError::notLoaded() {
    return {Case::notLoaded, "", "Nemotron models not loaded."};
}

// Defined here so that the header needs only a forward declaration. The members are optional
// because the object exists, empty, before a load and after shutdown.
struct NemotronStreamingTranscriber::Models {
    std::optional<Model> preprocessor;
    std::optional<Model> encoder;
    std::optional<Model> decoder;
    std::optional<Model> joint;
    bool complete() const { return preprocessor && encoder && decoder && joint; }
};

namespace {

// Only element 0 is written, so the shape must hold exactly one element: {1} for lengths, {1, 1}
// for the decoder's token. The value has to fit in 32 bits, as the cast does not check it.
MultiArray int32Scalar(int64_t value, std::vector<int64_t> shape = {1}) {
    MultiArray array(std::move(shape), ArrayDataType::int32);
    array.data<int32_t>()[0] = static_cast<int32_t>(value);
    return array;
}

bool isFloating(ArrayDataType type) {
    return type == ArrayDataType::float16 || type == ArrayDataType::float32 || type == ArrayDataType::float64;
}

// A length output ("mel_length", "encoded_length"): one whole, finite, non-negative number.
std::optional<int64_t> lengthValue(const MultiArray& array) {
    // An empty array is refused first, because value(0) needs an element to read.
    if (array.count() < 1 || !(isFloating(array.dataType()) || array.dataType() == ArrayDataType::int32)) {
        return std::nullopt;
    }
    const double value = array.value(0);
    // NaN passes both comparisons, hence the separate finiteness test. The range is settled before
    // the cast because converting an out-of-range double to an integer is undefined. The cast
    // itself drops a fraction, so 7.9 gives 7.
    if (!std::isfinite(value) || value < 0 || value > static_cast<double>(INT32_MAX)) return std::nullopt;
    return static_cast<int64_t>(value);
}

// A carried array (an encoder cache, an LSTM state) must keep the state's own shape and type, or
// the next chunk would hand the models something else.
bool sameLayout(const MultiArray& next, const MultiArray& current) {
    return next.shape() == current.shape() && next.dataType() == current.dataType();
}

// "decoder_out" goes to the joint unchanged, so its shape is whatever the joint declares for "decoder"
// (-1 for a flexible axis; no declared shape takes any).
bool fitsInput(const MultiArray& array, const platform::ml::FeatureDescription* input) {
    if (input == nullptr || input->shape.empty()) return true;
    // Equal rank comes first, since the loop indexes both shapes with the same axis. A declared
    // [1, 640, -1] then accepts [1, 640, 3] but refuses [1, 512, 3].
    if (array.shape().size() != input->shape.size()) return false;
    for (std::size_t axis = 0; axis < input->shape.size(); ++axis) {
        if (input->shape[axis] >= 0 && input->shape[axis] != array.shape()[axis]) return false;
    }
    return true;
}

}  // namespace

NemotronStreamingTranscriber::NemotronStreamingTranscriber()
    : NemotronStreamingTranscriber(NemotronModelMirror::Settings{}) {}

// models_ is set from the start and shutdown puts in a new empty set, so the other methods can
// dereference it without a null test.
NemotronStreamingTranscriber::NemotronStreamingTranscriber(NemotronModelMirror::Settings mirrorSettings)
    : mirror_(std::move(mirrorSettings)), models_(std::make_unique<Models>()) {}

// Defaulted here, not in the header, because unique_ptr can only delete Models where the type is
// complete.
NemotronStreamingTranscriber::~NemotronStreamingTranscriber() = default;

// The lock is held through download and load, so a second caller waits and then finds loaded_ set;
// isLoaded and vocabularyCount wait as well.
void NemotronStreamingTranscriber::loadModels(const ProgressCallback& progress, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (loaded_) return;
    const fs::path folder = mirror_.ensureModelsDownloaded(progress, stop);
    // The model loads below take no stop token, so a stop request is looked for before and after
    // them.
    platform::throwIfCancelled(stop);
    runtimeLog::line("[nemotron] loading CoreML models...");

    const platform::ml::ModelConfiguration configuration{.computeUnits = platform::ml::ComputeUnits::all};
    // If a later step throws, the models already assigned stay in place, but loaded_ is still
    // false and the next load overwrites them.
    models_->preprocessor = Model::load(folder / "preprocessor.mlmodelc", configuration);
    models_->encoder = Model::load(folder / "encoder" / "encoder_int8.mlmodelc", configuration);
    models_->decoder = Model::load(folder / "decoder.mlmodelc", configuration);
    models_->joint = Model::load(folder / "joint.mlmodelc", configuration);

    const fs::path tokenizerFile = folder / "tokenizer.json";
    std::ifstream input(tokenizerFile, std::ios::binary);
    if (!input) {
        throw fs::filesystem_error("cannot read the vocabulary", tokenizerFile,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const std::string body{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    // A vocabulary of the wrong form gives an empty map and does not fail the load; recognition
    // then runs, but every token is skipped and the text stays empty.
    tokenizer_ = parseTokenizer(body);

    platform::throwIfCancelled(stop);
    // Set last, so that an exception anywhere above leaves the transcriber not loaded.
    loaded_ = true;
    runtimeLog::line("[nemotron] models ready (" + std::to_string(tokenizer_.size()) + " vocab tokens)");
}

namespace {

// Takes no lock because transcribe calls it with mutex_ already held; calling makeStreamState
// there would deadlock.
NemotronStreamingTranscriber::StreamState freshStreamState() {
    using T = NemotronStreamingTranscriber;
    T::StreamState state;
    // These shapes and types fix the layout for the whole stream, because sameLayout compares each
    // carried output with the array now in the state.
    state.cacheChannel = MultiArray({1, 24, 70, T::encoderDim}, ArrayDataType::float32);
    state.cacheTime = MultiArray({1, 24, T::encoderDim, 8}, ArrayDataType::float32);
    state.cacheLen = MultiArray({1}, ArrayDataType::int32);
    state.hState = MultiArray({2, 1, T::decoderHiddenSize}, ArrayDataType::float32);
    state.cState = MultiArray({2, 1, T::decoderHiddenSize}, ArrayDataType::float32);
    return state;
}

}  // namespace

NemotronStreamingTranscriber::StreamState NemotronStreamingTranscriber::makeStreamState() {
    std::lock_guard lock(mutex_);
    return freshStreamState();
}

std::string NemotronStreamingTranscriber::transcribeChunk(std::span<const float> samples, StreamState& state) {
    std::lock_guard lock(mutex_);
    return transcribeChunkLocked(samples, state);
}

// The caller must hold mutex_. Tokens are appended to state.allTokens, and only the text of those
// added by this call is returned.
std::string NemotronStreamingTranscriber::transcribeChunkLocked(std::span<const float> samples, StreamState& state) {
    if (!loaded_ || !models_->complete()) throw TranscriberError::notLoaded();
    // Remembers where this chunk's tokens begin, so the return statement can leave out earlier
    // ones.
    const size_t firstNewToken = state.allTokens.size();
    const auto sampleCount = static_cast<int64_t>(samples.size());

    // Preprocessor: audio to 128 mel bins.
    MultiArray audio({1, sampleCount}, ArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    const DictionaryFeatureProvider melOut = models_->preprocessor->prediction(DictionaryFeatureProvider(
        {{"audio", FeatureValue(audio)}, {"audio_length", FeatureValue(int32Scalar(sampleCount))}}));
    const MultiArray* mel = melOut.multiArray("mel");
    const MultiArray* melLength = melOut.multiArray("mel_length");
    constexpr int64_t bins = 128;
    // Every output is checked before it is read: [1, 128, T] floating-point mel, a usable length.
    const std::optional<int64_t> melLengthValue = melLength ? lengthValue(*melLength) : std::nullopt;
    if (!mel || !melLengthValue || mel->shape().size() != 3 || mel->shape()[0] != 1 || mel->shape()[1] != bins ||
        !isFloating(mel->dataType())) {
        throw TranscriberError::preprocessingFailed("No mel output");
    }

    // Encoder input: only this chunk's frames, zero-padded to 65 columns; context travels in the caches.
    const int64_t frames = mel->shape()[2];
    // The row copy below computes plain offsets into float32 data, so a mel of another type or
    // with gaps between its elements is converted first.
    const MultiArray denseMel = mel->dataType() == ArrayDataType::float32 && mel->isContiguous()
                                    ? *mel
                                    : mel->converted(ArrayDataType::float32);
    // With 56 frames, each row gets 56 values and keeps 9 zeros at its end; with 70 frames, the
    // last 5 are dropped.
    const int64_t copied = std::min<int64_t>(frames, totalMelFrames);
    MultiArray encoderMel({1, bins, totalMelFrames}, ArrayDataType::float32);
    const float* melData = denseMel.data<float>();
    float* encoderMelData = encoderMel.data<float>();
    for (int64_t bin = 0; bin < bins && copied > 0; ++bin) {
        // Source rows are `frames` long and target rows 65, so with 56 frames bin 2 is read from
        // offset 112 and written at offset 130.
        std::copy_n(melData + bin * frames, copied, encoderMelData + bin * totalMelFrames);
    }
    // Capped so that the encoder is never told of more columns than its input has.
    const int64_t melFrames = std::min<int64_t>(*melLengthValue, totalMelFrames);

    const DictionaryFeatureProvider encoderOut = models_->encoder->prediction(DictionaryFeatureProvider({
        {"mel", FeatureValue(encoderMel)},
        {"mel_length", FeatureValue(int32Scalar(melFrames))},
        {"cache_channel", FeatureValue(state.cacheChannel)},
        {"cache_time", FeatureValue(state.cacheTime)},
        {"cache_len", FeatureValue(state.cacheLen)},
    }));
    const MultiArray* encoded = encoderOut.multiArray("encoded");
    const MultiArray* encodedLength = encoderOut.multiArray("encoded_length");
    // "encoded" is [1, 1024, frames] of floating point; the caches keep the state's layout.
    const std::optional<int64_t> encodedLengthValue = encodedLength ? lengthValue(*encodedLength) : std::nullopt;
    if (!encoded || !encodedLengthValue || encoded->shape().size() != 3 || encoded->shape()[0] != 1 ||
        encoded->shape()[1] != encoderDim || !isFloating(encoded->dataType())) {
        throw TranscriberError::decodingFailed("No encoder output");
    }
    const MultiArray* cacheChannelOut = encoderOut.multiArray("cache_channel_out");
    const MultiArray* cacheTimeOut = encoderOut.multiArray("cache_time_out");
    const MultiArray* cacheLenOut = encoderOut.multiArray("cache_len_out");
    // All three outputs are checked before the first is stored, so a mismatch here leaves the
    // state as it was. A missing output is accepted, and the state then keeps its former array.
    if ((cacheChannelOut && !sameLayout(*cacheChannelOut, state.cacheChannel)) ||
        (cacheTimeOut && !sameLayout(*cacheTimeOut, state.cacheTime)) ||
        (cacheLenOut && !sameLayout(*cacheLenOut, state.cacheLen))) {
        throw TranscriberError::decodingFailed("No encoder output");
    }
    // From here on the state has moved forward. If the search below throws, the new caches stand
    // beside an unfinished token list, which is why a retry must start from a copy taken before
    // the chunk.
    if (cacheChannelOut) state.cacheChannel = *cacheChannelOut;
    if (cacheTimeOut) state.cacheTime = *cacheTimeOut;
    if (cacheLenOut) state.cacheLen = *cacheLenOut;

    // Never read past the frames the encoder actually returned, whatever its length output says.
    const MultiArray encodedFloat =
        encoded->dataType() == ArrayDataType::float32 ? *encoded : encoded->converted(ArrayDataType::float32);
    // Strides are used because this array, unlike the mel, is not made contiguous. With dense [1,
    // 1024, 7] data they are 7 and 1, so feature 2 of frame 3 lies at 2 * 7 + 3 = 17.
    const int64_t featureStride = encodedFloat.strides()[1];
    const int64_t frameStride = encodedFloat.strides()[2];
    const int64_t frameCount = std::min(*encodedLengthValue, encodedFloat.shape()[2]);
    const float* encodedData = encodedFloat.data<float>();

    // Greedy RNN-T search, at most ten symbols per frame. The decoder output only changes when a
    // token is emitted, so it is reused across blanks.
    std::optional<DictionaryFeatureProvider> decoderOut;
    const platform::ml::FeatureDescription* jointDecoderInput = models_->joint->modelDescription().input("decoder");
    for (int64_t frame = 0; frame < frameCount; ++frame) {
        MultiArray encoderFrame({1, encoderDim, 1}, ArrayDataType::float32);
        float* frameData = encoderFrame.data<float>();
        for (int64_t d = 0; d < encoderDim; ++d) frameData[d] = encodedData[d * featureStride + frame * frameStride];

        // Counts down the symbols still allowed for this frame; a blank normally ends the loop
        // earlier.
        int budget = maxSymbolsPerFrame;
        while (true) {
            // The decoder runs at the chunk's first frame and again after each emitted token. The
            // state holds the LSTM arrays from before lastToken was fed in, and the outputs of
            // this run are stored only when a token follows. A chunk that ends in blanks therefore
            // leaves the pair unchanged, and the next chunk can feed the same lastToken again
            // without counting it twice.
            if (!decoderOut) {
                decoderOut = models_->decoder->prediction(DictionaryFeatureProvider({
                    {"token", FeatureValue(int32Scalar(state.lastToken, {1, 1}))},
                    {"token_length", FeatureValue(int32Scalar(1))},
                    {"h_in", FeatureValue(state.hState)},
                    {"c_in", FeatureValue(state.cState)},
                }));
            }
            const MultiArray* decoded = decoderOut->multiArray("decoder_out");
            const MultiArray* hOut = decoderOut->multiArray("h_out");
            const MultiArray* cOut = decoderOut->multiArray("c_out");
            if (!decoded || !fitsInput(*decoded, jointDecoderInput) || (hOut && !sameLayout(*hOut, state.hState)) ||
                (cOut && !sameLayout(*cOut, state.cState))) {
                throw TranscriberError::decodingFailed("No decoder output");
            }

            const DictionaryFeatureProvider jointOut = models_->joint->prediction(DictionaryFeatureProvider(
                {{"encoder", FeatureValue(encoderFrame)}, {"decoder", FeatureValue(*decoded)}}));
            const MultiArray* logits = jointOut.multiArray("logits");
            // One score per piece and one for blank, in floating point.
            if (!logits || logits->count() != blankTokenId + 1 || !isFloating(logits->dataType())) {
                throw TranscriberError::decodingFailed("No joint logits");
            }
            const std::vector<float> scores = logits->toFloatVector();
            // max_element returns the first of equal scores. Blank has the highest index, so a tie
            // between a piece and blank goes to the piece.
            const auto best = static_cast<int32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
            // Blank moves on to the next frame and keeps decoderOut, since neither lastToken nor
            // the LSTM state has changed.
            if (best == blankTokenId) break;

            state.allTokens.push_back(best);
            state.lastToken = best;
            // The two LSTM arrays are replaced together or not at all, so they always come from
            // the same decoder run. They are taken before the reset below because hOut and cOut
            // were obtained from decoderOut.
            if (hOut && cOut) {
                state.hState = *hOut;
                state.cState = *cOut;
            }
            decoderOut.reset();
            // The test follows the emission: the budget is 10 at the first token and 1 at the
            // tenth, which is still kept before the loop ends.
            if (budget < 2) break;
            --budget;
        }
    }
    // A leading space from a word-start mark is kept, so the caller can append chunk texts
    // directly: " hel" and "lo" give " hello".
    return textOfTokens(tokenizer_, std::span<const int32_t>(state.allTokens).subspan(firstNewToken));
}

// Holds the lock for the whole file, so chunks of a live stream wait until it is finished.
NemotronStreamingTranscriber::FileTranscription NemotronStreamingTranscriber::transcribe(const fs::path& wavURL) {
    std::lock_guard lock(mutex_);
    if (!loaded_) throw TranscriberError::notLoaded();
    const std::vector<std::uint8_t> bytes = TemporaryWav::readFile(wavURL);
    // A file of just the header's size has no samples, so it is refused too.
    if (bytes.size() <= TemporaryWav::headerSize) throw TranscriberError::decodingFailed("WAV too small");
    const std::vector<float> samples = TemporaryWav::readSamples(bytes);
    const size_t count = samples.size();

    const auto start = std::chrono::steady_clock::now();
    StreamState state = freshStreamState();
    // 20,000 samples are fed as 8,960, 8,960 and 2,080; the last slice is passed at its real
    // length.
    for (size_t offset = 0; offset < count; offset += chunkSamples) {
        const size_t length = std::min<size_t>(chunkSamples, count - offset);
        // The chunk's own text is ignored, because the state collects all tokens and they are
        // joined once at the end.
        transcribeChunkLocked(std::span<const float>(samples).subspan(offset, length), state);
    }
    // The time covers the recognition loop and the fresh state, not reading or converting the
    // file.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {platform::ascii::trimmed(textOfTokens(tokenizer_, state.allTokens)), seconds};
}

void NemotronStreamingTranscriber::shutdown() {
    std::lock_guard lock(mutex_);
    // Waits for a running chunk through the lock, then swaps in an empty set instead of null, so
    // models_ stays valid to dereference.
    models_ = std::make_unique<Models>();
    tokenizer_.clear();
    loaded_ = false;
}

bool NemotronStreamingTranscriber::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

size_t NemotronStreamingTranscriber::vocabularyCount() const {
    std::lock_guard lock(mutex_);
    return tokenizer_.size();
}

// Pieces are joined before marks are replaced, so a mark whose bytes are spread over two pieces is
// still found.
std::string NemotronStreamingTranscriber::textOfTokens(const std::map<int32_t, std::string>& tokenizer,
                                                       std::span<const int32_t> tokens) {
    std::string joined;
    for (const int32_t token : tokens) {
        const auto piece = tokenizer.find(token);
        if (piece != tokenizer.end()) joined += piece->second;
    }
    static const std::string wordStart = "\xE2\x96\x81";  // U+2581
    std::string text;
    text.reserve(joined.size());
    // The scan goes byte by byte; other UTF-8 characters are copied through unchanged, because the
    // mark's first byte cannot occur inside another character.
    for (size_t i = 0; i < joined.size();) {
        if (joined.compare(i, wordStart.size(), wordStart) == 0) {
            text += ' ';
            i += wordStart.size();
        } else {
            text += joined[i++];
        }
    }
    return text;
}

std::map<int32_t, std::string> NemotronStreamingTranscriber::parseTokenizer(const std::string& json) {
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(json);
    std::map<int32_t, std::string> tokenizer;
    if (!document.is_object()) return tokenizer;
    // Values are checked in a pass of their own, so one that is not a string rejects the whole
    // vocabulary instead of leaving a partial one.
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) return {};
    }
    for (const auto& [key, value] : document.items()) {
        const std::optional<int64_t> id = platform::parseDecimalInt64(key);
        // The range is tested before the narrowing cast, which could otherwise turn a large key
        // into some other token's id.
        if (!id || *id < INT32_MIN || *id > INT32_MAX) continue;
        // If two keys parse to the same id, the later one in the document wins, as ordered_json
        // keeps the document's order.
        tokenizer[static_cast<int32_t>(*id)] = value.get<std::string>();
    }
    return tokenizer;
}

}  // namespace kavel::app
