#pragma once
// The nine Kokoro voice languages, their CharsiuG2P codes and prompt prefixes.
//
//   auto language = brenvo::MultilingualG2PLanguage::fromKokoroVoice("ff_siwis");   // french
//   language->prefix()   // "<fra>: "
//
// Thread-safety: a plain value.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

class MultilingualG2PLanguage {
public:
    enum Value : int {
        americanEnglish,
        britishEnglish,
        spanish,
        french,
        hindi,
        italian,
        japanese,
        brazilianPortuguese,
        mandarinChinese,
    };

    constexpr MultilingualG2PLanguage(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return value_; }                // NOLINT(google-explicit-constructor)

    static const std::array<MultilingualG2PLanguage, 9>& allCases();
    /// The case with exactly this code ("por-bz" -> brazilianPortuguese), or nothing.
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view code);
    /// From a voice id's first two characters (case-sensitive): a language letter then "f" or "m".
    static std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

    /// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
    std::string rawValue() const;
    std::string charsiuCode() const { return rawValue(); }
    /// "<" + code + ">: ".
    std::string prefix() const;

private:
    Value value_;
};

}  // namespace brenvo
