/*
 * Checks how a word becomes phoneme tokens: by lexicon lookup, by a stem plus a suffix, by a
 * grapheme-to-phoneme model, as a number or letter name, or from an override. Most tests go
 * through one helper that normalises the word and hands both forms to KokoroChunker with the
 * fixture lexicon and allowed set. A word with no usable token gives an empty optional and is
 * written to the missing set. The other tests call the normalising, suffix, stem, number and
 * override functions directly.
 */
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "FrontEndFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::KokoroChunker;
using frontendtests::fixtureAllowed;
using frontendtests::fixtureLexicon;
using frontendtests::pronunciation;
using testing::ElementsAre;
using testing::ElementsAreArray;
using Tokens = std::vector<std::string>;

// Takes the base by value, so the caller's pronunciation stays as it was; the extras are appended
// in order.
Tokens plus(Tokens base, std::initializer_list<const char*> extra) {
    for (const char* t : extra) base.emplace_back(t);
    return base;
}

// Passes the word both as written and normalised, because a case-sensitive entry may match either
// form. Leaving out the allowed set selects the fixture's.
std::optional<Tokens> resolve(const std::string& word, std::set<std::string>* missing = nullptr,
                              const KokoroChunker::Lexicon& caseSensitive = {},
                              KokoroChunker::Language language = std::nullopt,
                              const KokoroChunker::Allowed* allowed = nullptr) {
    // Takes the missing words when the caller did not ask for them. Both arms of the conditional
    // below are lvalues of one type, so a caller's set is bound by reference and really receives
    // the entries.
    std::set<std::string> ignored;
    return KokoroChunker::resolvePhonemes(word, KokoroChunker::normalize(word), fixtureLexicon(), caseSensitive,
                                          allowed ? *allowed : fixtureAllowed(), missing ? *missing : ignored,
                                          language);
}

TEST(PhonemeResolution, Normalize) {
    EXPECT_EQ(KokoroChunker::normalize("Don't!"), "don't");
    // Lower-casing reaches beyond ASCII and digits are kept, while the hyphen is dropped; the
    // apostrophe above survives because the suffix rules need it in words like "john's".
    EXPECT_EQ(KokoroChunker::normalize("\u00C9T\u00C9-2"), "\u00E9t\u00E92");
    // A word made of punctuation alone normalises to an empty string.
    EXPECT_EQ(KokoroChunker::normalize("#"), "");
}

TEST(PhonemeResolution, BothLexiconsCaseSensitiveFirst) {
    const KokoroChunker::Lexicon caseSensitive = {{"Cat", {"k", "a"}}, {"dog", {"d"}}};
    // The normalised "cat" is in the fixture lexicon too, so this shows that the case-sensitive
    // map is asked first.
    EXPECT_THAT(*resolve("Cat", nullptr, caseSensitive), ElementsAre("k", "a"));
    EXPECT_THAT(*resolve("DOG", nullptr, caseSensitive),
                ElementsAre("d"));  // normalised form in the case-sensitive map
    EXPECT_THAT(*resolve("CAT"), ElementsAreArray(pronunciation("cat")));
}

TEST(PhonemeResolution, EntryWithoutAllowedTokensIsMissingAtOnce) {
    // No token of "cat" is in this set, so filtering leaves nothing and the word counts as
    // unresolved instead of returning an empty list.
    const KokoroChunker::Allowed onlyZ = {"z"};
    std::set<std::string> missing;
    // "cats" could be stemmed, but "cat" is an entry with no allowed token only when looked up itself.
    EXPECT_FALSE(resolve("Cat", &missing, {}, std::nullopt, &onlyZ));
    // The missing set holds the normalised form, not "Cat" as written.
    EXPECT_THAT(missing, ElementsAre("cat"));
}

TEST(PhonemeResolution, SuffixRules) {
    // The ending depends on the stem's last sound: "s" here, a vowel and "z" for "buses", a bare
    // "z" for "dogs".
    EXPECT_THAT(*resolve("cats"), ElementsAreArray(plus(pronunciation("cat"), {"s"})));
    EXPECT_THAT(*resolve("buses"), ElementsAreArray(plus(pronunciation("bus"), {"\u1D7B", "z"})));
    EXPECT_THAT(*resolve("dogs"), ElementsAreArray(plus(pronunciation("dog"), {"z"})));
    EXPECT_THAT(*resolve("john's"), ElementsAreArray(plus(pronunciation("john"), {"z"})));
    // The stem is not a plain prefix: "cities" must turn "ies" back into "y" to reach "city".
    EXPECT_THAT(*resolve("cities"), ElementsAreArray(plus(pronunciation("city"), {"z"})));
    EXPECT_THAT(*resolve("baked"), ElementsAreArray(plus(pronunciation("bake"), {"t"})));
    // Four ways back from "ing": cut it ("walk"), restore an e ("make"), undo a doubled consonant
    // ("run"), drop an added k ("picnic").
    EXPECT_THAT(*resolve("walking"), ElementsAreArray(plus(pronunciation("walk"), {"\u026A", "\u014B"})));
    EXPECT_THAT(*resolve("making"), ElementsAreArray(plus(pronunciation("make"), {"\u026A", "\u014B"})));
    EXPECT_THAT(*resolve("running"), ElementsAreArray(plus(pronunciation("run"), {"\u026A", "\u014B"})));
    EXPECT_THAT(*resolve("picnicking"), ElementsAreArray(plus(pronunciation("picnic"), {"\u026A", "\u014B"})));
    EXPECT_THAT(*resolve("being"), ElementsAreArray(plus(pronunciation("bee"), {"\u026A", "\u014B"})));
    EXPECT_THAT(*resolve("agreed"), ElementsAreArray(plus(pronunciation("agree"), {"d"})));
    // "rate" ends in "t" after a flapping vowel: the t becomes the flap.
    Tokens rated = pronunciation("rate");
    // The flap replaces the final "t", so that token has to go before the suffix is appended.
    rated.pop_back();
    EXPECT_THAT(*resolve("rated"), ElementsAreArray(plus(rated, {"\u027E", "\u1D7B", "d"})));
    // Suffix tokens outside the allowed set disappear.
    KokoroChunker::Allowed noSchwa = fixtureAllowed();
    noSchwa.erase("\u1D7B");
    EXPECT_THAT(*resolve("buses", nullptr, {}, std::nullopt, &noSchwa),
                ElementsAreArray(plus(pronunciation("bus"), {"z"})));
}

TEST(PhonemeResolution, SuffixTableRows) {
    // A "t" becomes a flap only after a fitting sound: alone or after "b" it stays, after the
    // schwa below it changes.
    EXPECT_THAT(KokoroChunker::appendEdSuffix({"t"}), ElementsAre("t", "\u1D7B", "d"));
    EXPECT_THAT(KokoroChunker::appendEdSuffix({"b", "t"}), ElementsAre("b", "t", "\u1D7B", "d"));
    EXPECT_THAT(KokoroChunker::appendEdSuffix({"d"}), ElementsAre("d", "\u1D7B", "d"));
    EXPECT_THAT(KokoroChunker::appendIngSuffix({"\u0259", "t"}), ElementsAre("\u0259", "\u027E", "\u026A", "\u014B"));
    EXPECT_THAT(KokoroChunker::appendSSuffix({"\u02A7"}), ElementsAre("\u02A7", "\u1D7B", "z"));
    // Without a last sound there is nothing to choose a suffix by, so an empty list and an empty
    // last token come back unchanged.
    EXPECT_TRUE(KokoroChunker::appendSSuffix({}).empty());
    EXPECT_THAT(KokoroChunker::appendSSuffix({""}), ElementsAre(""));
}

TEST(PhonemeResolution, StemsThatDoNotApply) {
    const auto& lex = fixtureLexicon();
    const auto& allowed = fixtureAllowed();
    // A final s, ed or ing does not make an inflected word: "glass" ends in a double s, and the
    // others would leave a single letter.
    EXPECT_FALSE(KokoroChunker::stemS("glass", lex, allowed));
    EXPECT_FALSE(KokoroChunker::stemS("is", lex, allowed));
    EXPECT_FALSE(KokoroChunker::stemEd("red", lex, allowed));
    EXPECT_FALSE(KokoroChunker::stemIng("sing", lex, allowed));
}

TEST(PhonemeResolution, GraphemeToPhonemeFallback) {
    // Not in the lexicon: the English model (the echo test model) spells it.
    EXPECT_THAT(*resolve("zork"), ElementsAre("z", "o", "r", "k"));
    // With a language the multilingual model serves, even for English.
    EXPECT_THAT(*resolve("zork", nullptr, {}, brenvo::MultilingualG2PLanguage::americanEnglish),
                ElementsAre("z", "o", "r", "k"));
}

TEST(PhonemeResolution, NumberWordsAndLetters) {
    // Number words are joined by a blank token, so "21" reads as twenty, blank, one.
    Tokens twentyOne = plus(pronunciation("twenty"), {" "});
    for (const auto& t : pronunciation("one")) twentyOne.push_back(t);
    EXPECT_THAT(*resolve("21"), ElementsAreArray(twentyOne));
    // Leading zeros do not count, and the hyphen of "twenty-one" separates two words.
    EXPECT_THAT(*KokoroChunker::spelledOutTokens("0021"), ElementsAre("twenty", "one"));
    // The whole string must be ASCII digits that fit the integer type: a trailing "st", twenty
    // nines, Arabic-Indic digits and an empty string are all refused.
    EXPECT_FALSE(KokoroChunker::spelledOutTokens("21st"));
    EXPECT_FALSE(KokoroChunker::spelledOutTokens("99999999999999999999"));
    EXPECT_FALSE(KokoroChunker::spelledOutTokens("\u0662\u0661"));
    EXPECT_FALSE(KokoroChunker::spelledOutTokens(""));
    // "q": the model's phoneme for it is not allowed, so the letter table speaks it.
    EXPECT_THAT(*resolve("q"), ElementsAre("k", "j", "u"));
}

TEST(PhonemeResolution, UnpronounceableWordIsRecordedAsMissing) {
    std::set<std::string> missing;
    // The letter table that rescues a single "q" does not help a longer word, so this one ends up
    // in the missing set.
    EXPECT_FALSE(resolve("QQQ", &missing));
    EXPECT_THAT(missing, ElementsAre("qqq"));
}

TEST(PhonemeResolution, OverrideFallsBackToIpaMapping) {
    brenvo::TtsPhoneticOverride o;
    o.tokens = {"\u0279"};
    o.scalarTokens = {"\u0279"};
    // The token is not allowed as it stands, but its mapped form "r" is.
    EXPECT_THAT(KokoroChunker::resolveOverride(o, KokoroChunker::Allowed{"r"}), ElementsAre("r"));
    o.tokens = {"t\u0283i"};  // one token, neither allowed nor in the table
    o.scalarTokens = {"t", "\u0283", "i"};
    KokoroChunker::Allowed allowed = {"\u02A7", "i"};
    // The fallback works on scalars and must join "t" and the following scalar into one affricate
    // token; "i" passes unchanged.
    EXPECT_THAT(KokoroChunker::resolveOverride(o, allowed), ElementsAre("\u02A7", "i"));
    // With no scalars left to map, the result is an empty list.
    o.scalarTokens = {};
    EXPECT_TRUE(KokoroChunker::resolveOverride(o, allowed).empty());
}

}  // namespace
