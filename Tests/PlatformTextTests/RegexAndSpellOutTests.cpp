#include "Platform/Text/NaturalLanguage.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/SpellOutFormatter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace platform::text;

TEST(Regex, MatchesAreByteRangesWithGroups) {
    const Regex r("(\\d+)-(\\d+)?");
    const auto m = r.matches("é 5-10 and 7-");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].range().start, 3u);  // "é" is two bytes
    EXPECT_EQ(m[0].group(2), "10");
    EXPECT_FALSE(m[1].hasGroup(2));
    EXPECT_EQ(r.replaceAll("5-10", "$1 to $2 \\$"), "5 to 10 $");
    EXPECT_TRUE(Regex("\\bKG\\b", true).found("5 kg"));
    EXPECT_TRUE(Regex("\\b" + Regex::escapedPattern("e.g.") + "$").found("see e.g."));
    EXPECT_FALSE(Regex(Regex::escapedPattern("a.c")).found("abc"));
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(SpellOutFormatter, EnglishCardinals) {
    const SpellOutFormatter english("en_US_POSIX");
    EXPECT_EQ(*english.format(42), "forty-two");
    EXPECT_EQ(*english.format(-1000001), "minus one million one");
}

TEST(NaturalLanguage, LanguageSentencesAndTokens) {
    EXPECT_EQ(dominantLanguage("Hello there"), "en");
    EXPECT_EQ(dominantLanguage("\u3053\u3093\u306B\u3061\u306F\u4E16\u754C"), "ja");
    EXPECT_FALSE(dominantLanguage("123 !?").has_value());
    EXPECT_EQ(sentenceRanges("One. Two!", "en").size(), 2u);
    const auto tokens = lexicalTokens("a, b");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_TRUE(tokens[0].isWord);
    EXPECT_TRUE(tokens[1].isPunctuation);
    EXPECT_TRUE(tokens[2].isWhitespace);
}

}  // namespace
