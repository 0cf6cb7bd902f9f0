// GCC 12 reports string concatenations of literals as overlapping copies (its bug 105651).
#pragma GCC diagnostic ignored "-Wrestrict"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "TestSupport/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::KokoroChunker;
using brenvo::TextChunk;
using brenvo::TtsPhoneticOverride;
using platform::LogType;
using testing::ElementsAre;
using Tokens = std::vector<std::string>;

// Each word has as many tokens as letters, so token counts can be worked out from the text: "aa
// bb" is 2 + 1 + 2 = 5.
const KokoroChunker::Lexicon lexicon = {{"a", {"a"}},
                                        {"aa", {"a", "a"}},
                                        {"aaa", {"a", "a", "a"}},
                                        {"bb", {"b", "b"}},
                                        {"bbb", {"b", "b", "b"}},
                                        {"w", {"w"}},
                                        {"c", {"c"}},
                                        {"d", {"d"}}};
const KokoroChunker::Allowed allowed = {"a", "b", "c", "d", "w", "x", "y", "z", "k", " ", ",", ".", ";", "!"};

// Keeps the chunks together with the two counters that buildChunks advances, so a test can check
// how far it got through the words and the overrides.
struct Built {
    std::vector<TextChunk> chunks;
    int64_t wordIndex = 0;
    int64_t overrideIndex = 0;
};

// `capacity` is the real limit of a chunk here, whereas chunkText takes a token budget from which
// the capacity is still to be derived.
Built build(const std::string& text, int64_t capacity, const std::vector<TtsPhoneticOverride>& overrides = {},
            const brenvo::TtsCustomLexicon* custom = nullptr) {
    Built b;
    b.chunks = KokoroChunker::buildChunks(text, lexicon, {}, custom, allowed, capacity, b.wordIndex, overrides,
                                          b.overrideIndex, std::nullopt);
    return b;
}

std::vector<TextChunk> chunkText(const std::string& text, int64_t targetTokens, bool languageToken = false,
                                 const std::vector<TtsPhoneticOverride>& overrides = {}) {
    return KokoroChunker::chunk(text, lexicon, {}, nullptr, targetTokens, languageToken, allowed, overrides,
                                std::nullopt);
}

// With single-token-per-letter words the length is easy to compute: n words of k letters give n *
// k + (n - 1) tokens, the last part being the spaces.
std::string repeated(const std::string& word, int times, const std::string& separator = " ") {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? separator : "") + word;
    return out;
}

TEST(KokoroChunkBuilding, SpacingBetweenWordsAndMarks) {
    const auto b = build("a bb, a.", 100);
    ASSERT_EQ(b.chunks.size(), 1u);
    // The space after the comma survives in `text` but yields no token; only two words in a row
    // get a " " between them.
    EXPECT_THAT(b.chunks[0].phonemes, ElementsAre("a", " ", "b", "b", ",", "a", "."));
    EXPECT_THAT(b.chunks[0].words, ElementsAre("a", "bb", "a"));
    EXPECT_THAT(b.chunks[0].atoms, ElementsAre("a", "bb", ",", "a", "."));
    EXPECT_EQ(b.chunks[0].text, "a bb, a.");
    EXPECT_EQ(b.chunks[0].totalFrames, 0.0f);
    EXPECT_EQ(b.chunks[0].pauseAfterMs, 0);
    // Marks do not advance the word index: three words and two marks give 3.
    EXPECT_EQ(b.wordIndex, 3);
}

TEST(KokoroChunkBuilding, OverflowStartsANewChunkWithoutLeadingSpace) {
    // Both words together would need 3 + 1 + 3 = 7 tokens, over the capacity of 5. The separating
    // space belongs to neither chunk.
    const auto b = build("aaa bbb", 5);
    ASSERT_EQ(b.chunks.size(), 2u);
    EXPECT_THAT(b.chunks[0].phonemes, ElementsAre("a", "a", "a"));
    EXPECT_THAT(b.chunks[1].phonemes, ElementsAre("b", "b", "b"));
}

TEST(KokoroChunkBuilding, WordsThatDoNotFit) {
    auto b = build("aaa .", 2);  // a word over capacity stands alone; the mark opens the next chunk
    ASSERT_EQ(b.chunks.size(), 2u);
    EXPECT_EQ(b.chunks[0].phonemes.size(), 3u);
    EXPECT_THAT(b.chunks[1].phonemes, ElementsAre("."));
    b = build("aaa,", 3);  // exactly full: the comma starts the next chunk
    ASSERT_EQ(b.chunks.size(), 2u);
    EXPECT_THAT(b.chunks[1].atoms, ElementsAre(","));
}

TEST(KokoroChunkBuilding, DroppedMarksAndMissingWords) {
    testsupport::LogRecorder log;
    // "-" is not an allowed token and "qqq" is not in the lexicon, so both vanish from the atoms
    // and from the text.
    const auto b = build("a - qqq a", 100);
    ASSERT_EQ(b.chunks.size(), 1u);
    EXPECT_THAT(b.chunks[0].atoms, ElementsAre("a", "a"));
    EXPECT_EQ(b.chunks[0].text, "a a");
    // The missing word still takes a position. Otherwise overrides for the words after it would
    // land one word too early.
    EXPECT_EQ(b.wordIndex, 3);
    EXPECT_TRUE(log.contains("KokoroChunker", LogType::debug, "Missing phoneme entries for: qqq"));
    EXPECT_EQ(log.count("KokoroChunker", LogType::error), 0);  // the words never reach stderr
}

TEST(KokoroChunkBuilding, OverridesFollowWordPositions) {
    testsupport::LogRecorder log;
    // One entry for each outcome: "#" takes position 0 but its override is passed over as stale,
    // "a" takes its two tokens, "bb" has only a token that is not allowed and falls back to the
    // lexicon, and word 9 is never reached.
    std::vector<TtsPhoneticOverride> overrides = {{.wordIndex = 0, .tokens = {"z"}, .word = "#"},
                                                  {.wordIndex = 1, .tokens = {"x", "y"}, .word = "a"},
                                                  {.wordIndex = 2, .tokens = {"\u00F0"}, .word = "bb"},
                                                  {.wordIndex = 9, .tokens = {"k"}, .word = "later"}};
    const auto b = build("# a bb", 100, overrides);
    ASSERT_EQ(b.chunks.size(), 1u);
    EXPECT_THAT(b.chunks[0].phonemes, ElementsAre("x", "y", " ", "b", "b"));
    EXPECT_EQ(b.overrideIndex, 3);  // the one for word 9 waits for a later segment
    EXPECT_TRUE(
        log.contains("KokoroChunker", LogType::debug, "Skipping stale phonetic override for word: # (index 0)"));
    EXPECT_TRUE(log.contains(
        "KokoroChunker", LogType::debug,
        "Phonetic override for word index 2 (word: bb) produced no valid tokens; falling back to lexicon"));
}

TEST(KokoroChunkBuilding, CustomLexiconFirstAndWarnedOncePerCall) {
    testsupport::LogRecorder log;
    // The parser keeps the blank between "c" and "d" as a token of its own, which is why " "
    // appears inside the first word's phonemes below.
    const auto custom = brenvo::TtsCustomLexicon::parse("a=c d\nbb=\u00F0\u00F0\n");
    const auto b = build("a bb bb", 100, {}, &custom);
    ASSERT_EQ(b.chunks.size(), 1u);
    EXPECT_THAT(b.chunks[0].phonemes, ElementsAre("c", " ", "d", " ", "b", "b", " ", "b", "b"));
    // "bb" occurs twice in the text, yet the warning must appear exactly once; both occurrences
    // use the lexicon's tokens.
    EXPECT_EQ(
        log.count("KokoroChunker", LogType::debug,
                  "Custom lexicon entry for 'bb' has no tokens in Kokoro vocabulary (first invalid: \u00F0 \u00F0). "
                  "Ensure your custom phonemes match the Kokoro vocabulary."),
        1);
}

TEST(KokoroChunkBuilding, TokenCountMatchesBuiltChunkAndStopsEarly) {
    // Mixes spaces, marks and a missing word, so the counter has to follow the same spacing and
    // dropping rules as the builder to agree with it.
    const std::string text = "a bb, aaa. qqq c";
    const auto b = build(text, 100);
    ASSERT_EQ(b.chunks.size(), 1u);
    EXPECT_EQ(KokoroChunker::tokenCountForSegment(text, lexicon, {}, nullptr, allowed, 100, std::nullopt),
              static_cast<int64_t>(b.chunks[0].phonemes.size()));
    // The full text would count 3 + 1 + 3 + 1 + 3 = 11. Counting stops as soon as the limit of 2
    // is passed, so a result over the limit only says that the text does not fit.
    EXPECT_EQ(KokoroChunker::tokenCountForSegment("aaa bbb bbb", lexicon, {}, nullptr, allowed, 2, std::nullopt), 3);
    EXPECT_TRUE(build("   ", 10).chunks.empty());
}

TEST(KokoroChunker, BlankTextGivesNothingAndLogsNothing) {
    testsupport::LogRecorder log;
    // Blank input must return before any split or merge message is written.
    EXPECT_TRUE(chunkText("", 124).empty());
    EXPECT_TRUE(chunkText("  \n\t ", 124).empty());
    EXPECT_TRUE(log.entries().empty());
}

TEST(KokoroChunker, CapacityFromTheTokenBudget) {
    // 60 words of two tokens and 59 spaces. Without punctuation the text cannot be split
    // beforehand, so the builder has to cut it between words.
    const std::string text = repeated("aa", 60);  // 179 tokens, no cut point
    testsupport::LogRecorder log;
    auto chunks = chunkText(text, 124);
    ASSERT_FALSE(chunks.empty());
    // 37 words fill the capacity exactly: 74 tokens and 36 spaces.
    EXPECT_EQ(chunks[0].phonemes.size(), 110u);  // capacity 124 - 2 - 12
    EXPECT_TRUE(log.contains(
        "KokoroChunker", LogType::error,
        "segmentsByPeriodsSplit[0]: no punctuation-based split within capacity; deferring to chunk builder"));
    chunks = chunkText(text, 124, true);
    // The language token costs one place, and a 37th word would bring the count back to 110.
    EXPECT_EQ(chunks[0].phonemes.size(), 107u);  // capacity 109: 36 words
    // The budget minus the reserve is negative here, 10 - 2 - 12 = -4, so the capacity is raised
    // to 1.
    chunks = chunkText("aa aa", 10);             // capacity 1: each word alone
    ASSERT_EQ(chunks.size(), 2u);
    chunks = chunkText(text, 300);  // capacity 286: one chunk
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].phonemes.size(), 179u);
}

TEST(KokoroChunker, MergesShortSentencesUpToTheLimit) {
    testsupport::LogRecorder log;
    // The threshold in the message below, 110, is the capacity that a budget of 124 leaves.
    auto chunks = chunkText("A a. A a.", 124);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "A a. A a.");
    EXPECT_TRUE(
        log.contains("KokoroChunker", LogType::debug, "Merged short sentences into 1 segments (threshold=110 tokens)"));

    // 300 gives the merge limit 242: two 150-token sentences stay apart, though each fits the capacity.
    const std::string sentence = "A " + repeated("a", 74) + ".";  // 75 + 74 + 1 = 150 tokens
    // A fresh recorder is needed because the first one already holds a merge message. Joined, the
    // sentences would be 300 tokens, over the limit of 242.
    testsupport::LogRecorder again;
    chunks = chunkText(sentence + " " + sentence, 300);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_FALSE(again.hasMessageStartingWith("KokoroChunker", "Merged short sentences"));

    // A sentence exactly at the limit still merges like a shorter one: 110 + 1 is over, so apart.
    // A sentence whose count equals the limit merges like a shorter one would: 110 + 2 is over, so apart.
    chunks = chunkText("A " + repeated("a", 54) + ". A.", 124);  // 55 + 54 + 1 = 110, then 2 more
    EXPECT_EQ(chunks.size(), 2u);
    chunks = chunkText("A " + repeated("a", 53) + ". A", 124);  // 108 + 2 = 110: joined
    EXPECT_EQ(chunks.size(), 1u);
}

TEST(KokoroChunker, ResplitsLongSegmentsAtClauses) {
    // 20 words and 19 spaces. Two clauses with their marks make 80 tokens, which fits 86; a third
    // would bring 40 more.
    const std::string clause = repeated("a", 20);  // 39 tokens
    const std::string text = clause + ", " + clause + ", " + clause + "; " + clause + ".";
    const auto chunks = chunkText(text, 100);  // capacity 86: two clauses per fragment
    ASSERT_EQ(chunks.size(), 2u);
    for (const auto& c : chunks) EXPECT_LE(c.phonemes.size(), 86u);
    // The mark at which the text is cut stays with the clause before it.
    EXPECT_EQ(chunks[0].text, clause + ", " + clause + ",");
}

TEST(KokoroChunker, OverridesSortedAndCountedAcrossSegments) {
    testsupport::LogRecorder log;
    // Given out of order on purpose. They must be sorted by word index with ties left in input
    // order, so that "y" wins for word 2 and the second entry for that word is reported as stale.
    std::vector<TtsPhoneticOverride> overrides = {{.wordIndex = 5, .tokens = {"x"}, .word = "five"},
                                                  {.wordIndex = 2, .tokens = {"y"}, .word = "first two"},
                                                  {.wordIndex = 2, .tokens = {"z"}, .word = "second two"}};
    // Words 100 to 106 do not exist in the text, so these seven stay unused; the warning names
    // just the first five.
    for (int i = 0; i < 7; ++i)
        overrides.push_back({.wordIndex = 100 + i, .tokens = {"k"}, .word = "u" + std::to_string(i)});
    // capacity 6 keeps the two sentences apart: words 0-2 and 3-5.
    const auto chunks = chunkText("A a a. A a a.", 20, false, overrides);
    // Joined into one list so that word positions can be followed over the chunk border: "x" lands
    // on word 5, the last of the second sentence, only because counting goes on from the first.
    std::vector<std::string> all;
    for (const auto& c : chunks) all.insert(all.end(), c.phonemes.begin(), c.phonemes.end());
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_THAT(all, ElementsAre("a", " ", "a", " ", "y", ".", "a", " ", "a", " ", "x", "."));
    EXPECT_TRUE(log.contains("KokoroChunker", LogType::debug, "Skipping stale phonetic override for word: second two"));
    EXPECT_TRUE(
        log.contains("KokoroChunker", LogType::debug, "Unused phonetic overrides for words: u0, u1, u2, u3, u4"));
    EXPECT_FALSE(log.contains("KokoroChunker", std::nullopt, "u5"));
}

TEST(KokoroChunker, NoOverrideWarningWithoutOverrides) {
    testsupport::LogRecorder log;
    chunkText("a bb.", 124);
    EXPECT_FALSE(log.hasMessageStartingWith("KokoroChunker", "Unused phonetic overrides"));
}

}  // namespace
