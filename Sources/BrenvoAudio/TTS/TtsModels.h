#pragma once
// The Kokoro model store's value side: a set of loaded model variants, fetched from the hub into
// the synthesis cache, loaded on CPU and GPU and warmed up once; and the synthesis cache root.
//
//   brenvo::TtsModels models = brenvo::TtsModels::download();          // both variants
//   const platform::ml::Model* m = models.model(ModelNames::TTS::Variant::fiveSecond);
//   std::filesystem::path kokoroDir = brenvo::TtsModels::getCacheDirectory() / "Models" / "kokoro";
//
// Model features (names fixed; T = token capacity, D = style width):
//   in  "input_ids" int32 [1, T], "attention_mask" int32 [1, T], "ref_s" float32 [1, D],
//       "random_phases" float32 [1, 9]
//   out "audio" (any numeric type, 24 kHz waveform), "audio_length_samples" (valid sample count)
// Thread-safety: a TtsModels value is immutable; the static operations may run on any thread.
#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/PredictionOptions.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>

namespace brenvo {

class TtsModels {
public:
    using Variant = ModelNames::TTS::Variant;
    using ModelMap = std::unordered_map<Variant, platform::ml::Model>;

    explicit TtsModels(ModelMap models) : kokoroModels(std::move(models)) {}

    ModelMap kokoroModels;  // never changed after creation

    std::unordered_set<Variant> availableVariants() const;
    const platform::ml::Model* model(Variant variant) const;

    /// Fetches (when missing) and loads the variants (none or empty: both) from
    /// <directory or cache root>/Models/kokoro, then warms each model up once. Errors of the
    /// download and load (after their one retry) pass through; a variant missing from the loaded
    /// map throws TTSError::modelNotFound(<its file name>). Warm-up failures are only logged.
    static TtsModels download(const std::optional<std::unordered_set<Variant>>& variants = std::nullopt,
                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                              const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    /// $HOME/.cache/brenvoaudio, created with its parents when nothing is there. A creation
    /// failure throws std::filesystem::filesystem_error unchanged; any existing item counts.
    static std::filesystem::path getCacheDirectory();
    /// The same folder, under its public name.
    static std::filesystem::path cacheDirectoryURL() { return getCacheDirectory(); }
    /// Prediction options with an empty output-backings map.
    static platform::ml::PredictionOptions optimizedPredictionOptions() { return {}; }

private:
    static void warmUp(const platform::ml::Model& model, Variant variant);
};

}  // namespace brenvo
