/*
 * Checks how a custom vocabulary is read from disk and cleaned before anything is matched against
 * it. Documents are written into a temporary folder and passed to one of three loaders: JSON,
 * plain text, or plain text with CTC token ids. Both formats pass their terms through the same
 * sanitising rules, so a term may be altered, reported or dropped between file and context. Broken
 * JSON raises VocabularyDecodingError, while unreadable files raise platform::FileError. Fallback
 * values for omitted settings are pinned here as well.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyDecodingError.h"
#include "Platform/Core/FileError.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/LogRecorder.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Returns the path of the new file so that the call can sit inside a load expression. The loop
// over malformed documents reuses one name, so a later write has to replace the earlier contents.
std::filesystem::path written(const testsupport::TemporaryDirectory& folder, const std::string& name,
                              const std::string& contents) {
    return testsupport::writeFile(folder.path() / name, contents);
}

TEST(CustomVocabularyTest, TermsLowercaseAndEncode) {
    const CustomVocabularyTerm term("\xC3\x84rger GmbH", 2.0f, Strings{"aerger"}, std::vector<int64_t>{1},
                                    std::vector<int64_t>{7, 8});
    // The two-byte Ä (C3 84) becomes ä (C3 A4), so lowercasing has to work on Unicode letters; an
    // ASCII-only conversion would leave the first letter unchanged.
    EXPECT_EQ(term.textLowercased, "\xC3\xA4rger gmbh");
    // Comparing the dumped string pins the key order and number format as well as the values: a
    // weight of 2.0f has to print as 2.0.
    EXPECT_EQ(term.toJSON().dump(),
              R"({"text":"Ärger GmbH","weight":2.0,"aliases":["aerger"],"tokenIds":[1],"ctcTokenIds":[7,8]})");
    // Optional members that are unset are left out of the JSON altogether, not written as null.
    EXPECT_EQ(CustomVocabularyTerm("x").toJSON().dump(), R"({"text":"x"})");
    // The round trip goes through text, so it also proves that the loader's side accepts what
    // toJSON prints.
    EXPECT_EQ(CustomVocabularyTerm::fromJSON(nlohmann::json::parse(term.toJSON().dump())), term);
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("x")};
    config.minTermLength = 4;
    EXPECT_EQ(config.toJSON().dump(), R"({"terms":[{"text":"x"}],"minTermLength":4})");
}

TEST(CustomVocabularyTest, SanitiserTable) {
    struct Case {
        std::string in, out;
        Strings warnings;
    };
    // Control characters are removed; other odd characters stay and merely produce warnings, whose
    // order matters because the lists are compared as vectors. The mixed case loses its tab and
    // its no-break space but keeps the zero-width space. Digits raise two warnings, and padding
    // survives because trimming is not done here. A lone tab leaves an empty string, which the
    // loaders then skip. Literals are split after some hex escapes because a following letter such
    // as c would be read as another hex digit.
    const Case cases[] = {
        {"Kavel", "Kavel", {}},
        {"Ab\tc", "Abc", {"contains control characters"}},
        {"  padded ", "  padded ", {}},
        {"\t", "", {"contains control characters"}},
        {"a\tb\xC2\xA0"
         "c d\xE2\x80\x8B",
         "abc d\xE2\x80\x8B",
         {"contains control characters", "contains unusual characters"}},
        {"Caf\xC3\xA9", "Caf\xC3\xA9", {"contains diacritics - consider adding ASCII alias"}},
        {"R2D2", "R2D2", {"contains numbers", "contains unusual characters"}},
        {"rock & roll", "rock & roll", {"contains unusual characters"}},
        {"O'Brien-Smith", "O'Brien-Smith", {}},
    };
    for (const Case& c : cases) {
        const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.in);
        EXPECT_EQ(result.sanitized, c.out) << c.in;
        EXPECT_EQ(result.warnings, c.warnings) << c.in;
    }
}

TEST(CustomVocabularyTest, JsonFileDefaultsAndValues) {
    testsupport::TemporaryDirectory folder;
    const auto empty = CustomVocabularyContext::load(written(folder, "a.json", R"({"terms": []})"));
    // An empty term list is valid, unlike a missing one, and the checks below pin the fallback for
    // each omitted setting.
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_EQ(empty.alpha, 0.5f);
    EXPECT_EQ(empty.minCtcScore, -12.0f);
    EXPECT_EQ(empty.minSimilarity, 0.52f);
    EXPECT_EQ(empty.minCombinedConfidence, 0.54f);
    EXPECT_EQ(empty.minTermLength, 3);

    // A null counts as absent, an unknown key is ignored and an integer weight is accepted as a
    // float. The tab entries test what happens when sanitising leaves nothing.
    const auto full = CustomVocabularyContext::load(written(folder, "b.json", R"({
        "alpha": 0.7, "minCtcScore": null, "minSimilarity": 0.6, "minCombinedConfidence": 0.9, "minTermLength": 2,
        "unknown": [1, 2],
        "terms": [
            {"text": "Kavel", "weight": 3, "aliases": ["cavel", "\t", ""], "tokenIds": [4, 5], "ctcTokenIds": null},
            {"text": "\t"},
            {"text": "Brenvo", "aliases": ["\t"], "ctcTokenIds": [9]}
        ]})"));
    EXPECT_EQ(full.alpha, 0.7f);
    EXPECT_EQ(full.minCtcScore, -12.0f);
    EXPECT_EQ(full.minSimilarity, 0.6f);
    EXPECT_EQ(full.minTermLength, 2);
    // Three entries go in and two come out: the one whose text is a lone tab is dropped without
    // failing the load.
    ASSERT_EQ(full.terms.size(), 2u);
    // Of the three aliases the tab and the empty string vanish, leaving "cavel"; the null
    // ctcTokenIds reads as unset.
    EXPECT_EQ(full.terms[0], CustomVocabularyTerm("Kavel", 3.0f, Strings{"cavel"}, std::vector<int64_t>{4, 5}));
    // When no alias survives, the list becomes unset rather than empty, and the equality check
    // tells the two apart.
    EXPECT_EQ(full.terms[1],
              CustomVocabularyTerm("Brenvo", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{9}));
}

TEST(CustomVocabularyTest, JsonFileErrorsFailWhole) {
    testsupport::TemporaryDirectory folder;
    // Values are not coerced: 1.5 is no token id and the string "3" is no length. Numbers too
    // large for a float are refused instead of turning into infinity.
    const std::string bad[] = {
        R"({"alpha": 0.5})",                             // no terms
        R"({"terms": [{"text": "a"}, {"weight": 1}]})",  // a term without text
        R"({"terms": [{"text": 5}]})",
        R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",
        R"({"terms": [], "minTermLength": "3"})",
        R"({"terms": [{"text": "a", "weight": 1e39}]})",  // beyond the float range
        R"({"terms": [], "alpha": -1e300})",
        R"({"terms": [)",
        R"([])",
    };
    for (const std::string& text : bad) {
        // The second document starts with a valid term, yet nothing is returned: one bad entry
        // rejects the whole file.
        EXPECT_THROW(CustomVocabularyContext::load(written(folder, "bad.json", text)), VocabularyDecodingError) << text;
    }
    EXPECT_THROW(CustomVocabularyContext::load(folder.path() / "missing.json"), platform::FileError);
}

TEST(CustomVocabularyTest, UserTextStaysOffStandardError) {
    testsupport::TemporaryDirectory folder;
    const auto file = written(folder, "c.json", R"({"terms": [{"text": "Secret\tName"}, {"text": "\t"}]})");
    testsupport::LogRecorder log;
    // Both recorders have to be in place before the load, because the messages are emitted while
    // it runs.
    testsupport::CapturedStream standardError(2);
    const auto context = CustomVocabularyContext::load(file);
    const std::string printed = standardError.finish();
    // Standard error identifies a term by its position, counted from 1, so the message is useful
    // without showing the user's text.
    EXPECT_THAT(printed, HasSubstr("Vocabulary term 1: contains control characters"));
    EXPECT_THAT(printed, HasSubstr("Vocabulary term 2 is empty after sanitization, skipping"));
    EXPECT_THAT(printed, Not(HasSubstr("Secret")));
    // The recorded log does carry the original text, with its tab still in place, since the
    // message quotes the term before cleaning.
    EXPECT_TRUE(
        log.contains("CustomVocabulary", platform::LogType::info, "Term 'Secret\tName': contains control characters"));
    EXPECT_TRUE(
        log.contains("CustomVocabulary", platform::LogType::info, "Term '\t' is empty after sanitization, skipping"));
    EXPECT_THAT(context.terms, ElementsAre(CustomVocabularyTerm("SecretName")));
}

TEST(CustomVocabularyTest, PlainTextFile) {
    testsupport::TemporaryDirectory folder;
    // Besides newlines, the line separator U+2028 and the vertical tab end a line, so the last
    // stretch yields Brenvo, Café and Abc. Blank lines and comments are skipped, even when
    // indented or ended by CRLF, and a line with nothing before its colon adds no term.
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(
        written(folder, "terms.txt",
                "# a comment\n\n   \n   # indented comment\r\nKavel\r\nZorbatron: zorba tron, zorbatrom ,, \n"
                "a:b:c\n: orphan alias\n\t Brenvo \xE2\x80\xA8"
                "Caf\xC3\xA9\x0B"
                "Ab\tc\n"));
    ASSERT_EQ(context.terms.size(), 6u);
    // Terms from this format get a weight of 10, whereas JSON leaves an omitted weight unset.
    EXPECT_EQ(context.terms[0], CustomVocabularyTerm("Kavel", 10.0f));
    // Aliases are split at commas and trimmed; the empty pieces from ",, " are discarded, while
    // the space inside "zorba tron" stays.
    EXPECT_EQ(context.terms[1], CustomVocabularyTerm("Zorbatron", 10.0f, Strings{"zorba tron", "zorbatrom"}));
    // The first colon alone separates term from aliases, so later colons belong to the alias.
    EXPECT_EQ(context.terms[2], CustomVocabularyTerm("a", 10.0f, Strings{"b:c"}));
    EXPECT_EQ(context.terms[3].text, "Brenvo");
    EXPECT_EQ(context.terms[4].text, "Caf\xC3\xA9");
    EXPECT_EQ(context.terms[5].text, "Abc");
    EXPECT_EQ(context.minSimilarity, 0.52f);
    EXPECT_EQ(context.minTermLength, 3);

    // The byte FF cannot occur in UTF-8, and the valid first line does not rescue the file.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(written(folder, "bad.txt", "ok\n\xFF\xFE")),
                 platform::FileError);
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(folder.path() / "missing.txt"), platform::FileError);
}

TEST(CustomVocabularyTest, PlainTextWithCtcTokens) {
    // Not read below, but it has to be created before the load and outlive it.
    vocabularytests::CtcHome home;
    testsupport::TemporaryDirectory folder;
    const auto file = written(folder, "terms.txt", "Kavel: cavel\n~~~\nQuetzal\n");
    auto [vocabulary, models] = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(vocabulary.terms.size(), 2u);  // "~~~" encodes to nothing and is dropped
    // The ids belong to the term's own text, compared in lowercase spelling, while the stored text
    // keeps its capital. The alias adds no ids.
    EXPECT_EQ(vocabulary.terms[0],
              CustomVocabularyTerm("Kavel", 10.0f, Strings{"cavel"}, std::nullopt, testsupport::ctcIds("kavel")));
    EXPECT_EQ(vocabulary.terms[1].text, "Quetzal");
    EXPECT_EQ(vocabulary.terms[1].ctcTokenIds, testsupport::ctcIds("quetzal"));
    // The blank id equals the vocabulary size, so it lies one past the last real token.
    EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(testsupport::ctcBlankId()));
}

}  // namespace
}  // namespace brenvo
