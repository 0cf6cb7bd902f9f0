#include "Platform/Tokenizers/Tokenizer.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace platform::tokenizers {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* const kMark = "\xE2\x96\x81";  // U+2581, the word-start mark

/// A SentencePiece-style unigram definition: NFKC + lower-casing, then Metaspace.
json unigramDefinition() {
    const std::string m = kMark;
    return {
        {"version", "1.0"},
        {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})},
        {"normalizer",
         {{"type", "Sequence"}, {"normalizers", json::array({{{"type", "NFKC"}}, {{"type", "Lowercase"}}})}}},
        {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", m}, {"prepend_scheme", "always"}, {"split", true}}},
        {"post_processor", {{"type", "TemplateProcessing"}}},
        {"decoder", {{"type", "Metaspace"}, {"replacement", m}}},
        {"model",
         {{"type", "Unigram"},
          {"unk_id", 0},
          {"vocab", json::array({json::array({"<unk>", 0.0}), json::array({m + "quetzal", -2.0}),
                                 json::array({m + "quet", -3.0}), json::array({"zal", -3.0}), json::array({m, -4.0}),
                                 json::array({"q", -5.0}), json::array({"u", -5.0}), json::array({"e", -5.0}),
                                 json::array({"t", -5.0}), json::array({"z", -5.0}), json::array({"a", -5.0}),
                                 json::array({"l", -5.0}), json::array({m + "fi", -1.0})})}}},
    };
}

Tokenizer unigram() {
    return Tokenizer::fromJSON(unigramDefinition().dump());
}

TEST(TokenizerTest, UnigramPicksTheBestSegmentationAndAddsNoSpecialTokens) {
    const Tokenizer tokenizer = unigram();
    EXPECT_EQ(tokenizer.vocabularySize(), 13u);
    EXPECT_THAT(tokenizer.encode("Quetzal"), ElementsAre(1));          // whole piece beats quet + zal
    EXPECT_THAT(tokenizer.encode("quet quetzal"), ElementsAre(2, 1));  // a word start after the space
    EXPECT_THAT(tokenizer.encode("\xEF\xAC\x81"), ElementsAre(12));    // NFKC turns the ligature into "fi"
    EXPECT_TRUE(tokenizer.encode("").empty());
    // Unknown characters fuse into one unknown id; added tokens are matched in the raw text.
    EXPECT_THAT(tokenizer.encode("q\xC3\xB8\xC3\xB8"), ElementsAre(4, 5, 0));
    EXPECT_THAT(tokenizer.encode("<unk>zal"), ElementsAre(0, 4, 3));
}

TEST(TokenizerTest, BpeMergesByRankWithContinuationPrefix) {
    const json definition = {
        {"normalizer", {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}},
        {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", "[UNK]"},
          {"continuing_subword_prefix", "##"},
          {"fuse_unk", true},
          {"vocab", {{"[UNK]", 0}, {"n", 1}, {"##e", 2}, {"##w", 3}, {"ne", 4}, {"new", 5}, {"##r", 6}, {"y", 7}}},
          {"merges", json::array({"n ##e", json::array({"ne", "##w"})})}}},
    };
    const Tokenizer tokenizer = Tokenizer::fromJSON(definition.dump());
    EXPECT_THAT(tokenizer.encode("  new  ner\t"), ElementsAre(5, 4, 6));
    EXPECT_THAT(tokenizer.encode("y\xC3\xA9\xC3\xA9"), ElementsAre(7, 0));  // fused unknowns
}

TEST(TokenizerTest, NormalizerKinds) {
    struct Case {
        json normalizer;
        std::string input;
        std::vector<int64_t> ids;
    };
    // Every piece of this BPE vocabulary is one character, so ids spell out the normalised text.
    json vocab = json::object();
    const std::string alphabet = "abcxyz_-";
    for (std::size_t i = 0; i < alphabet.size(); ++i) vocab[std::string(1, alphabet[i])] = static_cast<int>(i);
    const Case cases[] = {
        {{{"type", "Replace"}, {"pattern", {{"String", "b"}}}, {"content", "xy"}}, "abba", {0, 3, 4, 3, 4, 0}},
        {{{"type", "Replace"}, {"pattern", {{"Regex", "[0-9]+"}}}, {"content", "-"}}, "a12b3", {0, 7, 1, 7}},
        {{{"type", "Prepend"}, {"prepend", "_"}}, "ab", {6, 0, 1}},
        {{{"type", "Lowercase"}}, "ABC", {0, 1, 2}},
        {{{"type", "NFC"}}, "abc", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalizer.dump());
        const json definition = {{"normalizer", c.normalizer},
                                 {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}}}};
        EXPECT_EQ(Tokenizer::fromJSON(definition.dump()).encode(c.input), c.ids);
    }
}

TEST(TokenizerTest, MetaspaceSchemesAndSplitting) {
    const std::string m = kMark;
    auto withPreTokenizer = [&](json preTokenizer) {
        json definition = unigramDefinition();
        definition["pre_tokenizer"] = std::move(preTokenizer);
        return Tokenizer::fromJSON(definition.dump());
    };
    // Never prepending: a leading word has no word-start mark.
    EXPECT_THAT(withPreTokenizer({{"type", "Metaspace"}, {"replacement", m}, {"prepend_scheme", "never"}})
                    .encode("zal quetzal"),
                ElementsAre(3, 1));
    EXPECT_THAT(withPreTokenizer({{"type", "Metaspace"}, {"replacement", m}, {"add_prefix_space", true}}).encode("zal"),
                ElementsAre(4, 3));
    const json sequence = {
        {"type", "Sequence"},
        {"pretokenizers", json::array({{{"type", "WhitespaceSplit"}}, {{"type", "Metaspace"}, {"replacement", m}}})}};
    EXPECT_THAT(withPreTokenizer(sequence).encode("  quetzal   quet "), ElementsAre(1, 2));
}

TEST(TokenizerTest, StrictModeRejectsWhatItCannotHonour) {
    struct Case {
        std::string field;
        json value;
        std::string fault;
    };
    const Case cases[] = {
        {"normalizer",
         {{"type", "Precompiled"}, {"precompiled_charsmap", "AAAA"}},
         "unsupported normalizer type 'Precompiled'"},
        {"pre_tokenizer", {{"type", "ByteLevel"}}, "unsupported pre_tokenizer type 'ByteLevel'"},
        {"model", {{"type", "WordPiece"}, {"vocab", json::object()}}, "unsupported model type 'WordPiece'"},
        {"model", {{"type", "BPE"}, {"dropout", 0.1}, {"vocab", json::object()}, {"merges", json::array()}}, "dropout"},
        {"model",
         {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", json::array({"a b"})}},
         "missing from the vocabulary"},
        {"model", {{"type", "Unigram"}, {"vocab", json::array({"a"})}}, "[piece, score]"},
        {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "ab"}}, "one character"},
        {"normalizer", {{"type", "Replace"}, {"pattern", {{"Regex", "("}}}, {"content", ""}}, "regular expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        json definition = unigramDefinition();
        definition[c.field] = c.value;
        try {
            Tokenizer::fromJSON(definition.dump());
            ADD_FAILURE() << "accepted";
        } catch (const TokenizerError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.fault));
        }
    }
    EXPECT_THROW(Tokenizer::fromJSON("{not json"), TokenizerError);
    EXPECT_THROW(Tokenizer::fromJSON(unigramDefinition().dump(), "[]"), TokenizerError);
    EXPECT_THROW(Tokenizer::fromJSON(R"({"normalizer": null})"), TokenizerError);  // no model
}

/// A definition whose stage is a Sequence nested `levels` deep, written as text (building it as a
/// json value and dumping it would recurse once per level in the test itself).
std::string nestedDefinition(const std::string& field, int levels) {
    const bool normalizer = field == "normalizer";
    const std::string open =
        normalizer ? R"({"type":"Sequence","normalizers":[)" : R"({"type":"Sequence","pretokenizers":[)";
    const std::string inner = normalizer ? R"({"type":"Lowercase"})" : R"({"type":"WhitespaceSplit"})";
    std::string stage;
    for (int i = 0; i < levels; ++i) stage += open;
    stage += inner;
    for (int i = 0; i < levels; ++i) stage += "]}";
    json definition = unigramDefinition();
    definition.erase(field);
    std::string text = definition.dump();
    text.insert(1, "\"" + field + "\":" + stage + ",");
    return text;
}

/// How many deeply nested documents were not refused with the tokenizer's depth error.
int unrefusedDeepDocuments() {
    struct Case {
        std::string tokenizerJSON, configJSON, message;
    };
    const std::string deepConfig = std::string(30000, '[') + std::string(30000, ']');
    const Case cases[] = {
        {nestedDefinition("normalizer", 30000), "{}", "tokenizer.json nests deeper than 64 levels"},
        {nestedDefinition("pre_tokenizer", 30000), "{}", "tokenizer.json nests deeper than 64 levels"},
        {nestedDefinition("normalizer", 40), "{}", "tokenizer.json nests deeper than 64 levels"},
        {unigramDefinition().dump(), deepConfig, "tokenizer_config.json nests deeper than 64 levels"},
    };
    int faults = 0;
    for (const Case& c : cases) {
        try {
            Tokenizer::fromJSON(c.tokenizerJSON, c.configJSON);
            std::fprintf(stderr, "accepted: %s\n", c.message.c_str());
            ++faults;
        } catch (const TokenizerError& error) {
            if (c.message != error.what()) {
                std::fprintf(stderr, "wrong error: %s\n", error.what());
                ++faults;
            }
        }
    }
    return faults;
}

TEST(TokenizerTest, RefusesDeeplyNestedDefinitionsWithItsOwnError) {
    // Moderate nesting still builds.
    EXPECT_THAT(Tokenizer::fromJSON(nestedDefinition("normalizer", 20)).encode("QUETZAL"), ElementsAre(1));
    // Deep nesting used to overflow the stack, so it runs in a child that reports by exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(unrefusedDeepDocuments()), testing::ExitedWithCode(0), "");
}

TEST(TokenizerTest, ReadsAFolder) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeFile(folder.path() / "tokenizer.json", unigramDefinition().dump());
    EXPECT_THROW(Tokenizer::fromFolder(folder.path()), TokenizerError);  // no tokenizer_config.json
    testsupport::writeFile(folder.path() / "tokenizer_config.json", R"({"model_max_length": 512})");
    EXPECT_THAT(Tokenizer::fromFolder(folder.path()).encode("quetzal"), ElementsAre(1));
}

}  // namespace
}  // namespace platform::tokenizers
