#pragma once
// Fixed knowledge about the Qwen3-ASR 0.6B models: dimensions, special token ids, limits and the
// languages the recogniser can be told to transcribe.
// Usage: Qwen3AsrConfig::languageFromText("English") -> Qwen3AsrConfig::Language::english;
//        Qwen3AsrConfig::rawValue(Language::english) -> "en".
// Thread-safety: constants and pure functions; safe from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

struct Qwen3AsrConfig {
    Qwen3AsrConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr int numMelBins = 128;
    static constexpr int melWindowSize = 100;
    static constexpr int convDownsampleFactor = 8;
    static constexpr int outputFramesPerWindow = 13;
    static constexpr int encoderDModel = 896;
    static constexpr int encoderOutputDim = 1024;
    static constexpr int encoderNumLayers = 18;
    static constexpr int encoderNumHeads = 14;
    static constexpr int hiddenSize = 1024;
    static constexpr int intermediateSize = 3072;
    static constexpr int numDecoderLayers = 28;
    static constexpr int numAttentionHeads = 16;
    static constexpr int numKVHeads = 8;
    static constexpr int headDim = 128;
    static constexpr int vocabSize = 151936;
    static constexpr double ropeTheta = 1000000.0;
    static constexpr std::array<int, 3> mropeSection = {24, 20, 20};

    static constexpr int audioStartTokenId = 151669;
    static constexpr int audioEndTokenId = 151670;
    static constexpr int audioTokenId = 151676;
    static constexpr int asrTextTokenId = 151704;
    static constexpr std::array<int, 2> eosTokenIds = {151643, 151645};
    static constexpr int imStartTokenId = 151644;
    static constexpr int imEndTokenId = 151645;
    static constexpr int systemTokenId = 8948;
    static constexpr int userTokenId = 872;
    static constexpr int assistantTokenId = 77091;
    static constexpr int newlineTokenId = 198;

    static constexpr int maxSequenceLength = 4096;
    static constexpr double maxAudioSeconds = 30.0;
    static constexpr int maxCacheSeqLen = 512;

    static constexpr bool isEosToken(long long id) { return id == eosTokenIds[0] || id == eosTokenIds[1]; }

    /// The 30 languages in declared order. The raw value is the language code; as codes are
    /// unique, two languages are equal (and hash alike) exactly when their codes are.
    enum class Language {
        chinese,
        english,
        cantonese,
        arabic,
        german,
        french,
        spanish,
        portuguese,
        indonesian,
        italian,
        korean,
        russian,
        thai,
        vietnamese,
        japanese,
        turkish,
        hindi,
        malay,
        dutch,
        swedish,
        danish,
        finnish,
        polish,
        czech,
        filipino,
        persian,
        greek,
        hungarian,
        macedonian,
        romanian
    };
    static constexpr int languageCount = 30;

    /// All languages in declared order.
    static const std::array<Language, languageCount>& allLanguages();
    /// The language code, for example "en" or "yue".
    static std::string rawValue(Language language);
    /// The English name, for example "English".
    static std::string englishName(Language language);
    /// The language whose code equals `code` exactly (case-sensitive); none otherwise.
    static std::optional<Language> languageFromRawValue(std::string_view code);
    /// A code or an English name in any letter case ("en", "EN", "English"); none otherwise.
    static std::optional<Language> languageFromText(std::string_view text);
};

}  // namespace brenvo
