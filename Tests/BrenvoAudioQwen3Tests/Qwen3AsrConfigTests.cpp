/*
 * Pins down the recogniser's fixed settings: the language list with its codes and names, the
 * parsing of language text, the end tokens and the cache length. The language tests start from the
 * declared list and convert back and forth, so a language added without its code or name shows up
 * here.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>

namespace brenvo {
namespace {

using Config = Qwen3AsrConfig;
using Language = Config::Language;

TEST(Qwen3AsrConfig, ThirtyLanguagesInDeclaredOrderWithUniqueCodes) {
    const auto& all = Config::allLanguages();
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front(), Language::chinese);
    EXPECT_EQ(all[2], Language::cantonese);
    EXPECT_EQ(all[24], Language::filipino);
    EXPECT_EQ(all.back(), Language::romanian);
    std::set<std::string> codes;
    for (Language language : all) {
        // A shared code would shrink the set below 30, and the round trip below would return the
        // wrong language for one of the pair.
        codes.insert(Config::rawValue(language));
        EXPECT_EQ(Config::languageFromRawValue(Config::rawValue(language)), language);
    }
    EXPECT_EQ(codes.size(), 30u);
    EXPECT_EQ(Config::rawValue(Language::cantonese), "yue");
    EXPECT_EQ(Config::englishName(Language::macedonian), "Macedonian");
}

TEST(Qwen3AsrConfig, LanguageFromFreeText) {
    struct Case {
        const char* text;
        std::optional<Language> expected;
    };
    // Codes and English names match in any letter case, but the text is not trimmed, so " en"
    // finds nothing. The raw-value lookup further down takes the exact lower-case code only.
    const Case cases[] = {
        {"yue", Language::cantonese}, {"Cantonese", Language::cantonese}, {"CANTONESE", Language::cantonese},
        {"en", Language::english},    {"EN", Language::english},          {"eNgLiSh", Language::english},
        {"fil", Language::filipino},  {"Klingon", std::nullopt},          {"", std::nullopt},
        {" en", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Config::languageFromText(c.text), c.expected) << c.text;
    EXPECT_EQ(Config::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(Config::languageFromRawValue("English"), std::nullopt);
}

TEST(Qwen3AsrConfig, LanguagesServeAsDictionaryKeys) {
    std::unordered_map<Language, int> table;
    for (Language language : Config::allLanguages()) table[language] = 1;
    // The parsed key must hit the entry already there: 1 + 1 = 2 and the size stays 30.
    table[*Config::languageFromText("English")] += 1;
    EXPECT_EQ(table.size(), 30u);
    EXPECT_EQ(table[Language::english], 2);
}

TEST(Qwen3AsrConfig, EndTokensAndCacheLength) {
    EXPECT_TRUE(Config::isEosToken(151643));
    EXPECT_TRUE(Config::isEosToken(151645));
    EXPECT_FALSE(Config::isEosToken(151644));
    // The three rotary sections together must cover half of a head's dimension.
    EXPECT_EQ(Config::mropeSection[0] + Config::mropeSection[1] + Config::mropeSection[2], Config::headDim / 2);
    EXPECT_EQ(Config::maxCacheSeqLen, 512);
}

}  // namespace
}  // namespace brenvo
