/*
 * Checks the text steps of the Kokoro chunker one at a time, each on short literals and with no
 * lexicon or token limit involved. The helpers are static functions that take a string and return
 * strings or atoms, so the tests share no state and can run in any order. Between them they fix
 * how line breaks, sentences, clause marks, joining and atoms are treated, including blank and
 * empty input.
 */
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::KokoroChunker;
using testing::ElementsAre;
using Atom = KokoroChunker::AtomToken;
using Kind = KokoroChunker::AtomToken::Kind;

TEST(KokoroChunkerText, CollapseNewlines) {
    // A run of breaks becomes one space, but a space already before it is kept, hence the two in
    // the next case. Breaks alone, U+2028 among them, give an empty string.
    EXPECT_EQ(KokoroChunker::collapseNewlines("a\n\nb"), "a b");
    EXPECT_EQ(KokoroChunker::collapseNewlines("a \r\nb"), "a  b");
    EXPECT_EQ(KokoroChunker::collapseNewlines("\n\r\n\u2028"), "");
    EXPECT_EQ(KokoroChunker::collapseNewlines("no breaks"), "no breaks");
}

TEST(KokoroChunkerText, SplitIntoSentences) {
    auto [sentences, language] = KokoroChunker::splitIntoSentences("Hello there. How are you? Fine!");
    EXPECT_THAT(sentences, ElementsAre("Hello there.", "How are you?", "Fine!"));
    EXPECT_EQ(language, "en");
    std::tie(sentences, language) = KokoroChunker::splitIntoSentences("   ");
    // Blank text comes back as one sentence, unchanged, not as an empty list.
    EXPECT_THAT(sentences, ElementsAre("   "));
    std::tie(sentences, language) = KokoroChunker::splitIntoSentences("123 456. 789");
    EXPECT_EQ(language, "en");  // nothing to tell the language by: English rules
    EXPECT_THAT(sentences, ElementsAre("123 456.", "789"));
}

TEST(KokoroChunkerText, SplitByPunctuation) {
    EXPECT_THAT(KokoroChunker::splitByPunctuation("First part, second part; third"),
                ElementsAre("First part,", "second part;", "third"));
    // A full stop is no cut point here; commas, semicolons and colons are, and a run such as ",,"
    // stays with its clause.
    EXPECT_THAT(KokoroChunker::splitByPunctuation("Wait. Then go"), ElementsAre("Wait. Then go"));
    EXPECT_THAT(KokoroChunker::splitByPunctuation("   "), ElementsAre("   "));
    EXPECT_THAT(KokoroChunker::splitByPunctuation("a: b,, c"), ElementsAre("a:", "b,,", "c"));
    EXPECT_TRUE(KokoroChunker::splitByPunctuation("").empty());
}

TEST(KokoroChunkerText, AppendSegment) {
    // A segment that starts with punctuation is attached without a space, and an em dash counts as
    // such.
    EXPECT_EQ(KokoroChunker::appendSegment("Hello", " , world"), "Hello, world");
    EXPECT_EQ(KokoroChunker::appendSegment("Hello", "world"), "Hello world");
    EXPECT_EQ(KokoroChunker::appendSegment("", "  x  "), "x");
    EXPECT_EQ(KokoroChunker::appendSegment("a", "   "), "a");
    EXPECT_EQ(KokoroChunker::appendSegment("a", "\u2014b"), "a\u2014b");
}

TEST(KokoroChunkerText, TokenizeAtoms) {
    // The curly apostrophe is turned into a straight one and does not end the word.
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("don\u2019t stop!"),
                ElementsAre(Atom{"don't", Kind::word}, Atom{"stop", Kind::word}, Atom{"!", Kind::punctuation}));
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("e-mail"),
                ElementsAre(Atom{"e", Kind::word}, Atom{"-", Kind::punctuation}, Atom{"mail", Kind::word}));
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("3.5"),
                ElementsAre(Atom{"3", Kind::word}, Atom{".", Kind::punctuation}, Atom{"5", Kind::word}));
    // Symbols such as "#", "*" and U+00A9 stay inside words, unlike the full stop in "3.5".
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("#1 a*b \u00A9x\u2122"),
                ElementsAre(Atom{"#1", Kind::word}, Atom{"a*b", Kind::word}, Atom{"\u00A9x\u2122", Kind::word}));
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("hi\U0001F600there"), ElementsAre(Atom{"hi\U0001F600there", Kind::word}));
    EXPECT_THAT(KokoroChunker::tokenizeAtoms("?!"),
                ElementsAre(Atom{"?", Kind::punctuation}, Atom{"!", Kind::punctuation}));
}

}  // namespace
