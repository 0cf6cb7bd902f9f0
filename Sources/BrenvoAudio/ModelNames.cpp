/*
 * Maps each model repository to its hub path, local folder and required files. `Repo` accessors
 * read one row of a constant table, chosen by the enum value, so the enum and the table must keep
 * the same order. Each model family exposes a set of file names, and `getRequiredModelNames` picks
 * or combines these sets for a repository and optional variant. Sortformer bundles can also be
 * chosen by comparing a configuration with the presets.
 */
#include "BrenvoAudio/ModelNames.h"

namespace brenvo {
namespace {

// Ends in the slash, so the accessors can append a name directly.
constexpr std::string_view owner = "BrenvoInference/";

// `name` makes the identifier unique and may include a sub-folder; `remoteName` and `subPath` hold
// the same two parts separately. `folderName` is the local folder and need not resemble the hub
// name: kokoro-82m-coreml is stored under "kokoro".
struct RepoEntry {
    std::string_view name;
    std::string_view remoteName;
    std::optional<std::string_view> subPath;
    std::string_view folderName;
};

// Indexed by Repo::Value.
constexpr std::array<RepoEntry, 14> repoTable{{
    {"silero-vad-coreml", "silero-vad-coreml", std::nullopt, "silero-vad-coreml"},
    {"parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3-coreml"},
    {"parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2-coreml"},
    {"parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml"},
    {"parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms"},
    {"speaker-diarization-coreml", "speaker-diarization-coreml", std::nullopt, "speaker-diarization-coreml"},
    {"kokoro-82m-coreml", "kokoro-82m-coreml", std::nullopt, "kokoro"},
    {"diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", std::nullopt, "sortformer"},
    {"pocket-tts-coreml", "pocket-tts-coreml", std::nullopt, "pocket-tts"},
    {"qwen3-asr-0.6b-coreml/f32", "qwen3-asr-0.6b-coreml", "f32", "qwen3-asr-0.6b-coreml/f32"},
    {"qwen3-asr-0.6b-coreml/int8", "qwen3-asr-0.6b-coreml", "int8", "qwen3-asr-0.6b-coreml/int8"},
    {"charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5"},
}};

// There is no bounds check, and a row in the wrong place silently gives another repository's data.
// `parakeetEou160` has value 5 and so reads the sixth row. A new case needs its row at the
// matching position and the array sizes raised.
const RepoEntry& entry(Repo repo) {
    return repoTable[static_cast<size_t>(repo.value())];
}

// Copies each view into an owned string; duplicates collapse.
ModelNames::NameSet names(std::initializer_list<std::string_view> list) {
    ModelNames::NameSet result;
    for (std::string_view name : list) result.emplace(name);
    return result;
}

}  // namespace

// `fromRawValue` searches this list, so a case left out here could not be found by its identifier.
const std::array<Repo, 14>& Repo::allCases() {
    static const std::array<Repo, 14> cases{
        vad,      parakeet, parakeetV2, parakeetCtc110m, parakeetCtc06b, parakeetEou160, parakeetEou320,
        diarizer, kokoro,   sortformer, pocketTts,       qwen3Asr,       qwen3AsrInt8,   multilingualG2p};
    return cases;
}

// The owner prefix is part of the match: "BrenvoInference/silero-vad-coreml" gives `vad`, while
// "silero-vad-coreml" alone gives nothing.
std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
    for (Repo repo : allCases()) {
        if (repo.rawValue() == rawValue) return repo;
    }
    return std::nullopt;
}

std::string Repo::rawValue() const {
    return std::string(owner) + std::string(entry(*this).name);
}
std::string_view Repo::name() const {
    return entry(*this).name;
}
// Not unique: the 160ms and 320ms repositories share one remote path, as do the f32 and int8 ones.
// Use `rawValue` to tell them apart.
std::string Repo::remotePath() const {
    return std::string(owner) + std::string(entry(*this).remoteName);
}
std::optional<std::string> Repo::subPath() const {
    const auto& sub = entry(*this).subPath;
    if (!sub) return std::nullopt;
    return std::string(*sub);
}
std::string_view Repo::folderName() const {
    return entry(*this).folderName;
}

namespace ModelNames {

// The reference stays valid until static destruction at program exit. A caller that wants to add
// names must copy the set, as the kokoro case below does.
const NameSet& ASR::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
std::string ASR::vocabulary(Repo) {
    return std::string(vocabularyFile);
}

const NameSet& CTC::requiredModels() {
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& VAD::requiredModels() {
    static const NameSet set = names({sileroVadFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

const NameSet& Diarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}

// Shares no file name with the online `Diarizer` set, so having one set on disk says nothing about
// the other.
const NameSet& OfflineDiarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile});
    return set;
}

namespace Sortformer {

// The order matters: `bundle(config)` returns the first compatible entry.
const std::array<Variant, 3>& Variant::allCases() {
    static const std::array<Variant, 3> cases{default_, nvidiaLowLatency, nvidiaHighLatency};
    return cases;
}

std::string_view Variant::name() const {
    switch (value_) {
        case default_:
            return "SortformerV2";
        case nvidiaLowLatency:
            return "SortformerNvidiaLowV2";
        case nvidiaHighLatency:
            return "SortformerNvidiaHighV2";
    }
    // Reached only by a value outside the enumerators, which is treated as the default variant.
    return "SortformerV2";
}

std::string Variant::fileName() const {
    return std::string(name()) + ".mlmodelc";
}

SortformerConfig Variant::defaultConfiguration() const {
    switch (value_) {
        case default_:
            return SortformerConfig::defaultConfig();
        case nvidiaLowLatency:
            return SortformerConfig::nvidiaLowLatency();
        case nvidiaHighLatency:
            return SortformerConfig::nvidiaHighLatency();
    }
    return SortformerConfig::defaultConfig();
}

// Only the sum of the three lengths matters, not how it is divided: chunk, left and right of 6 + 1
// + 7 and of 4 + 2 + 8 both total 14 and give the same window. FIFO and speaker cache lengths must
// match exactly; other settings are not compared.
bool Variant::isCompatible(const SortformerConfig& config) const {
    const SortformerConfig preset = defaultConfiguration();
    auto window = [](const SortformerConfig& c) {
        return SortformerConfig::subsamplingFactor * (c.chunkLen + c.chunkLeftContext + c.chunkRightContext);
    };
    return window(preset) == window(config) && preset.fifoLen == config.fifoLen &&
           preset.spkcacheLen == config.spkcacheLen;
}

// Built from `allCases`, so a variant added there is included here too.
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet result;
        for (Variant variant : Variant::allCases()) result.insert(variant.fileName());
        return result;
    }();
    return set;
}

std::string bundle(Variant variant) {
    return variant.fileName();
}

std::optional<std::string> bundle(const SortformerConfig& config) {
    for (Variant variant : Variant::allCases()) {
        if (variant.isCompatible(config)) return variant.fileName();
    }
    return std::nullopt;
}

}  // namespace Sortformer

const NameSet& Qwen3ASR::requiredModels() {
    static const NameSet set = names({audioEncoderFile, embeddingFile, decoderStatefulFile});
    return set;
}

// Mind the near-identical constants: `embeddingsFile` is the raw .bin file, while `embeddingFile`
// in the set above is a compiled model.
const NameSet& Qwen3ASR::requiredModelsFull() {
    static const NameSet set = names({audioEncoderFile, decoderStatefulFile, embeddingsFile});
    return set;
}

const NameSet& PocketTTS::requiredModels() {
    static const NameSet set = names({condStepFile, flowlmStepFile, flowDecoderFile, mimiDecoderFile, constantsBinDir});
    return set;
}

// `getRequiredModelNames` does not include this set, so voice cloning has to ask for it
// separately.
const NameSet& PocketTTS::voiceCloningModels() {
    static const NameSet set = names({mimiEncoderFile});
    return set;
}

const NameSet& MultilingualG2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}

// Unlike the multilingual set, this one includes the vocabulary. It is also merged into the kokoro
// requirements.
const NameSet& G2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}

namespace TTS {

const std::array<Variant, 2>& Variant::allCases() {
    static const std::array<Variant, 2> cases{fiveSecond, fifteenSecond};
    return cases;
}

std::string_view Variant::fileName() const {
    return value_ == fiveSecond ? std::string_view("kokoro_21_5s.mlmodelc")
                                : std::string_view("kokoro_21_15s.mlmodelc");
}

int Variant::maxDurationSeconds() const {
    return value_ == fiveSecond ? 5 : 15;
}

const NameSet& requiredModels() {
    // The enumerators are plain enum values, so each is wrapped in `Variant` to reach `fileName`.
    // The views point at string literals and outlive the temporaries.
    static const NameSet set =
        names({Variant(Variant::fiveSecond).fileName(), Variant(Variant::fifteenSecond).fileName()});
    return set;
}

std::string bundle(Variant variant) {
    return std::string(variant.fileName());
}

}  // namespace TTS

// Returns a copy, so the caller may change the result without touching the shared sets.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo.value()) {
        case Repo::vad:
            return VAD::requiredModels();
        case Repo::parakeet:
        case Repo::parakeetV2:
            return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b:
            return CTC::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
            return ParakeetEOU::requiredModels();
        case Repo::diarizer:
            // Any other text, such as "Offline", silently selects the online models.
            return variant && *variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: {
            // A variant replaces both synthesis bundles, but the three G2P files are added either
            // way: 2 + 3 = 5 names without a variant, 1 + 3 = 4 with a bundle name.
            NameSet result = variant ? NameSet{*variant} : TTS::requiredModels();
            const NameSet& g2p = G2P::requiredModels();
            result.insert(g2p.begin(), g2p.end());
            return result;
        }
        case Repo::sortformer:
            return variant ? NameSet{*variant} : Sortformer::requiredModels();
        case Repo::pocketTts:
            return PocketTTS::requiredModels();
        case Repo::qwen3Asr:
        case Repo::qwen3AsrInt8:
            return Qwen3ASR::requiredModelsFull();
        case Repo::multilingualG2p:
            return MultilingualG2P::requiredModels();
    }
    // A value outside the enumerators ends up here and gets an empty set, not an error.
    return {};
}

}  // namespace ModelNames
}  // namespace brenvo
