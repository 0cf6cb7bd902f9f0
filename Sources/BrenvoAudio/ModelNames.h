#pragma once
// The catalogue of model repositories on the hub and the file names each model family needs.
//
//   brenvo::Repo repo = brenvo::Repo::parakeetV2;
//   repo.rawValue();      // "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"
//   repo.folderName();    // folder under the models root
//   auto needed = brenvo::ModelNames::getRequiredModelNames(brenvo::Repo::diarizer, "offline");
//   auto bundle = brenvo::ModelNames::Sortformer::bundle(brenvo::SortformerConfig::defaultConfig());
//   std::string(brenvo::ModelNames::ASR::encoderFile);  // "Encoder.mlmodelc"
//
// File names are `std::string_view` constants (safe to use from any static initialiser). A name
// ending in ".mlmodelc" is a compiled model, which on disk is a folder.
// Thread-safety: everything here is immutable; the sets are built once, thread-safely, on first use.
#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace brenvo {

/// A model repository. `Repo::vad` and friends convert to `Repo`; values compare with `==` and
/// work in `switch`. Equality goes by the raw identifier, which is unique per case.
class Repo {
public:
    enum Value : int {
        vad,
        parakeet,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        parakeetEou160,
        parakeetEou320,
        diarizer,
        kokoro,
        sortformer,
        pocketTts,
        qwen3Asr,
        qwen3AsrInt8,
        multilingualG2p,
    };

    constexpr Repo(Value value) : value_(value) {}       // NOLINT(google-explicit-constructor): enum-like
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)
    constexpr Value value() const { return value_; }

    /// The 14 repositories in declared order.
    static const std::array<Repo, 14>& allCases();
    /// Exactly one of the 14 identifiers (case-sensitive, whole text), else nothing.
    static std::optional<Repo> fromRawValue(std::string_view rawValue);

    /// The hub identifier: "BrenvoInference/" + name().
    std::string rawValue() const;
    /// Repository name, possibly followed by "/" and a sub-folder in that repository.
    std::string_view name() const;
    /// The repository on the hub: "BrenvoInference/" + name() without the sub-folder.
    std::string remotePath() const;
    /// The sub-folder inside the remote repository, when there is one.
    std::optional<std::string> subPath() const;
    /// The folder (one or two components) under the models root.
    std::string_view folderName() const;

private:
    Value value_;
};

namespace ModelNames {

using NameSet = std::unordered_set<std::string>;

/// Parakeet TDT.
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
/// The four compiled models.
const NameSet& requiredModels();
/// "parakeet_vocab.json" for every repository.
std::string vocabulary(Repo repo);
}  // namespace ASR

/// CTC keyword models.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
/// The two compiled models (the vocabulary is not required).
const NameSet& requiredModels();
}  // namespace CTC

/// Silero voice-activity detector.
namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.0.0";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

/// Streaming end-of-utterance Parakeet.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
/// The three compiled models and "vocab.json".
const NameSet& requiredModels();
}  // namespace ParakeetEOU

/// Online diarizer.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

/// Offline diarizer.
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

/// Streaming Sortformer diarizer: one compiled bundle per preset.
namespace Sortformer {

/// `default_` (the C++ keyword escaped), `nvidiaLowLatency`, `nvidiaHighLatency`, in that order.
class Variant {
public:
    enum Value : int { default_, nvidiaLowLatency, nvidiaHighLatency };

    constexpr Variant(Value value) : value_(value) {}    // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

    static const std::array<Variant, 3>& allCases();
    /// "SortformerV2", "SortformerNvidiaLowV2", "SortformerNvidiaHighV2".
    std::string_view name() const;
    /// name() + ".mlmodelc".
    std::string fileName() const;
    /// The preset this bundle was compiled for.
    SortformerConfig defaultConfiguration() const;
    /// Equal window length in input frames (subsampling × (chunk + left + right)), FIFO and cache lengths.
    bool isCompatible(const SortformerConfig& config) const;

private:
    Value value_;
};

inline constexpr Variant::Value defaultVariant = Variant::default_;
inline constexpr std::string_view defaultBundle = "SortformerV2.mlmodelc";
/// The file names of all three bundles.
const NameSet& requiredModels();
/// The variant's file name.
std::string bundle(Variant variant);
/// The file name of the first compatible variant (default, low, high latency), or nothing.
std::optional<std::string> bundle(const SortformerConfig& config);

}  // namespace Sortformer

/// Qwen3 ASR.
namespace Qwen3ASR {
inline constexpr std::string_view audioEncoderFile = "qwen3_asr_audio_encoder.mlmodelc";
inline constexpr std::string_view embeddingFile = "qwen3_asr_embedding.mlmodelc";
inline constexpr std::string_view decoderStatefulFile = "qwen3_asr_decoder_stateful.mlmodelc";
inline constexpr std::string_view decoderFullFile = "qwen3_asr_decoder_full.mlmodelc";
inline constexpr std::string_view embeddingsFile = "qwen3_asr_embeddings.bin";
inline constexpr std::string_view lmHeadFile = "qwen3_asr_lm_head.mlmodelc";
inline constexpr std::string_view decoderStackFile = "qwen3_asr_decoder_stack.mlmodelc";
inline constexpr std::string_view decoderPrefillFile = "qwen3_asr_decoder_prefill.mlmodelc";
/// Audio encoder, compiled embedding model, stateful decoder (never used for downloading).
const NameSet& requiredModels();
/// Audio encoder, stateful decoder and the raw embeddings file: what a download fetches.
const NameSet& requiredModelsFull();
}  // namespace Qwen3ASR

/// PocketTTS.
namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view mimiDecoder = "mimi_decoder_v2";
inline constexpr std::string_view mimiEncoder = "mimi_encoder";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder_v2.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoder.mlmodelc";
/// A folder, not a compiled model.
inline constexpr std::string_view constantsBinDir = "constants_bin";
/// The four synthesis models and "constants_bin" (not the voice-cloning encoder).
const NameSet& requiredModels();
/// "mimi_encoder.mlmodelc".
const NameSet& voiceCloningModels();
}  // namespace PocketTTS

/// Multilingual grapheme-to-phoneme.
namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

/// English grapheme-to-phoneme.
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

/// Kokoro synthesis.
namespace TTS {

/// `fiveSecond`, `fifteenSecond`, in that order.
class Variant {
public:
    enum Value : int { fiveSecond, fifteenSecond };

    constexpr Variant(Value value) : value_(value) {}    // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

    static const std::array<Variant, 2>& allCases();
    /// "kokoro_21_5s.mlmodelc" or "kokoro_21_15s.mlmodelc".
    std::string_view fileName() const;
    /// 5 or 15.
    int maxDurationSeconds() const;

private:
    Value value_;
};

inline constexpr Variant::Value defaultVariant = Variant::fifteenSecond;
inline constexpr std::string_view defaultBundle = "kokoro_21_15s.mlmodelc";
/// Both bundles.
const NameSet& requiredModels();
/// The variant's file name.
std::string bundle(Variant variant);

}  // namespace TTS

/// The files that must be in the repository's local folder before its models load; also what a
/// download fetches. The variant counts for `diarizer` ("offline" exactly: the offline models),
/// `kokoro` and `sortformer` (a bundle file name, taken unchecked) and is ignored otherwise.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace ModelNames
}  // namespace brenvo

template <>
struct std::hash<brenvo::Repo> {
    size_t operator()(brenvo::Repo repo) const noexcept { return std::hash<int>()(static_cast<int>(repo.value())); }
};

template <>
struct std::hash<brenvo::ModelNames::Sortformer::Variant> {
    size_t operator()(brenvo::ModelNames::Sortformer::Variant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<brenvo::ModelNames::Sortformer::Variant::Value>(variant)));
    }
};

template <>
struct std::hash<brenvo::ModelNames::TTS::Variant> {
    size_t operator()(brenvo::ModelNames::TTS::Variant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<brenvo::ModelNames::TTS::Variant::Value>(variant)));
    }
};
