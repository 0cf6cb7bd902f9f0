#pragma once
// Optional spoken-to-written text normalisation. The native library is never loaded by us: its
// functions are looked up by name among the symbols already present in the process (something
// else must have loaded it). Without them every operation returns its input unchanged.
// Usage: auto& itn = TextNormalizer::shared(); std::string text = itn.normalizeSentence("twenty five");
// Thread-safety: fields are fixed at construction; any thread may call it (the library's own
// thread safety is the library's business).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

struct ASRResult;

class TextNormalizer {
public:
    /// The process-wide normaliser, created on first use.
    static TextNormalizer& shared();

    /// Looks the library's functions up once; a library loaded later is not seen by this instance.
    TextNormalizer();

    bool isNativeAvailable() const { return isNativeAvailable_; }

    std::string normalize(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;
    /// The result with its text through `normalizeSentence`; unchanged when the text does not change,
    /// else without performance metrics.
    ASRResult normalize(const ASRResult& result) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    static constexpr std::string_view loggerSubsystem = "BrenvoAudio";
    static constexpr std::string_view loggerCategory = "ITN";

private:
    using NormalizeFn = char* (*)(const char*);
    using NormalizeSpanFn = char* (*)(const char*, std::uint32_t);
    using FreeFn = void (*)(char*);
    using AddRuleFn = void (*)(const char*, const char*);
    using RemoveRuleFn = std::int32_t (*)(const char*);
    using ClearRulesFn = void (*)();
    using RuleCountFn = std::uint32_t (*)();
    using VersionFn = const char* (*)();

    std::string callNative(NormalizeFn fn, const std::string& text) const;
    std::string adoptNative(char* returned, const std::string& input) const;
    static std::string filterAmbiguousWords(const std::string& text);

    bool isNativeAvailable_ = false;
    NormalizeFn nemoNormalize_ = nullptr;
    NormalizeFn nemoNormalizeSentence_ = nullptr;
    NormalizeSpanFn nemoNormalizeSentenceMaxSpan_ = nullptr;
    FreeFn nemoFreeString_ = nullptr;
    AddRuleFn nemoAddRule_ = nullptr;
    RemoveRuleFn nemoRemoveRule_ = nullptr;
    ClearRulesFn nemoClearRules_ = nullptr;
    RuleCountFn nemoRuleCount_ = nullptr;
    VersionFn nemoVersion_ = nullptr;
};

}  // namespace brenvo
