#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::text {
namespace {

using ::testing::ElementsAre;

TEST(TextTest, CharactersAreGraphemeClusters) {
    EXPECT_EQ(characterCount("e\xCC\x81"), 1);                         // e + combining acute
    EXPECT_EQ(characterCount("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1"), 1);  // a flag: two regional indicators
    EXPECT_EQ(characterCount(""), 0);
    EXPECT_EQ(characterCount("a\r\nb"), 3);  // CR LF is one character, even in plain ASCII
    EXPECT_EQ(characterCount("a\n\rb"), 4);
    EXPECT_THAT(graphemeClusters("a\xC3\xB1"
                                 "b"),
                ElementsAre("a", "\xC3\xB1", "b"));
    EXPECT_EQ(canonicalGraphemeClusters("\xC3\xA9"), canonicalGraphemeClusters("e\xCC\x81"));
    EXPECT_EQ(firstCharacter("e\xCC\x81x"), "e\xCC\x81");
}

TEST(TextTest, CaseMappingIsFullAndLocaleIndependent) {
    EXPECT_EQ(lowercased("\xC3\x80"
                         "BC"),
              "\xC3\xA0"
              "bc");
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    EXPECT_EQ(lowercased("I"), "i");  // no Turkish dotless i
}

TEST(TextTest, NormalisationAndDiacriticFolding) {
    EXPECT_EQ(normalized("\xEF\xAC\x81", NormalizationForm::nfkc), "fi");  // the fi ligature
    EXPECT_EQ(normalized("e\xCC\x81", NormalizationForm::nfc), "\xC3\xA9");
    EXPECT_EQ(foldingDiacritics("Caf\xC3\xA9 na\xC3\xAFve"), "Cafe naive");
    EXPECT_EQ(foldingDiacritics("plain"), "plain");
    EXPECT_TRUE(canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
    EXPECT_FALSE(canonicallyEqual("e", "\xC3\xA9"));
}

TEST(TextTest, CharacterClasses) {
    struct Case {
        char32_t c;
        bool control, newline, whitespace, spaceOrTab, letterOrMark, digit, alphanumeric;
    };
    const Case cases[] = {
        {U'a', false, false, false, false, true, false, true},
        {U'\t', true, false, true, true, false, false, false},
        {U'\n', true, true, true, false, false, false, false},
        {U'\u00A0', false, false, true, true, false, false, false},   // no-break space
        {U'\u200B', true, false, false, false, false, false, false},  // zero-width space (Cf)
        {U'\u2028', false, true, true, false, false, false, false},
        {U'7', false, false, false, false, false, true, true},
        {U'\u00BD', false, false, false, false, false, false, true},  // ½ is a number, not a digit
        {U'\u0301', false, false, false, false, true, false, true},
        {U'&', false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(isControl(c.c), c.control);
        EXPECT_EQ(isNewline(c.c), c.newline);
        EXPECT_EQ(isWhitespace(c.c), c.whitespace);
        EXPECT_EQ(isSpaceSeparatorOrTab(c.c), c.spaceOrTab);
        EXPECT_EQ(isLetterOrMark(c.c), c.letterOrMark);
        EXPECT_EQ(isDecimalDigit(c.c), c.digit);
        EXPECT_EQ(isAlphanumeric(c.c), c.alphanumeric);
    }
    EXPECT_TRUE(isUppercaseLetter(U'\u00C9'));
    EXPECT_FALSE(isUppercaseLetter(U'1'));
    EXPECT_TRUE(isLowercaseLetter(U'\u00E9'));
}

TEST(TextTest, LinesTrimmingAndSplitting) {
    EXPECT_THAT(splitLines("a\r\nb\xE2\x80\xA8"
                           "c\n\n\x0B"
                           "d\xC2\x85"),
                ElementsAre("a", "b", "c", "d"));
    EXPECT_EQ(trimmed(" \t x y\n ", isWhitespace), "x y");
    EXPECT_EQ(trimmed("\nx\n", isSpaceSeparatorOrTab), "\nx\n");
    EXPECT_EQ(trimmed("\xE2\x80\x83x\xC2\xA0\xE3\x80\x80", isWhitespace), "x");  // em, no-break, ideographic spaces
    EXPECT_EQ(trimmed(" \xE2\x80 x \xFF ", isWhitespace), "\xE2\x80 x \xFF");    // invalid bytes stay as they were
    EXPECT_EQ(trimmed(" \t ", isWhitespace), "");
    EXPECT_THAT(split("a,,b,", ','), ElementsAre("a", "b"));
    EXPECT_THAT(split("a,,b", ',', true), ElementsAre("a", "", "b"));
    EXPECT_THAT(split("\ta\nb\xC2\xA0\xE2\x80\x83 c\xE2\x80 \xFF", isWhitespace),
                ElementsAre("a", "b", "c\xE2\x80", "\xFF"));  // invalid bytes stay as they were
    EXPECT_THAT(wordTokens("Hello, world! It's 3.5"), ElementsAre("Hello", "world", "It's", "3.5"));
}

TEST(TextTest, Utf8RoundTripAndInvalidBytes) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(fromCodePoints(codePoints(text)), text);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_FALSE(isValidUtf8("a\xFF"));
    EXPECT_THAT(codePoints("a\xFF"
                           "b"),
                ElementsAre(U'a', U'\uFFFD', U'b'));
}

}  // namespace
}  // namespace platform::text
