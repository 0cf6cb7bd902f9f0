#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace brenvo::TtsText;

TEST(TtsTextHelpers, WordRule) {
    EXPECT_EQ(countCompleteWords("don't ", 6), 1);
    EXPECT_EQ(countCompleteWords("rock-n-roll ", 12), 3);
    EXPECT_EQ(countCompleteWords("#1 ", 3), 1);
    EXPECT_EQ(countCompleteWords("a b", 2), 1);       // "b" starts at byte 2: one complete word before it
    EXPECT_EQ(countCompleteWords("a b", 3), 1);       // a run reaching the end is not complete
    EXPECT_EQ(countCompleteWords("\u00BD x", 3), 1);  // "½" is a number
    EXPECT_TRUE(isWordCharacter("\u02BC"));
    EXPECT_FALSE(isWordCharacter("\u2019"));  // not a phonetic apostrophe
    EXPECT_TRUE(isEmoji("\u00A9"));
    EXPECT_TRUE(isEmoji("\U0001F600"));
    EXPECT_FALSE(isEmoji("a"));
}

TEST(TtsTextHelpers, SpellOutAndDigits) {
    EXPECT_EQ(*spellOut(0), "zero");
    EXPECT_EQ(*spellOut(21), "twenty-one");
    EXPECT_EQ(*spellOut(105), "one hundred five");
    EXPECT_EQ(*spellOut(1234), "one thousand two hundred thirty-four");
    EXPECT_EQ(*spellOut(1000000), "one million");
    EXPECT_EQ(*spellOut(-5), "minus five");
    EXPECT_EQ(spellOut(999999999999999999).value_or("").find_first_of("0123456789"), std::string::npos);
    for (int64_t beyond :
         {int64_t{1000000000000000000}, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
        EXPECT_FALSE(spellOut(beyond)) << beyond;  // the rules give grouped digits there
    EXPECT_EQ(digitWords[7], "seven");
    EXPECT_EQ(*parseInteger("-12"), -12);
    EXPECT_FALSE(parseInteger("99999999999999999999"));
    EXPECT_FALSE(parseInteger("1a"));
    EXPECT_FALSE(parseInteger("-3", false));
}

}  // namespace
