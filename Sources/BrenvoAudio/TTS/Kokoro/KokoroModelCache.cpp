/*
 * Keeps loaded Kokoro models by variant, together with their token lengths and one shared voice
 * vector width. Public calls take mutex_ and hand the loading to loadLocked, which fetches what is
 * missing, moves it into the ready map and records the sizes read from the model's input
 * description. Downloaded and ready models sit in separate maps, so a variant already fetched is
 * not fetched again. Preloaded models enter both maps directly.
 */
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"

#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/TTSError.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brenvo {

namespace KokoroSynthesizer {

namespace {
// Falls back when the input is absent, is not a multi-array, has fewer than two dimensions or has
// a last dimension that is not positive. A shape of [1, 124] gives 124.
int64_t lastDimension(const platform::ml::Model& model, const char* name, int64_t fallback) {
    const platform::ml::FeatureDescription* input = model.modelDescription().input(name);
    if (input == nullptr || input->type != platform::ml::FeatureType::multiArray || input->shape.size() < 2)
        return fallback;
    return input->shape.back() > 0 ? input->shape.back() : fallback;
}
}  // namespace

int64_t inferTokenLength(const platform::ml::Model& model) {
    return lastDimension(model, "input_ids", 124);
}

int64_t refDim(const platform::ml::Model& model) {
    return lastDimension(model, "ref_s", 256);
}

}  // namespace KokoroSynthesizer

KokoroModelCache::KokoroModelCache(std::optional<std::filesystem::path> directory)
    : logger_("com.brenvoaudio.tts", "KokoroModelCache"), directory_(std::move(directory)) {}

void KokoroModelCache::loadModelsIfNeeded(const std::optional<std::unordered_set<Variant>>& variants) {
    std::lock_guard lock(mutex_);
    loadLocked(variants);
}

// The caller must hold mutex_. It is a std::mutex, which a thread may not lock twice, so code
// already under the lock calls this and not loadModelsIfNeeded.
void KokoroModelCache::loadLocked(const std::optional<std::unordered_set<Variant>>& variants) {
    std::vector<Variant> requested;
    if (variants && !variants->empty())
        requested.assign(variants->begin(), variants->end());
    else
        requested = {Variant::fiveSecond, Variant::fifteenSecond};
    std::vector<Variant> missing;
    for (Variant v : requested)
        if (!kokoroModels_.count(v)) missing.push_back(v);
    if (missing.empty()) return;

    std::unordered_set<Variant> toFetch;
    for (Variant v : missing)
        if (!downloadedModels_.count(v)) toFetch.insert(v);
    if (!toFetch.empty()) {
        // The download runs before either map is changed, so an exception from it leaves both as
        // they were.
        TtsModels fetched = TtsModels::download(toFetch, directory_);
        for (const auto& [variant, model] : fetched.kokoroModels) downloadedModels_.insert_or_assign(variant, model);
    }
    for (Variant v : missing) {
        auto it = downloadedModels_.find(v);
        // A download can return without a requested variant. Variants handled earlier in this loop
        // stay ready when this throws.
        if (it == downloadedModels_.end()) throw TTSError::modelNotFound(std::string(v.fileName()));
        kokoroModels_.insert_or_assign(v, it->second);
        tokenLengthCache_[v] = KokoroSynthesizer::inferTokenLength(it->second);
        logger_.info("Loaded Kokoro " + KokoroSynthesizer::label(v) + " model from cache");
    }
    // The width is read once and then kept, whichever variants are loaded later.
    if (!referenceDimension_)
        if (const platform::ml::Model* m = referenceModelLocked()) referenceDimension_ = KokoroSynthesizer::refDim(*m);
    std::vector<std::string> labels;
    for (const auto& entry : kokoroModels_) labels.push_back(KokoroSynthesizer::label(entry.first));
    // An unordered_map has no fixed iteration order; sorting keeps the log line stable.
    std::sort(labels.begin(), labels.end());
    std::string joined;
    for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    logger_.info("Kokoro models ready: [" + joined + "]");
}

// Prefers the fifteen-second variant, then takes whichever is ready, and gives null when none is.
// The pointer leads into kokoroModels_, so use it while mutex_ is held.
const platform::ml::Model* KokoroModelCache::referenceModelLocked() const {
    auto it = kokoroModels_.find(Variant::fifteenSecond);
    if (it != kokoroModels_.end()) return &it->second;
    return kokoroModels_.empty() ? nullptr : &kokoroModels_.begin()->second;
}

platform::ml::Model KokoroModelCache::model(Variant variant) {
    std::lock_guard lock(mutex_);
    auto it = kokoroModels_.find(variant);
    if (it != kokoroModels_.end()) return it->second;
    loadLocked(std::unordered_set<Variant>{variant});
    it = kokoroModels_.find(variant);
    if (it == kokoroModels_.end()) throw TTSError::modelNotFound(std::string(variant.fileName()));
    return it->second;
}

int64_t KokoroModelCache::tokenLength(Variant variant) {
    {
        // This lock ends with the inner block because model() below takes the same mutex. Two
        // threads may both miss and read the length; the later write then simply replaces the
        // earlier one.
        std::lock_guard lock(mutex_);
        auto it = tokenLengthCache_.find(variant);
        if (it != tokenLengthCache_.end()) return it->second;
    }
    const platform::ml::Model m = model(variant);
    const int64_t length = KokoroSynthesizer::inferTokenLength(m);
    std::lock_guard lock(mutex_);
    tokenLengthCache_[variant] = length;
    return length;
}

int64_t KokoroModelCache::referenceEmbeddingDimension() {
    std::lock_guard lock(mutex_);
    if (referenceDimension_) return *referenceDimension_;
    if (const platform::ml::Model* m = referenceModelLocked()) {
        referenceDimension_ = KokoroSynthesizer::refDim(*m);
        return *referenceDimension_;
    }
    // Reached when no variant is ready, since any ready one would have supplied the width above.
    loadLocked(std::unordered_set<Variant>{Variant::fifteenSecond});
    if (const platform::ml::Model* m = referenceModelLocked()) {
        referenceDimension_ = KokoroSynthesizer::refDim(*m);
        return *referenceDimension_;
    }
    throw TTSError::modelNotFound("Kokoro reference embedding model not available");
}

void KokoroModelCache::registerPreloadedModels(const TtsModels& models) {
    std::lock_guard lock(mutex_);
    for (const auto& [variant, model] : models.kokoroModels) {
        downloadedModels_.insert_or_assign(variant, model);
        kokoroModels_.insert_or_assign(variant, model);
        tokenLengthCache_[variant] = KokoroSynthesizer::inferTokenLength(model);
    }
    // A width already known is kept. Otherwise the fifteen-second model of the given set decides,
    // then any model that is ready by now.
    if (!referenceDimension_) {
        if (const platform::ml::Model* m = models.model(Variant::fifteenSecond))
            referenceDimension_ = KokoroSynthesizer::refDim(*m);
        else if (const platform::ml::Model* ready = referenceModelLocked())
            referenceDimension_ = KokoroSynthesizer::refDim(*ready);
    }
}

}  // namespace brenvo
