/*
 * Translates between language values, their codes and their English names, using one constant
 * table for every direction. Going from a language to text is a direct index by enum value, while
 * going from text to a language scans the rows in order. This makes the row order part of the
 * contract: it has to follow the enum declaration.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"

#include "Platform/Core/AsciiText.h"

namespace brenvo {
namespace {

// The pointers refer to string literals, so they stay valid for the whole run. If languageCount
// exceeded the number of rows, the remaining entries would hold null pointers.
struct LanguageEntry {
    Qwen3AsrConfig::Language language;
    const char* code;
    const char* name;
};

using L = Qwen3AsrConfig::Language;

// One table, in declared order, holds both columns.
constexpr std::array<LanguageEntry, Qwen3AsrConfig::languageCount> languageTable = {{
    {L::chinese, "zh", "Chinese"},     {L::english, "en", "English"},       {L::cantonese, "yue", "Cantonese"},
    {L::arabic, "ar", "Arabic"},       {L::german, "de", "German"},         {L::french, "fr", "French"},
    {L::spanish, "es", "Spanish"},     {L::portuguese, "pt", "Portuguese"}, {L::indonesian, "id", "Indonesian"},
    {L::italian, "it", "Italian"},     {L::korean, "ko", "Korean"},         {L::russian, "ru", "Russian"},
    {L::thai, "th", "Thai"},           {L::vietnamese, "vi", "Vietnamese"}, {L::japanese, "ja", "Japanese"},
    {L::turkish, "tr", "Turkish"},     {L::hindi, "hi", "Hindi"},           {L::malay, "ms", "Malay"},
    {L::dutch, "nl", "Dutch"},         {L::swedish, "sv", "Swedish"},       {L::danish, "da", "Danish"},
    {L::finnish, "fi", "Finnish"},     {L::polish, "pl", "Polish"},         {L::czech, "cs", "Czech"},
    {L::filipino, "fil", "Filipino"},  {L::persian, "fa", "Persian"},       {L::greek, "el", "Greek"},
    {L::hungarian, "hu", "Hungarian"}, {L::macedonian, "mk", "Macedonian"}, {L::romanian, "ro", "Romanian"},
}};

// Correct only while row i describes the enum value i: cantonese has the value 2 and must be the
// third row. The index is not range-checked, so a value cast from an arbitrary integer must not
// reach this.
const LanguageEntry& entry(L language) {
    return languageTable[static_cast<std::size_t>(language)];
}

// ASCII lower-casing is enough: every code and name is ASCII, and a non-ASCII input matches none.
using platform::ascii::lowercased;

}  // namespace

const std::array<Qwen3AsrConfig::Language, Qwen3AsrConfig::languageCount>& Qwen3AsrConfig::allLanguages() {
    // Built once, on first use, from the table itself, so the list cannot drift from it. Callers
    // may keep the returned reference.
    static const auto all = [] {
        std::array<Language, languageCount> list{};
        for (std::size_t i = 0; i < languageTable.size(); ++i) list[i] = languageTable[i].language;
        return list;
    }();
    return all;
}

std::string Qwen3AsrConfig::rawValue(Language language) {
    return entry(language).code;
}

std::string Qwen3AsrConfig::englishName(Language language) {
    return entry(language).name;
}

std::optional<Qwen3AsrConfig::Language> Qwen3AsrConfig::languageFromRawValue(std::string_view code) {
    for (const auto& e : languageTable) {
        // Compares the characters exactly, so "en" matches and "EN" does not.
        if (code == e.code) return e.language;
    }
    return std::nullopt;
}

std::optional<Qwen3AsrConfig::Language> Qwen3AsrConfig::languageFromText(std::string_view text) {
    const std::string lower = lowercased(text);
    // Codes are tried first, using the lower-cased text, so each code in the table must be lower
    // case to be found from here. "YUE" becomes "yue" and matches at once.
    if (auto byCode = languageFromRawValue(lower)) return byCode;
    for (const auto& e : languageTable) {
        // Names are stored capitalised, so both sides are lower-cased: "ENGLISH" matches no code,
        // then equals "english" here.
        if (lower == lowercased(e.name)) return e.language;
    }
    return std::nullopt;
}

}  // namespace brenvo
