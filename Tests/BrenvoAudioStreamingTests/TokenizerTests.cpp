#include "BrenvoAudio/ASR/Streaming/Tokenizer.h"

#include "Platform/Core/FileError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace brenvo {
namespace {

std::filesystem::path writeVocab(const testsupport::TemporaryDirectory& dir, const std::string& json) {
    const auto path = dir.path() / "vocab.json";
    std::ofstream(path) << json;
    return path;
}

TEST(EouTokenizer, DecodesPiecesIntoText) {
    testsupport::TemporaryDirectory dir;
    const Tokenizer tokenizer(
        writeVocab(dir, R"({"0": "\u2581he", "1": "llo", "2": "\u2581world", "3": "\t", "4": "\u2581\u2581", "5": "\n",
                  "6": "\u00a0", "7": "\u2581hi", "8": "\u3000"})"));
    const std::pair<std::vector<int>, std::string> cases[] = {
        {{0, 1, 2}, "hello world"},  // the leading marker becomes a space the trim removes
        {{1, 1}, "llollo"},          // pieces without a marker join their predecessor
        {{0, 4, 2}, "he   world"},   // inner runs of spaces stay
        {{3, 0, 3}, "he"},           // tabs are trimmed
        {{5, 0, 5}, "\n he\n"},      // line breaks are not
        {{}, ""},
        {{99, 1024, 1026}, ""},  // ids without a piece add nothing
        {{0, 99, 1}, "hello"},
        {{6, 7, 6}, "hi"},           // no-break spaces are space separators too
        {{8, 3, 7, 8}, "hi"},        // as is the ideographic space
        {{7, 6, 7}, "hi\u00a0 hi"},  // inner ones stay
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(tokenizer.decode(ids), text);
}

TEST(EouTokenizer, KeysAreSignedDecimalIds) {
    testsupport::TemporaryDirectory dir;
    const Tokenizer tokenizer(writeVocab(
        dir, R"({"+12": "a", "007": "b", "x1": "c", "": "d", " 3": "e", "-4": "f", "99999999999999999999": "g"})"));
    EXPECT_EQ(tokenizer.decode({12, 7, -4}), "abf");
    EXPECT_EQ(tokenizer.idToToken().size(), 3u);
    EXPECT_EQ(tokenizer.vocab().size(), 7u);  // the object as read
    EXPECT_EQ(tokenizer.vocab().at("x1"), "c");
}

TEST(EouTokenizer, UnusableFilesAreRefused) {
    testsupport::TemporaryDirectory dir;
    EXPECT_THROW(Tokenizer(dir.path() / "missing.json"), platform::FileError);
    for (const char* json : {R"({"1": 2})", R"(["a", "b"])", R"({"1": "a",)", "", R"({"1": null})"}) {
        try {
            Tokenizer tokenizer(writeVocab(dir, json));
            ADD_FAILURE() << "accepted " << json;
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.fileCode(), platform::FileError::Code::fileReadCorruptFile) << json;
        }
    }
}

}  // namespace
}  // namespace brenvo
