#pragma once
// The PocketTTS language model's two step models with their key-value cache kept outside the
// model: the cache state, the prefill with a voice prompt and a chunk's text (cond_step), one
// generation step (flowlm_step), the text-embedding lookup and the small input tensors.
//
//   auto rows = PocketTtsSynthesizer::embedTokens(ids, constants);
//   auto state = PocketTtsSynthesizer::prefillKVCache(voice, rows, store.condStep());
//   auto bos = PocketTtsSynthesizer::createBosEmbedding(constants.bosEmbedding);
//   auto [out, eos] = PocketTtsSynthesizer::runFlowLMStep(PocketTtsSynthesizer::createNaNSequence(), bos,
//                                                         state, store.flowlmStep());
//
// Model outputs go into the state without a copy. A missing or malformed output fails with
// PocketTTSError::processingFailed("Missing <model> <output>..."); after any failure the state must
// be dropped.
// Thread-safety: no shared mutable data; one state is used by one thread at a time.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/MultiArray.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

/// Category "PocketTtsSynthesizer" under the default subsystem.
const AppLogger& logger();

struct KVCacheState {
    std::vector<platform::ml::MultiArray> caches;     // six float32 [2, 1, 512, 16, 64]
    std::vector<platform::ml::MultiArray> positions;  // six float32 [1]: positions filled so far
    /// The two step models' inputs and cache backings, kept from step to step and pointed at the
    /// arrays above before every step (building them anew cost about as much as the synthetic
    /// models' predictions); the arrays above may be replaced at any time.
    platform::ml::DictionaryFeatureProvider condInputs, flowInputs;
    platform::ml::PredictionOptions condBackings, flowBackings;
};

namespace CondStepKeys {
extern const std::array<std::string, 6> cacheKeys;
extern const std::array<std::string, 6> positionKeys;
}  // namespace CondStepKeys

namespace FlowLMStepKeys {
extern const std::array<std::string, 6> cacheKeys;
extern const std::array<std::string, 6> positionKeys;
}  // namespace FlowLMStepKeys

struct FlowLMStepResult {
    platform::ml::MultiArray transformerOut;
    float eosLogit = 0.0f;
};

/// Six zeroed caches on pages of their own (MultiArray::zeroPages) and six zero positions.
KVCacheState emptyKVCacheState();
/// Makes a used state an empty one again, keeping its arrays: the caches of an empty state lie on
/// zero pages, which are handed back instead of 144 MiB being written. Arrays of another shape or
/// layout are replaced by fresh ones.
void resetKVCacheState(KVCacheState& state);
/// Makes `target` hold what `source` holds (its cache contents and positions), keeping the
/// target's arrays: only the positions either state has filled are written.
void copyKVCacheState(const KVCacheState& source, KVCacheState& target);
void runCondStep(const platform::ml::MultiArray& conditioning, KVCacheState& state, const platform::ml::Model& model);
/// A fresh state primed with every voice-prompt frame, then every text row.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const platform::ml::Model& model);
/// The same into `state`, which must be empty (new, or cleared by resetKVCacheState). Stops at
/// the cache's last position (the text rows past it are left out); returns the positions written.
int64_t prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                       const platform::ml::Model& model, KVCacheState& state);
/// The first of those two parts: the voice-prompt frames into an empty `state`, at most a full
/// cache. Returns the positions written.
int64_t prefillVoicePrompt(const PocketTtsVoiceData& voiceData, const platform::ml::Model& model, KVCacheState& state);
/// The second: text rows after the `filled` positions the state holds, up to the cache's last
/// position (the rows past it are left out with a warning). Returns the positions then filled.
int64_t prefillText(std::span<const std::vector<float>> textEmbeddings, int64_t filled,
                    const platform::ml::Model& model, KVCacheState& state);
FlowLMStepResult runFlowLMStep(const platform::ml::MultiArray& sequence, const platform::ml::MultiArray& bosEmb,
                               KVCacheState& state, const platform::ml::Model& model);
/// One 1024-float row per id; ids outside [0, 4000] are clamped with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<int64_t>& ids, const PocketTtsConstantsBundle& constants);

/// The filled-position count of layer 0.
int64_t filledPositions(const KVCacheState& state);

// Input tensors. Each throws PocketTTSError::processingFailed when the source is too short.
platform::ml::MultiArray createConditioningToken(const std::vector<float>& source, int64_t offset, int64_t dim);
platform::ml::MultiArray createBosEmbedding(const std::vector<float>& embedding);
platform::ml::MultiArray createNaNSequence();
platform::ml::MultiArray createSequenceFromLatent(const std::vector<float>& latent);

/// The first `count` float32 values of a model output, checked for type and size; fails with
/// processingFailed("Missing <what>") when the output is absent, not float32 or too small.
std::vector<float> readFloats(const platform::ml::MultiArray* array, int64_t count, const std::string& what);

}  // namespace brenvo::PocketTtsSynthesizer
