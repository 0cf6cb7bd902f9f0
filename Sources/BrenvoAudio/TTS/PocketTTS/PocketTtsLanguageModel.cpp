/*
 * Runs the two step models while carrying their key-value cache in a KVCacheState owned by the
 * caller. embedTokens turns ids into rows, and the prefill functions feed voice frames and then
 * those rows through runCondStep, one position per call. runFlowLMStep then continues from the
 * same state, returning a transformer output and an end-of-sequence logit. Both steps bind the
 * state's arrays as inputs, offer the caches as output storage and take the results back through
 * storeCacheOutputs, so steps on one state must run in sequence. The reset and copy functions use
 * the position counters to touch only the filled part of a cache.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"

#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace brenvo::PocketTtsSynthesizer {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// Built on the first call, which C++ makes safe between threads, so it does not depend on the
// initialisation order of other globals.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

namespace CondStepKeys {
// Entry i is the output stored as cache i, so the order matters: the caches share one shape, and
// two swapped names would pass the checks and mix up layers. The name without a number belongs to
// the last layer.
const std::array<std::string, 6> cacheKeys = {
    "new_cache_1_internal_tensor_assign_2", "new_cache_3_internal_tensor_assign_2",
    "new_cache_5_internal_tensor_assign_2", "new_cache_7_internal_tensor_assign_2",
    "new_cache_9_internal_tensor_assign_2", "new_cache_internal_tensor_assign_2"};
// Paired by index with cacheKeys: entry i is the counter that goes with cache i.
const std::array<std::string, 6> positionKeys = {"var_445", "var_864", "var_1283", "var_1702", "var_2121", "var_2365"};
}  // namespace CondStepKeys

namespace FlowLMStepKeys {
// Copied while globals are initialised, which within one source file follows the order of
// definition. The CondStepKeys table must therefore stay above this one.
const std::array<std::string, 6> cacheKeys = CondStepKeys::cacheKeys;
// The two models share their cache output names but not their position output names, so each needs
// a table of its own.
const std::array<std::string, 6> positionKeys = {"var_458", "var_877", "var_1296", "var_1715", "var_2134", "var_2553"};
}  // namespace FlowLMStepKeys

namespace {

// Loops up to this number index the six-entry name tables, so it must not exceed 6.
constexpr int64_t layers = PocketTtsConstants::kvCacheLayers;

const std::array<std::string, 6> cacheInputs = {"cache0", "cache1", "cache2", "cache3", "cache4", "cache5"};
const std::array<std::string, 6> positionInputs = {"position0", "position1", "position2",
                                                   "position3", "position4", "position5"};

// Called before each prediction because storeCacheOutputs replaces the state's arrays after the
// previous one; inputs left bound from then could be stale.
void addCacheInputs(DictionaryFeatureProvider& input, const KVCacheState& state) {
    for (int64_t i = 0; i < layers; ++i) {
        input.setMultiArray(cacheInputs[i], state.caches[i]);
        input.setMultiArray(positionInputs[i], state.positions[i]);
    }
}

/// A float32 output of at least `count` elements, taken as it is.
const MultiArray* checkedArray(const DictionaryFeatureProvider& output, const std::string& name, int64_t count) {
    // An absent, mistyped or short output ends in the same nullptr, and the caller words the
    // error. Callers keep `output` alive for as long as they use the pointer.
    const MultiArray* array = output.multiArray(name);
    if (!array || array->dataType() != ArrayDataType::float32 || array->count() < count) return nullptr;
    return array;
}

/// The cache outputs are written into the state's own arrays: a model that updates its cache in
/// place costs no copy, and any other costs one copy instead of a fresh 24 MiB allocation.
const platform::ml::PredictionOptions& cacheBackings(const KVCacheState& state,
                                                     platform::ml::PredictionOptions& options,
                                                     const std::array<std::string, 6>& cacheKeys) {
    // Overwrites the entries of the previous step, so the options kept in the state follow the
    // current arrays and do not grow. Positions get no backing.
    for (int64_t i = 0; i < layers; ++i) options.outputBackings.insert_or_assign(cacheKeys[i], state.caches[i]);
    return options;
}

// Moves one prediction's caches and counters into the state, layer by layer. A throw at layer 3
// leaves layers 0 to 2 already advanced and the rest behind, which is why a state cannot be used
// after a failure.
void storeCacheOutputs(const DictionaryFeatureProvider& output, KVCacheState& state,
                       const std::array<std::string, 6>& cacheKeys, const std::array<std::string, 6>& positionKeys,
                       const std::string& modelName) {
    const int64_t cacheCount = state.caches[0].count();
    for (int64_t i = 0; i < layers; ++i) {
        // The arrays become the next call's inputs, so they must keep the cache's shape.
        const MultiArray* cache = checkedArray(output, cacheKeys[i], cacheCount);
        // The count alone would accept the same number of values in another arrangement, so the
        // shape is compared too.
        if (!cache || cache->shape() != state.caches[i].shape()) {
            throw PocketTTSError::processingFailed("Missing " + modelName + " cache output: " + cacheKeys[i]);
        }
        // One element is enough here, since only the first value of a counter is read.
        const MultiArray* position = checkedArray(output, positionKeys[i], 1);
        if (!position) {
            throw PocketTTSError::processingFailed("Missing " + modelName + " position output: " + positionKeys[i]);
        }
        state.caches[i] = *cache;
        state.positions[i] = *position;
    }
}

// Does no checks: the caller makes sure that `source` holds `count` floats and that the shape has
// room for them.
MultiArray copyInto(std::vector<int64_t> shape, const float* source, int64_t count) {
    MultiArray array(std::move(shape), ArrayDataType::float32);
    std::memcpy(array.data<float>(), source, static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

}  // namespace

// The first axis separates keys from values and the third is the position. One position is
// therefore 16 × 64 = 1024 neighbouring floats in each half, the layout that zeroPositions and
// copyKVCacheState compute with.
const std::vector<int64_t>& cacheShape() {
    static const std::vector<int64_t> shape{2, 1, PocketTtsConstants::kvCacheMaxLen, 16, 64};
    return shape;
}

KVCacheState emptyKVCacheState() {
    KVCacheState state;
    state.caches.reserve(layers);
    state.positions.reserve(layers);
    for (int64_t i = 0; i < layers; ++i) {
        // 24 MiB a layer, of which a chunk fills a few positions: zero pages cost only what is written.
        state.caches.push_back(MultiArray::zeroPages(cacheShape(), ArrayDataType::float32));
        state.positions.emplace_back(std::vector<int64_t>{1}, ArrayDataType::float32);
    }
    return state;
}

namespace {

/// The positions a state's counter says were written, when it is a whole count within the cache.
std::optional<std::size_t> writtenPositions(const MultiArray& position) {
    // An empty array becomes -1 and so fails the range test below.
    const double filled = position.count() > 0 ? position.floatValue(0) : -1.0;
    // Written as a negated range test so that NaN, which fails both comparisons, is also turned
    // away.
    if (!(filled >= 0.0 && filled <= static_cast<double>(PocketTtsConstants::kvCacheMaxLen))) return std::nullopt;
    // Rounds a fractional counter up, so 12.5 gives 13 and no position that may have been written
    // is missed.
    return static_cast<std::size_t>(std::ceil(filled));
}

// Guards the raw pointer arithmetic: offsets computed from positionFloats and halfFloats are right
// only for this exact shape, type and gapless layout.
bool isPlainCache(const MultiArray& cache) {
    return cache.shape() == cacheShape() && cache.dataType() == ArrayDataType::float32 && cache.isContiguous();
}

// Must equal the 16 × 64 floats per position in cacheShape, or the offsets would land in the wrong
// positions.
constexpr std::size_t positionFloats = PocketTtsConstants::transformerDim;
// The distance from a position's keys to the same position's values.
constexpr std::size_t halfFloats = PocketTtsConstants::kvCacheMaxLen * positionFloats;

/// Zeroes positions [from, to) of both halves (keys and values) of a plain cache.
void zeroPositions(MultiArray& cache, std::size_t from, std::size_t to) {
    // The sizes are unsigned, so to - from would wrap to a huge length. copyKVCacheState relies on
    // this return when the source is filled as far as the target or further. For from = 3 and to =
    // 5, floats 3072 to 5119 of each half are cleared.
    if (to <= from) return;
    float* keys = cache.data<float>();
    std::memset(keys + from * positionFloats, 0, (to - from) * positionFloats * sizeof(float));
    std::memset(keys + halfFloats + from * positionFloats, 0, (to - from) * positionFloats * sizeof(float));
}

}  // namespace

void resetKVCacheState(KVCacheState& state) {
    // A state without the expected number of arrays, such as a default-constructed one, is rebuilt
    // whole, including its kept inputs and backings.
    if (state.caches.size() != layers || state.positions.size() != layers) {
        state = emptyKVCacheState();
        return;
    }
    for (int64_t i = 0; i < layers; ++i) {
        MultiArray& cache = state.caches[i];
        // Must be read before the counter is replaced at the end of the loop body; afterwards
        // there is no record of how much to clear.
        const std::optional<std::size_t> used = writtenPositions(state.positions[i]);
        if (!isPlainCache(cache)) {
            cache = MultiArray::zeroPages(cacheShape(), ArrayDataType::float32);
        } else if (used) {
            // Only the positions below the counter were written: zeroing those keys and values keeps
            // the pages the next chunk writes again. Handing all 24 MiB back cost a TLB flush on
            // every core and a page fault per position and layer in the next prefill.
            zeroPositions(cache, 0, *used);
        } else {
            cache.fill(0.0);  // a counter out of range: every position, as zero pages handed back
        }
        // A new array is put in place instead of writing 0 into the old one, which may be an
        // output the model handed over.
        state.positions[i] = MultiArray(std::vector<int64_t>{1}, ArrayDataType::float32);
    }
}

// The source must hold a full set of layers; the target may be empty. The kept inputs and backings
// are not copied, because each step points them at the state's own arrays again.
void copyKVCacheState(const KVCacheState& source, KVCacheState& target) {
    if (target.caches.size() != layers || target.positions.size() != layers) target = emptyKVCacheState();
    for (int64_t i = 0; i < layers; ++i) {
        MultiArray& cache = target.caches[i];
        const MultiArray& from = source.caches[i];
        const std::optional<std::size_t> sourceUsed = writtenPositions(source.positions[i]);
        // The target's old counter tells how far its stale content reaches, so it is read before
        // being overwritten below.
        const std::optional<std::size_t> targetUsed = writtenPositions(target.positions[i]);
        if (isPlainCache(cache) && isPlainCache(from) && sourceUsed && targetUsed) {
            // As in resetKVCacheState, nothing past either counter was written: the source's
            // filled positions are copied and the rest the target had filled are zeroed.
            const std::size_t bytes = *sourceUsed * positionFloats * sizeof(float);
            // Keys and values lie in separate halves, so the filled range takes two copies. With
            // 125 positions in the source and 300 in the target, positions 0 to 124 are copied and
            // 125 to 299 zeroed.
            std::memcpy(cache.data<float>(), from.data<float>(), bytes);
            std::memcpy(cache.data<float>() + halfFloats, from.data<float>() + halfFloats, bytes);
            zeroPositions(cache, *sourceUsed, *targetUsed);
        } else {
            // A clone, because plain assignment could leave both states on the same storage, and
            // the next step on one would then write into the other's cache.
            cache = from.clone();
        }
        target.positions[i] = source.positions[i].clone();
    }
}

// Adds one conditioning vector to the cache. The result is only the changed state: caches and
// counters come back through storeCacheOutputs, and nothing is returned.
void runCondStep(const MultiArray& conditioning, KVCacheState& state, const platform::ml::Model& model) {
    DictionaryFeatureProvider& input = state.condInputs;
    input.setMultiArray("conditioning", conditioning);
    addCacheInputs(input, state);
    const DictionaryFeatureProvider output =
        model.prediction(input, cacheBackings(state, state.condBackings, CondStepKeys::cacheKeys));
    storeCacheOutputs(output, state, CondStepKeys::cacheKeys, CondStepKeys::positionKeys, "cond_step");
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const platform::ml::Model& model) {
    KVCacheState state = emptyKVCacheState();
    prefillKVCache(voiceData, textEmbeddings, model, state);
    return state;
}

int64_t prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                       const platform::ml::Model& model, KVCacheState& state) {
    // The inner call is an argument, so the voice prompt is in the cache before any text is fed,
    // and its count tells prefillText where to go on. 125 frames and 40 rows give 165 when the
    // cache has room.
    return prefillText(textEmbeddings, prefillVoicePrompt(voiceData, model, state), model, state);
}

namespace {

/// Feeds `dim` floats of `source` from `offset` into the cache through one reused input array
/// (a prediction keeps no reference to its inputs).
class CondStepFeeder {
public:
    // Keeps references only, so the model and the state must outlive the feeder.
    CondStepFeeder(const platform::ml::Model& model, KVCacheState& state) : model_(model), state_(state) {}
    void feed(const std::vector<float>& source, int64_t offset) {
        constexpr int64_t dim = PocketTtsConstants::embeddingDim;
        // Checked before anything is copied. For the third voice frame with 1024 values per frame,
        // offset is 2048 and the source must hold 3072. Callers pass offsets of 0 or more.
        if (static_cast<std::size_t>(offset + dim) > source.size()) {
            throw PocketTTSError::processingFailed("Conditioning source holds fewer than " +
                                                   std::to_string(offset + dim) + " values");
        }
        std::memcpy(conditioning_.data<float>(), source.data() + offset, static_cast<std::size_t>(dim) * sizeof(float));
        runCondStep(conditioning_, state_, model_);
    }

private:
    const platform::ml::Model& model_;
    KVCacheState& state_;
    MultiArray conditioning_{{1, 1, PocketTtsConstants::embeddingDim}, ArrayDataType::float32};
};

}  // namespace

int64_t prefillVoicePrompt(const PocketTtsVoiceData& voiceData, const platform::ml::Model& model, KVCacheState& state) {
    // Nothing is written past the cache.
    const int64_t frames = std::clamp<int64_t>(voiceData.promptLength, 0, PocketTtsConstants::kvCacheMaxLen);
    CondStepFeeder feeder(model, state);
    // The frame count comes from promptLength, not from the size of audioPrompt. If the data is
    // shorter than announced, feed throws after the earlier frames have already entered the state.
    for (int64_t frame = 0; frame < frames; ++frame)
        feeder.feed(voiceData.audioPrompt, frame * PocketTtsConstants::embeddingDim);
    // A negative promptLength was clamped to 0 frames and gives no warning; only frames cut off at
    // the end of the cache do.
    if (frames < voiceData.promptLength) {
        logger().warning("KV cache full: " + std::to_string(voiceData.promptLength - frames) +
                         " voice prompt frames not prefilled");
    }
    return frames;
}

int64_t prefillText(std::span<const std::vector<float>> textEmbeddings, int64_t filled,
                    const platform::ml::Model& model, KVCacheState& state) {
    // Stays at 0 if `filled` is already at or past the end, so no row is fed then.
    const int64_t free = std::max<int64_t>(PocketTtsConstants::kvCacheMaxLen - filled, 0);
    // With 500 of 512 positions filled and 20 rows, 12 are fed, 8 are reported as left out and 512
    // is returned.
    const int64_t rows = std::min<int64_t>(static_cast<int64_t>(textEmbeddings.size()), free);
    CondStepFeeder feeder(model, state);
    // Each row is a vector of its own, so the offset is 0, unlike the voice frames that share one
    // long vector.
    for (int64_t row = 0; row < rows; ++row) feeder.feed(textEmbeddings[static_cast<std::size_t>(row)], 0);
    if (rows < static_cast<int64_t>(textEmbeddings.size())) {
        logger().warning("KV cache full: " + std::to_string(textEmbeddings.size() - static_cast<std::size_t>(rows)) +
                         " text tokens not prefilled");
    }
    // Logs the model's own counter from the state, while the return value is counted here from the
    // rows fed.
    logger().info("KV cache prefilled to position " + std::to_string(filledPositions(state)));
    return filled + rows;
}

// Runs one generation step on a primed state and advances it. The logit is returned as the model
// gave it; deciding whether speech has ended is left to the caller.
FlowLMStepResult runFlowLMStep(const MultiArray& sequence, const MultiArray& bosEmb, KVCacheState& state,
                               const platform::ml::Model& model) {
    DictionaryFeatureProvider& input = state.flowInputs;
    input.setMultiArray("sequence", sequence);
    input.setMultiArray("bos_emb", bosEmb);
    addCacheInputs(input, state);
    const DictionaryFeatureProvider output =
        model.prediction(input, cacheBackings(state, state.flowBackings, FlowLMStepKeys::cacheKeys));
    // Despite its name, "input" is an output of this model: the transformer result that flowDecode
    // takes.
    const MultiArray* transformerOut = checkedArray(output, "input", PocketTtsConstants::transformerDim);
    if (!transformerOut) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const MultiArray* eos = checkedArray(output, "var_2582", 1);
    if (!eos) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    FlowLMStepResult result{*transformerOut, eos->floatValue(0)};
    // Comes after both result checks, so a missing result throws before the state's arrays are
    // replaced.
    storeCacheOutputs(output, state, FlowLMStepKeys::cacheKeys, FlowLMStepKeys::positionKeys, "flowlm_step");
    return result;
}

// Looks rows up in a row-major table, so id 2 starts at float 2048. The table must hold vocabSize
// × embeddingDim floats. Rows are copied out and do not depend on the constants afterwards.
std::vector<std::vector<float>> embedTokens(const std::vector<int64_t>& ids,
                                            const PocketTtsConstantsBundle& constants) {
    constexpr int64_t vocab = PocketTtsConstants::vocabSize;
    constexpr int64_t dim = PocketTtsConstants::embeddingDim;
    std::vector<std::vector<float>> rows;
    rows.reserve(ids.size());
    for (int64_t id : ids) {
        if (id < 0 || id >= vocab) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(vocab) +
                             "), clamping");
        }
        // Keeps the row inside the table: -3 reads row 0 and 5000 reads row 4000. The number of
        // rows still equals the number of ids.
        const int64_t row = std::clamp<int64_t>(id, 0, vocab - 1);
        const float* start = constants.textEmbedTable.data() + row * dim;
        rows.emplace_back(start, start + dim);
    }
    return rows;
}

// Cuts off any fraction and does no range check, unlike writtenPositions; the state must have its
// arrays.
int64_t filledPositions(const KVCacheState& state) {
    return static_cast<int64_t>(state.positions[0].floatValue(0));
}

MultiArray createConditioningToken(const std::vector<float>& source, int64_t offset, int64_t dim) {
    // The signs are tested first because a negative sum cast to an unsigned type would turn into a
    // huge number.
    if (offset < 0 || dim < 0 || static_cast<std::size_t>(offset + dim) > source.size()) {
        throw PocketTTSError::processingFailed("Conditioning source holds fewer than " + std::to_string(offset + dim) +
                                               " values");
    }
    return copyInto({1, 1, dim}, source.data() + offset, dim);
}

// Gives a one-dimensional array, while the sequence inputs have shape [1, 1, 32]. Values past the
// first 32 are ignored.
MultiArray createBosEmbedding(const std::vector<float>& embedding) {
    constexpr int64_t count = PocketTtsConstants::latentDim;
    if (static_cast<int64_t>(embedding.size()) < count) {
        throw PocketTTSError::processingFailed("Beginning-of-sequence embedding holds fewer than 32 values");
    }
    return copyInto({count}, embedding.data(), count);
}

// Fills a sequence input with NaN, for the first generation step, when there is no previous latent
// to pass in.
MultiArray createNaNSequence() {
    MultiArray array({1, 1, PocketTtsConstants::latentDim}, ArrayDataType::float32);
    constexpr uint32_t quietNaN = 0x7FC00000u;
    float value;
    // Copying the bits gives the same NaN pattern on each platform, which a library NaN constant
    // need not do.
    std::memcpy(&value, &quietNaN, sizeof value);
    std::fill_n(array.data<float>(), PocketTtsConstants::latentDim, value);
    return array;
}

// Wraps a frame from flowDecode as the sequence input of the next runFlowLMStep.
MultiArray createSequenceFromLatent(const std::vector<float>& latent) {
    constexpr int64_t count = PocketTtsConstants::latentDim;
    if (static_cast<int64_t>(latent.size()) < count) {
        throw PocketTTSError::processingFailed("Latent frame holds fewer than 32 values");
    }
    return copyInto({1, 1, count}, latent.data(), count);
}

// Returns a copy that stays valid after the prediction's output is gone. `count` must not be
// negative.
std::vector<float> readFloats(const MultiArray* array, int64_t count, const std::string& what) {
    if (!array || array->dataType() != ArrayDataType::float32 || array->count() < count) {
        throw PocketTTSError::processingFailed("Missing " + what);
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // Only gapless storage can be copied as a block; otherwise the values are read one by one in
    // logical order.
    if (array->isContiguous()) {
        std::memcpy(values.data(), array->data<float>(), values.size() * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = array->floatValue(i);
    }
    return values;
}

}  // namespace brenvo::PocketTtsSynthesizer
