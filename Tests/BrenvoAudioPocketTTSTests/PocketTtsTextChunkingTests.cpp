/*
 * Checks the three text steps that precede speech: splitting under a token limit, normalising a
 * chunk, and estimating its frame budget. The splitting tests share one tokenizer that counts
 * characters, so each limit and expected chunk can be worked out by hand. No models are loaded.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"

#include <gtest/gtest.h>

namespace {

namespace Synth = brenvo::PocketTtsSynthesizer;
using Chunks = std::vector<std::string>;

// One id per character plus the leading mark: "abc" counts 4 tokens.
const brenvo::SentencePieceTokenizer& tokenizer() {
    // Built on the first call and then shared, so returning a reference stays valid for every
    // test.
    static const brenvo::SentencePieceTokenizer instance(pockettts_test::characterTokenizerModel());
    return instance;
}

TEST(PocketTtsChunking, ShortTextsStayWhole) {
    EXPECT_EQ(Synth::chunkText("  Hello there. Dr. X.\n", tokenizer(), 50), (Chunks{"Hello there. Dr. X."}));
    // Blank input gives one empty chunk, not an empty list.
    EXPECT_EQ(Synth::chunkText("", tokenizer(), 50), (Chunks{""}));
    EXPECT_EQ(Synth::chunkText(" \n\t ", tokenizer(), 50), (Chunks{""}));
}

TEST(PocketTtsChunking, SentencesClausesAndWords) {
    const struct {
        const char* text;
        // Limits sit just above the expected pieces: "Dr. Smith arrived." is 19 tokens and fits in
        // 20, while both sentences together are 30. The limit is inclusive, as "five six seven
        // eight" is exactly 21.
        int64_t maxTokens;
        Chunks expected;
    } cases[] = {
        {"Dr. Smith arrived. It rained.", 20, {"Dr. Smith arrived.", "It rained."}},
        {"It cost 3.50 today. We paid.", 22, {"It cost 3.50 today.", "We paid."}},
        {"J. R. Tolkien wrote. We read.", 22, {"J. R. Tolkien wrote.", "We read."}},
        {"Take plan a. then go on now.", 16, {"Take plan a.", "then go on now."}},
        {"Wow!5 apples here are fine.", 24, {"Wow!", "5 apples here are fine."}},
        // A sentence over the limit splits at clauses; a thousands separator stays inside.
        {"We have 1,000 apples, pears and plums, all ripe.",
         25,
         {"We have 1,000 apples,", "pears and plums,", "all ripe."}},
        // A clause over the limit splits at words.
        {"one two three four five six seven eight nine ten.",
         21,
         {"one two three four", "five six seven eight", "nine ten."}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(Synth::chunkText(testCase.text, tokenizer(), testCase.maxTokens), testCase.expected);
    }
    // A single word is never cut here, so a chunk can exceed the limit and callers must handle
    // that.
    const std::string longWord(59, 'x');  // 60 tokens
    EXPECT_EQ(Synth::chunkText(longWord, tokenizer(), 50), (Chunks{longWord}));
}

TEST(PocketTtsChunking, Normalisation) {
    const struct {
        const char* text;
        std::string expected;
        // Frames to keep after end of speech: the five-word cases get 1 and no padding, the
        // shorter ones 3 and eight leading spaces.
        int64_t framesAfterEos;
    } cases[] = {
        {"hello world", "        Hello world.", 3},
        {"  wait here;:", "        Wait here.", 3},
        {"one two three four five!", "One two three four five!", 1},
        {"one\n two\t\tthree  four five", "One two three four five.", 1},
        {"", "        ", 3},
        {"\xC3\xA9t\xC3\xA9 ok", "        \xC3\x89t\xC3\xA9 ok.", 3},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto [text, frames] = Synth::normalizeText(testCase.text);
        EXPECT_EQ(text, testCase.expected);
        EXPECT_EQ(frames, testCase.framesAfterEos);
    }
}

TEST(PocketTtsChunking, FrameBudget) {
    // The budget is (words + 2) × 12.5 rounded down, so one word gives 37.5, hence 37.
    EXPECT_EQ(Synth::estimateMaxFrames(""), 25);
    EXPECT_EQ(Synth::estimateMaxFrames("one"), 37);
    EXPECT_EQ(Synth::estimateMaxFrames("one two"), 50);
    EXPECT_EQ(Synth::estimateMaxFrames("a b c d e f g h i j"), 150);
    // Any white space separates words, as a space does.
    EXPECT_EQ(Synth::estimateMaxFrames("one\ntwo\r\nthree"), 62);
    // The space and U+2028 together separate only once: five words, 87.5, hence 87.
    EXPECT_EQ(Synth::estimateMaxFrames("a\tb\u00a0c\u2003d \u2028e"), 87);
}

TEST(PocketTtsChunking, WordsBetweenAnyWhiteSpaceAreChunkedAsBetweenSpaces) {
    const std::string spaced = "one two three four five six seven eight nine ten.";
    const Chunks expected = Synth::chunkText(spaced, tokenizer(), 21);
    ASSERT_EQ(expected.size(), 3u);
    for (const char* separator : {"\n", "\t", "\u00a0", "\u2003", " \r\n "}) {
        SCOPED_TRACE(testing::PrintToString(separator));
        std::string text = spaced;
        for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1)) {
            text.replace(at, 1, separator);
            // Steps over the inserted separator; otherwise the spaces inside " \r\n " would be
            // found and replaced without end.
            at += std::string(separator).size() - 1;
        }
        EXPECT_EQ(Synth::chunkText(text, tokenizer(), 21), expected);
    }
}

}  // namespace
