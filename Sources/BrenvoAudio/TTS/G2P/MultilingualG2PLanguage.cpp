/*
 * Converts between language values, their text codes and the leading letters of voice ids. The
 * enum value serves as an index: both lookups scan a table and return the case at the matching
 * position, and rawValue indexes the code table directly.
 */
#include "BrenvoAudio/TTS/G2P/MultilingualG2PLanguage.h"

namespace brenvo {

namespace {
// Both tables must follow the enum's order, as must allCases. For example 'p' is at index 7, where
// the code is "por-bz" and the case is brazilianPortuguese; moving one entry alone would mismatch
// them.
constexpr std::array<const char*, 9> codes = {"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
constexpr std::array<char, 9> voiceLetters = {'a', 'b', 'e', 'f', 'h', 'i', 'j', 'p', 'z'};
}  // namespace

const std::array<MultilingualG2PLanguage, 9>& MultilingualG2PLanguage::allCases() {
    static const std::array<MultilingualG2PLanguage, 9> all = {
        americanEnglish, britishEnglish,      spanish,        french, hindi, italian,
        japanese,        brazilianPortuguese, mandarinChinese};
    return all;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (code == codes[i]) return allCases()[i];
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromKokoroVoice(std::string_view voice) {
    // The length test comes first so that voice[0] and voice[1] exist.
    if (voice.size() < 2 || (voice[1] != 'f' && voice[1] != 'm')) return std::nullopt;
    for (std::size_t i = 0; i < voiceLetters.size(); ++i)
        if (voice[0] == voiceLetters[i]) return allCases()[i];
    return std::nullopt;
}

std::string MultilingualG2PLanguage::prefix() const {
    std::string prefix = "<";
    prefix += rawValue();
    prefix += ">: ";
    return prefix;
}

std::string MultilingualG2PLanguage::rawValue() const {
    return codes[static_cast<std::size_t>(value_)];
}

}  // namespace brenvo
