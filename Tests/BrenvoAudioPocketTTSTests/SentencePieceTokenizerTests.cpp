/*
 * Checks a tokenizer that splits text into vocabulary pieces with the highest total score and
 * returns their ids. Small vocabularies built in memory fix one rule at a time: marks for spaces,
 * ties, the fallback, duplicates. The fixture then trains a unigram model once with the
 * SentencePiece command-line tools, and the tokenizer must give the same ids as those tools for
 * the same lines. An id is a piece's position in the model, so the order of each piece list
 * matters.
 */
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceTokenizer.h"
#include "TestSupport/PocketTTS/SentencePieceBytes.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace pockettts_test;
using brenvo::SentencePieceTokenizer;
using Ids = std::vector<int64_t>;

// Three bytes in UTF-8 but a single scalar, and lengths are counted in scalars: maxPieceLength is
// 2 for the mark followed by "a".
const std::string mark = "\xE2\x96\x81";  // the word-boundary mark

SentencePieceTokenizer tokenizer(const std::vector<std::pair<std::string, float>>& pieces) {
    return SentencePieceTokenizer(model(pieces));
}

TEST(SentencePieceTokenizer, SpacesBecomeMarksWithOneInFront) {
    const auto t = tokenizer({{mark, -1.0f}, {"a", -1.0f}, {"b", -1.0f}, {mark + "a", -1.5f}, {"\t", -1.0f}});
    // Empty text gets no mark in front either.
    EXPECT_EQ(t.encode(""), Ids{});
    EXPECT_EQ(t.encode(" "), (Ids{0, 0}));
    // The text becomes "▁a▁b". The piece "▁a" (-1.5) beats "▁" and "a" (-2); there is no "▁b", so
    // the rest is "▁" and "b".
    EXPECT_EQ(t.encode("a b"), (Ids{3, 0, 2}));
    // A tab is no word boundary; it is encoded only because the vocabulary holds it.
    EXPECT_EQ(t.encode("a\tb"), (Ids{3, 4, 2}));
    EXPECT_EQ(t.maxPieceLength(), 2u);
}

TEST(SentencePieceTokenizer, HighestTotalScoreWinsAndTiesKeepTheLongerLastPiece) {
    // "▁abc": ▁ab + c = -3, ▁a + bc = -3, ▁ + abc = -3, ▁abc alone is absent. All tie: the
    // segmentation whose last piece starts earliest (the longest last piece) wins.
    const auto tie = tokenizer({{mark, -1.0f},
                                {mark + "a", -1.5f},
                                {mark + "ab", -2.0f},
                                {"a", -5.0f},
                                {"bc", -1.5f},
                                {"c", -1.0f},
                                {"abc", -2.0f},
                                {"b", -5.0f}});
    // Ids 0 and 6 are "▁" and "abc". The scores are multiples of 0.5, exact in binary, so the sums
    // tie exactly and no rounding decides.
    EXPECT_EQ(tie.encode("abc"), (Ids{0, 6}));
    // With one candidate clearly better, it wins whatever its shape.
    const auto better = tokenizer({{mark, -1.0f},
                                   {mark + "a", -1.5f},
                                   {mark + "ab", -0.5f},
                                   {"c", -1.0f},
                                   {"abc", -2.0f},
                                   {"a", -5.0f},
                                   {"b", -5.0f}});
    // "▁ab" and "c" total -1.5, against -3 for "▁" and "abc".
    EXPECT_EQ(better.encode("abc"), (Ids{2, 3}));
}

// A single scalar without a piece rules out a complete segmentation. The fallback then covers the
// text before it too: "hi" is the one piece 3 in the first case, but 0, 1, 2 in the second.
TEST(SentencePieceTokenizer, UncoverableTextFallsBackScalarByScalarForTheWholeText) {
    const auto t = tokenizer({{mark, -1.0f}, {"h", -1.0f}, {"i", -1.0f}, {mark + "hi", -0.1f}, {"\xC3\xA9", -1.0f}});
    EXPECT_EQ(t.encode("hi\xC3\xA9"), (Ids{3, 4}));
    // "x" has no piece: every covered scalar, marks included, gets its own id, "x" is dropped.
    EXPECT_EQ(t.encode("hi x\xC3\xA9"), (Ids{0, 1, 2, 0, 4}));
}

TEST(SentencePieceTokenizer, DuplicatePiecesMapToTheLaterId) {
    const auto t = tokenizer({{mark, -1.0f}, {"a", -1.0f}, {"a", -1.0f}});
    // Id 1 is never given: the later "a" has taken its place.
    EXPECT_EQ(t.encode("aa"), (Ids{0, 2, 2}));
}

TEST(SentencePieceTokenizer, EmptyVocabularyYieldsNothing) {
    EXPECT_EQ(tokenizer({}).encode("anything"), Ids{});
    // An empty piece covers no text, so a vocabulary of such pieces acts like an empty one.
    EXPECT_EQ(tokenizer({{"", 0.0f}, {"", 1.0f}}).encode("anything at all"), Ids{});
}

TEST(SentencePieceTokenizer, RejectedModelFailsConstruction) {
    // The parser refuses a group start, and its error leaves the constructor unchanged.
    EXPECT_THROW(SentencePieceTokenizer(key(1, 3)), brenvo::SentencePieceProto::ParseError);
}

// ---- on real models trained with Debian's SentencePiece tools ----

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector and no error; the check of the
    // vocabulary's size in ReaderSeesTheWholeVocabulary would then fail.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Ids parseIds(const std::string& line) {
    Ids ids;
    std::istringstream in(line);
    // Ends at the end of the line or at the first word that is not a number.
    for (int64_t id; in >> id;) ids.push_back(id);
    return ids;
}

class TrainedModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = new testsupport::TemporaryDirectory();
        std::string corpus;
        const char* lines[] = {
            "The quick brown fox jumps over the lazy dog.",
            "A synthesised voice reads the meeting notes aloud, one sentence after another.",
            "Speech synthesis turns written text into audio that sounds natural.",
            "She sells sea shells by the sea shore, and the shells she sells are sea shells.",
            "Numbers like twenty three and forty two are spelled out before they are spoken.",
            "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9: accented letters stay as they are.",
        };
        for (int repeat = 0; repeat < 20; ++repeat) {
            for (const char* line : lines) corpus += std::string(line) + "\n";
        }
        testsupport::writeFile(*directory_ / "corpus.txt", corpus);
        // Identity normalisation leaves the accented letters as written, and full character
        // coverage gives each character of the corpus a piece. Without the hard limit, training
        // also succeeds when the corpus yields fewer than 120 pieces. The model is written to the
        // prefix plus ".model", where modelPath looks for it.
        const auto result = testsupport::runProcess(
            "/usr/bin/spm_train",
            {"--input=" + (*directory_ / "corpus.txt").string(), "--model_prefix=" + (*directory_ / "voice").string(),
             "--vocab_size=120", "--model_type=unigram", "--character_coverage=1.0",
             "--normalization_rule_name=identity", "--hard_vocab_limit=false", "--minloglevel=2"});
        ASSERT_EQ(result.status, 0) << result.standardError;
    }
    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    static std::filesystem::path modelPath() { return *directory_ / "voice.model"; }

    /// The ids the SentencePiece tools give for each line.
    static std::vector<Ids> referenceIds(const std::vector<std::string>& lines) {
        std::string input;
        for (const auto& line : lines) input += line + "\n";
        testsupport::ProcessOptions options;
        options.standardInput = input;
        const auto result = testsupport::runProcess("/usr/bin/spm_encode",
                                                    {"--model=" + modelPath().string(), "--output_format=id"}, options);
        // An ASSERT would need a function returning void, so a failed run still goes on to return;
        // the caller checks the number of lines.
        EXPECT_EQ(result.status, 0) << result.standardError;
        std::vector<Ids> ids;
        std::istringstream out(result.standardOutput);
        for (std::string line; std::getline(out, line);) ids.push_back(parseIds(line));
        return ids;
    }

    static testsupport::TemporaryDirectory* directory_;
};

testsupport::TemporaryDirectory* TrainedModel::directory_ = nullptr;

TEST_F(TrainedModel, ReaderSeesTheWholeVocabulary) {
    const SentencePieceTokenizer t(readBytes(modelPath()));
    // Ends the test here if the fixed indices 0 to 2 below would not exist.
    ASSERT_GT(t.pieces().size(), 3u);
    // The control pieces come first and are ordinary entries here.
    EXPECT_EQ(t.pieces()[0].piece, "<unk>");
    EXPECT_EQ(t.pieces()[1].piece, "<s>");
    EXPECT_EQ(t.pieces()[2].piece, "</s>");
    bool sawMark = false;
    // Scores of ordinary unigram pieces are log probabilities and so lie below zero; the three
    // control pieces are left out.
    for (std::size_t i = 3; i < t.pieces().size(); ++i) {
        EXPECT_FALSE(t.pieces()[i].piece.empty());
        EXPECT_LT(t.pieces()[i].score, 0.0f);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the piece begins with the mark.
        sawMark = sawMark || t.pieces()[i].piece.rfind(mark, 0) == 0;
    }
    EXPECT_TRUE(sawMark);
}

TEST_F(TrainedModel, SegmentsLikeTheSentencePieceTools) {
    // The characters all occur in the corpus: for an unknown one the tools would give the id of
    // "<unk>", whereas encode drops it.
    const std::vector<std::string> lines = {
        "the quick brown fox",
        "She sells sea shells.",
        "Speech synthesis reads notes aloud",
        "Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve",
        "twenty three spoken numbers",
        "over the lazy dog, one after another",
    };
    const SentencePieceTokenizer t(readBytes(modelPath()));
    const std::vector<Ids> expected = referenceIds(lines);
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(t.encode(lines[i]), expected[i]);
    }
}

}  // namespace
