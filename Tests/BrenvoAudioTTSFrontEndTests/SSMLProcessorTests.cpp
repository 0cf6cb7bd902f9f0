/*
 * Checks how SSML markup is turned into plain spoken text plus a list of phonetic overrides. The
 * tag parser finds the elements, and the processor replaces each with its content, alias or say-as
 * reading, recording an override for a phoneme element. Overrides point at their word by a
 * zero-based index into the resulting text, so the tests check text and indices together.
 */
#include "BrenvoAudio/TTS/SSML/SSMLProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::SSMLProcessor;
using brenvo::SSMLTagParser;
using testing::ElementsAre;

TEST(SSMLProcessor, LeavesTextWithoutKnownElementsUnchanged) {
    // Covers elements that are not handled here as well as known ones that lack the attribute they
    // need, alias or ph; both stay in the text, tags included.
    for (const char* text : {"plain text", "Hello <speak>there</speak>", "a <break time=\"1s\"/> b",
                             "<sub>no alias</sub>", "<phoneme alphabet=\"ipa\">x</phoneme>"}) {
        const auto r = SSMLProcessor::process(text);
        EXPECT_EQ(r.text, text);
        EXPECT_TRUE(r.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, PhonemeElementBecomesItsContentAndAnOverride) {
    const auto r = SSMLProcessor::process("I say <phoneme alphabet=\"ipa\" ph=\"təˈmeɪtoʊ\">tomato</phoneme>.");
    EXPECT_EQ(r.text, "I say tomato.");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    const auto& o = r.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 2);
    EXPECT_EQ(o.word, "tomato");
    EXPECT_EQ(o.raw, "təˈmeɪtoʊ");
    EXPECT_THAT(o.tokens, ElementsAre("təˈmeɪtoʊ"));
    // Stress marks count as scalars too: t, ə, ˈ, m, e, ɪ, t, o, ʊ make nine.
    EXPECT_EQ(o.scalarTokens.size(), 9u);
}

TEST(SSMLProcessor, SplitsSpacedPhonemesAndMatchesNamesInAnyCase) {
    const auto r = SSMLProcessor::process("<PHONEME Ph='h ə l oʊ'> hello </PHONEME>");
    // The blanks around the content stay in the text but are trimmed from the override's word.
    EXPECT_EQ(r.text, " hello ");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    EXPECT_THAT(r.phoneticOverrides[0].tokens, ElementsAre("h", "ə", "l", "oʊ"));
    EXPECT_EQ(r.phoneticOverrides[0].word, "hello");
    // The three blanks between the phonemes are kept as scalars: five symbols plus three gives
    // eight.
    EXPECT_EQ(r.phoneticOverrides[0].scalarTokens.size(), 8u);
}

TEST(SSMLProcessor, SubAndSayAsAreSpoken) {
    EXPECT_EQ(SSMLProcessor::process("The <sub alias='World Wide Web'>WWW</sub> is big").text,
              "The World Wide Web is big");
    EXPECT_EQ(SSMLProcessor::process("the <say-as interpret-as=\"ordinal\">3</say-as> time").text, "the third time");
    EXPECT_EQ(SSMLProcessor::process("<say-as interpret-as=\"date\" format=\"dmy\">25.12.1999</say-as>").text,
              "twenty-fifth December nineteen ninety-nine");
    // An unknown interpret-as value returns the content untouched, outer blanks included.
    EXPECT_EQ(SSMLProcessor::process("<say-as interpret-as=\"address\">  1 Main </say-as>").text, "  1 Main ");
}

TEST(SSMLProcessor, WordIndicesCountSpokenTextNotMarkup) {
    const auto r = SSMLProcessor::process(
        "<sub alias=\"New York City\">NYC</sub> has <phoneme ph=\"a\">one</phoneme> and <phoneme "
        "ph=\"b\">two words</phoneme> then foo<phoneme ph=\"c\">bar</phoneme>");
    EXPECT_EQ(r.text, "New York City has one and two words then foobar");
    ASSERT_EQ(r.phoneticOverrides.size(), 3u);
    // The alias counts as three words, so New, York, City and has take 0 to 3 and "one" is 4.
    EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 4);
    // This override covers two words, 6 and 7, which puts "then" at 8.
    EXPECT_EQ(r.phoneticOverrides[1].wordIndex, 6);
    EXPECT_EQ(r.phoneticOverrides[2].wordIndex, 9);  // "foobar" is one word
}

TEST(SSMLProcessor, NestedElementOnlyInnerApplies) {
    const auto r = SSMLProcessor::process("<sub alias=\"x\"><phoneme ph=\"p\">w</phoneme></sub>");
    // The outer element stays as literal markup once the inner one has been replaced.
    EXPECT_EQ(r.text, "<sub alias=\"x\">w</sub>");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
}

TEST(SSMLTagParser, ReturnsElementsLastFirst) {
    const auto tags = SSMLTagParser::parse("<sub alias=\"a\">x</sub> <phoneme ph=\"p\">y</phoneme>");
    ASSERT_EQ(tags.size(), 2u);
    // Working from the end backwards means that replacing one element leaves the offsets of those
    // before it valid.
    EXPECT_GT(tags[0].start, tags[1].start);
    EXPECT_TRUE(std::holds_alternative<brenvo::SSMLParsedTag::Phoneme>(tags[0].type));
    // The tag names no alphabet, so this is the default.
    EXPECT_EQ(std::get<brenvo::SSMLParsedTag::Phoneme>(tags[0].type).alphabet, "ipa");
}

}  // namespace
