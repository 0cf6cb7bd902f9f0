#pragma once
// The Kokoro variants a manager has loaded, with each variant's token capacity and the width of
// the voice style vector; variants are fetched and loaded on demand and never evicted.
//
//   auto cache = std::make_shared<brenvo::KokoroModelCache>();          // or with a base folder
//   const platform::ml::Model& m = cache->model(ModelNames::TTS::Variant::fiveSecond);
//   int64_t tokens = cache->tokenLength(ModelNames::TTS::Variant::fiveSecond);
//
// With a base folder D the models live in D/Models/kokoro; otherwise under the synthesis cache root.
// Thread-safety: every operation is serialised on the cache (a download holds it).
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/TtsModels.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace brenvo {

namespace KokoroSynthesizer {
/// The last dimension of the "input_ids" input when it is a multi-array of rank ≥ 2 and positive; else 124.
int64_t inferTokenLength(const platform::ml::Model& model);
/// The same for "ref_s", with 256 in place of 124.
int64_t refDim(const platform::ml::Model& model);
}  // namespace KokoroSynthesizer

class KokoroModelCache {
public:
    using Variant = ModelNames::TTS::Variant;

    explicit KokoroModelCache(std::optional<std::filesystem::path> directory = std::nullopt);

    /// Makes the variants ready (none or empty: both). Download errors pass through and leave the cache as it was.
    void loadModelsIfNeeded(const std::optional<std::unordered_set<Variant>>& variants = std::nullopt);
    platform::ml::Model model(Variant variant);
    int64_t tokenLength(Variant variant);
    /// The style width; loads the 15 s variant when nothing is ready. Throws
    /// TTSError::modelNotFound("Kokoro reference embedding model not available") when none can be had.
    int64_t referenceEmbeddingDimension();
    /// Makes every variant of `models` ready at once, without download or log.
    void registerPreloadedModels(const TtsModels& models);

    const std::optional<std::filesystem::path>& directory() const { return directory_; }

private:
    void loadLocked(const std::optional<std::unordered_set<Variant>>& variants);
    const platform::ml::Model* referenceModelLocked() const;

    std::mutex mutex_;
    AppLogger logger_;
    std::unordered_map<Variant, platform::ml::Model> kokoroModels_;
    std::unordered_map<Variant, int64_t> tokenLengthCache_;
    std::unordered_map<Variant, platform::ml::Model> downloadedModels_;
    std::optional<int64_t> referenceDimension_;
    const std::optional<std::filesystem::path> directory_;
};

}  // namespace brenvo
