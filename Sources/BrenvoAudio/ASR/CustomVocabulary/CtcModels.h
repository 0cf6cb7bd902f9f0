#pragma once
// The CTC keyword model as a loaded value: a mel-spectrogram front end, an audio encoder with a
// CTC head, the configuration they were loaded with, and the model's token vocabulary (its
// number of entries is the blank token's index).
//
//   auto folder = brenvo::CtcModels::download(std::nullopt, brenvo::CtcModelVariant::ctc110m, false);
//   brenvo::CtcModels models = brenvo::CtcModels::load(folder, brenvo::CtcModelVariant::ctc110m);
//
// Model folder (<Application Support>/BrenvoAudio/Models/<repository folder>):
//   MelSpectrogram.mlmodelc  in  "audio" float32|float16 [1, 240000] or [240000], "audio_length" int32 [1]
//                            out "melspectrogram_features", optionally "mel_length" int32 [1]
//   AudioEncoder.mlmodelc    in  "melspectrogram_features", "mel_length" int32 [1], optionally
//                                "input_1" float16 [1, 1, 1, 1] (the runtime always supplies 1.0)
//                            out "ctc_head_raw_output" (logits) or "ctc_head_output", as [1, T, V] or [1, V, 1, T]
//   vocab.json               {"<id>": "<piece>", ...}
//   tokenizer.json, tokenizer_config.json   the subword tokenizer (CtcTokenizer)
// Thread-safety: a value; copies share the loaded models, which may serve concurrent predictions.
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/ModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenvo {

enum class CtcModelVariant { ctc110m, ctc06b };

/// "ctc110m" / "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
/// Exact raw value only.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view rawValue);
/// "Parakeet CTC 110M (hybrid)" / "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);
/// Both variants, in case order.
const std::vector<CtcModelVariant>& allCtcModelVariants();

struct CtcModels {
    using Vocabulary = std::unordered_map<int64_t, std::string>;

    platform::ml::Model melSpectrogram;
    platform::ml::Model encoder;
    platform::ml::ModelConfiguration configuration;
    Vocabulary vocabulary;
    CtcModelVariant variant;

    /// <Application Support>/BrenvoAudio/Models/<folder of the variant's repository>; not created.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    /// CPU and Neural Engine, low-precision GPU accumulation allowed.
    static platform::ml::ModelConfiguration defaultConfiguration();
    /// Both compiled models and "vocab.json" are in the folder.
    static bool modelsExist(const std::filesystem::path& folder);

    /// Makes sure the model files are present and returns the folder that holds them. The download
    /// service always fills <parent of target>/<repository folder>, so that is what is returned, also
    /// for a target named otherwise. Files missing beside complete models (a lost "vocab.json") are
    /// fetched too. Throws the download service's errors, or the removal error when `force` cannot
    /// clear the old folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& target, CtcModelVariant variant,
                                          bool force);
    /// Loads the two models through the download service from <parent of folder>/<repository
    /// folder> and the vocabulary from `folder`. Throws AsrModelsError and the service's errors.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& target, CtcModelVariant variant);
    /// Loads straight from a folder, without the download service; compiles a model package when
    /// the direct load fails. Throws AsrModelsError::modelNotFound for a missing model or vocabulary.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

    /// Reads folder/vocab.json. Throws AsrModelsError::modelNotFound when it is missing, the read or
    /// parse error when it is unreadable or not JSON; a document of another shape gives no entries.
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace brenvo
