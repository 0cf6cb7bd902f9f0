/*
 * Covers where Kokoro pronunciations come from: the error type, the download of the lexicon file,
 * the cache that loads and filters it, the mapping of IPA onto allowed tokens, and the user's own
 * lexicon. The download test talks to a local fake hub under a private HOME. The cache tests share
 * a fixture that writes a JSON file into a temporary directory and then loads it. Failures are
 * compared as message text through one helper, so the exact wording is part of what is tested.
 */
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconAssetManager.h"
#include "BrenvoAudio/TTS/Kokoro/Lexicon/LexiconCache.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/PhonemeMapper.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TtsCustomLexicon.h"
#include "BrenvoAudio/TTS/Kokoro/TtsResourceDownloader.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "G2PTestModels.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TTS/EspeakLexicon.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brenvo::PhonemeMapper;
using brenvo::TtsCustomLexicon;
using brenvo::TTSError;
using brenvo::KokoroSynthesizer::LexiconCache;
using platform::LogType;
using testing::ElementsAre;
using testing::HasSubstr;

// Returns "no error" when nothing is thrown, so a missing exception shows up as a failed text
// comparison. Anything not derived from std::exception passes through.
template <typename F>
std::string errorFrom(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// ---- synthesis error, cache root, lexicon download ----------------------------------------------

TEST(TTSError, Descriptions) {
    EXPECT_STREQ(TTSError::modelNotFound("kokoro_21_5s.mlmodelc").what(), "Model kokoro_21_5s.mlmodelc not found");
    EXPECT_STREQ(TTSError::downloadFailed("").what(), "Download failed: ");
    EXPECT_STREQ(TTSError::corruptedModel("x").what(), "Model x is corrupted");
    EXPECT_STREQ(TTSError::processingFailed("y").what(), "Processing failed: y");
}

TEST(TtsResourceDownloader, FetchesTheLexiconOnceAndReportsFailures) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment env;
    // Replaces the HOME that this test binary normally runs with, so the file cannot already be
    // present and has to be downloaded.
    env.set("HOME", home.path().string());
    testsupport::FakeModelHub hub;
    // Sends the downloader to the fake hub; it has to be set before the first fetch.
    env.set("REGISTRY_URL", hub.baseURL());
    const std::string repo = "BrenvoInference/kokoro-82m-coreml";
    const std::string path = testsupport::FakeModelHub::filePath(repo, "us_lexicon_cache.json");

    hub.respond(path, 404, "no");
    testsupport::LogRecorder log;
    brenvo::LexiconAssetManager assets;
    // The 404 is only logged here, while ensureLexiconFile is called directly further down to get
    // the path of the file.
    assets.ensureCoreAssets();  // never throws
    EXPECT_TRUE(
        log.hasMessageStartingWith("LexiconAssetManager",
                                   "Failed to download lexicon cache: Model Failed to download us_lexicon_cache.json: "
                                   "Unexpected response (status 404)"));
    const auto root = brenvo::TtsModels::getCacheDirectory();
    EXPECT_EQ(root, home.path() / ".cache" / "brenvoaudio");
    // A failed download must not leave a file behind, since the next call would take it for a
    // cached one.
    EXPECT_FALSE(std::filesystem::exists(root / "Models" / "kokoro" / "us_lexicon_cache.json"));

    // The 404 rule is removed first so that the second attempt gets the new answer.
    hub.clearRule(path);
    hub.respond(path, 200, R"({"lower": {}, "caseSensitive": {}})");
    const auto file = brenvo::TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
    EXPECT_EQ(file, root / "Models" / "kokoro" / "us_lexicon_cache.json");
    EXPECT_EQ(testsupport::readFile(file), R"({"lower": {}, "caseSensitive": {}})");
    brenvo::TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
    EXPECT_EQ(hub.count(path), 2u);  // the 404 and one download; the cached file is not fetched again
    // A name that climbs out of the cache folder with ".." is refused.
    EXPECT_THAT(errorFrom([] { brenvo::TtsResourceDownloader::ensureLexiconFile("../x.json"); }),
                HasSubstr("Invalid lexicon file name"));
}

// ---- lexicon cache ------------------------------------------------------------------------------

struct CacheFixture : ::testing::Test {
    testsupport::TemporaryDirectory dir;
    LexiconCache cache;
    // Writes to the same name each time, so a second call replaces the file under a cache that may
    // already have read it.
    void write(const std::string& json) { testsupport::writeFile(dir / "us_lexicon_cache.json", json); }
};

TEST_F(CacheFixture, LoadsFiltersAndMeasures) {
    // The unknown key "extra" must not make loading fail.
    write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {"ABCD": ["a", "b", "c", "d"]}, "extra": 1})");
    testsupport::LogRecorder log;
    cache.ensureLoaded(dir.path(), {"a", "b", "c", "d"});
    EXPECT_TRUE(cache.isLoaded());
    // This message counts the lower-case map only, whereas the entry count in the metrics covers
    // both maps: 1 + 1 = 2.
    EXPECT_TRUE(log.contains("KokoroSynthesizer", LogType::info, "Loaded lexicon cache: 1 entries"));
    EXPECT_EQ(cache.metrics(), (LexiconCache::Metrics{2, 6, 12}));

    // A later call with another allowed set is applied too.
    cache.ensureLoaded(dir.path(), {"a"});
    EXPECT_THAT(cache.maps()->lower.at("ab"), ElementsAre("a"));
    EXPECT_THAT(cache.maps()->caseSensitive.at("ABCD"), ElementsAre("a"));
    cache.ensureLoaded(dir.path(), {});
    // With nothing allowed the tokens go but the words stay, so the entry count is still 2.
    EXPECT_TRUE(cache.maps()->lower.at("ab").empty());
    EXPECT_EQ(cache.metrics().entryCount, 2);
}

TEST_F(CacheFixture, EspeakLexiconRoundTrip) {
    const auto lower = testsupport::espeakLexicon({"hello", "world"});
    write(testsupport::lexiconCacheJson(lower, {{"NASA", {"n", "æ", "s", "ə"}}}));
    // The allowed set is built from the lower-case words only. "hello" therefore comes back whole,
    // while "NASA" may lose tokens, which is why only an upper bound of 4 is checked.
    const auto tokens = testsupport::tokensOf(lower);
    cache.ensureLoaded(dir.path(), {tokens.begin(), tokens.end()});
    EXPECT_EQ(cache.maps()->lower.at("hello"), lower.at("hello"));
    EXPECT_TRUE(cache.maps()->caseSensitive.at("NASA").size() <= 4u);
}

// No file, an empty "lower" map, an absent "caseSensitive" key and text that is not JSON all end
// in one message; the log tells a parse failure apart. The cache stays unloaded with zero metrics,
// so a later call can try again.
TEST_F(CacheFixture, UnusableFilesThrowTheMissingCacheError) {
    const std::string missing = "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)";
    EXPECT_EQ(errorFrom([&] { cache.ensureLoaded(dir.path(), {"a"}); }), missing);  // no file
    write(R"({"lower": {}, "caseSensitive": {"A": ["a"]}})");
    EXPECT_EQ(errorFrom([&] { cache.ensureLoaded(dir.path(), {"a"}); }), missing);  // parses, but no entries
    testsupport::LogRecorder log;
    write(R"({"lower": {"a": ["a"]}})");
    EXPECT_EQ(errorFrom([&] { cache.ensureLoaded(dir.path(), {"a"}); }), missing);
    EXPECT_TRUE(log.hasMessageStartingWith("KokoroSynthesizer", "Failed to load lexicon cache: "));
    write("not json");
    EXPECT_EQ(errorFrom([&] { cache.ensureLoaded(dir.path(), {"a"}); }), missing);
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_EQ(cache.metrics(), (LexiconCache::Metrics{0, 0, 0}));
}

// An empty case-sensitive map does not count as loaded, so the second call reads the file again
// and sees "b". Had the first result been kept, the size would be 1.
TEST_F(CacheFixture, EmptyCaseSensitiveMapRereadsEachTime) {
    write(R"({"lower": {"a": ["a"]}, "caseSensitive": {}})");
    cache.ensureLoaded(dir.path(), {"a"});
    write(R"({"lower": {"a": ["a"], "b": ["b"]}, "caseSensitive": {}})");
    cache.ensureLoaded(dir.path(), {"a", "b"});
    EXPECT_EQ(cache.maps()->lower.size(), 2u);
}

// ---- phoneme mapper -----------------------------------------------------------------------------

TEST(PhonemeMapper, MapsIpaOntoAllowedTokens) {
    const std::unordered_set<std::string> allowed = {"\u02A7", "t", "\u0283", "r", "l", "\u0251", "e", "\u026A", "i"};
    EXPECT_TRUE(PhonemeMapper::mapIPA({}, allowed).empty());
    EXPECT_TRUE(PhonemeMapper::mapIPA({"t", "i"}, {}).empty());
    // The tie bar on "t" is what causes the merge; the same pair without it, in the next case,
    // stays two tokens.
    EXPECT_THAT(PhonemeMapper::mapIPA({"t\u0361", "\u0283"}, allowed), ElementsAre("\u02A7"));
    EXPECT_THAT(PhonemeMapper::mapIPA({"t", "\u0283"}, allowed), ElementsAre("t", "\u0283"));
    // None of these four is allowed, so each is replaced by a near sound that is.
    EXPECT_THAT(PhonemeMapper::mapIPA({"\u0279", "\u027E", "\u026B", "\u0252"}, allowed),
                ElementsAre("r", "t", "l", "\u0251"));
    // As a single token the diphthong is reduced to "e"; given as two tokens, both parts are
    // allowed and both are kept.
    EXPECT_THAT(PhonemeMapper::mapIPA({"e\u026A"}, allowed), ElementsAre("e"));
    EXPECT_THAT(PhonemeMapper::mapIPA({"e", "\u026A"}, allowed), ElementsAre("e", "\u026A"));
    // "ɔ"+"ɪ" is in the table but its value is not allowed: each token alone, "ɪ" kept.
    EXPECT_THAT(PhonemeMapper::mapIPA({"\u0254", "\u026A"}, allowed), ElementsAre("\u026A"));
    // A token that is neither allowed nor in the table is dropped without an error.
    EXPECT_THAT(PhonemeMapper::mapIPA({"x", "i"}, allowed), ElementsAre("i"));
}

// ---- custom lexicon -----------------------------------------------------------------------------

TEST(TtsCustomLexicon, ParsesLinesIntoTokens) {
    // "#" starts a comment only as the first non-blank character of a line, so "c#" is a word and
    // "# y" belongs to its phonemes. Groups are split into single characters, and the blanks
    // between them are kept as " " tokens.
    const auto lexicon = TtsCustomLexicon::parse("# comment\n\n  tomato = t ə m eɪ t oʊ\n   # indented\nc#=x # y\n");
    EXPECT_EQ(lexicon.count(), 2u);
    EXPECT_THAT(*lexicon.phonemes("tomato"),
                ElementsAre("t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"));
    EXPECT_THAT(*lexicon.phonemes("c#"), ElementsAre("x", " ", "#", " ", "y"));
    // Only the first "=" separates word and phonemes; later ones are phonemes.
    EXPECT_THAT(*TtsCustomLexicon::parse("a=b=c").phonemes("a"), ElementsAre("b", "=", "c"));
    EXPECT_THAT(*TtsCustomLexicon::parse("x=hə ˈloʊ").phonemes("x"), ElementsAre("h", "ə", " ", "ˈ", "l", "o", "ʊ"));
    EXPECT_TRUE(TtsCustomLexicon::parse("").isEmpty());
    EXPECT_TRUE(TtsCustomLexicon::parse("# only\n\n").isEmpty());
}

TEST(TtsCustomLexicon, LineNumberedErrors) {
    // Comment lines are counted too, so the number matches what an editor shows.
    EXPECT_EQ(errorFrom([] { TtsCustomLexicon::parse("a=b\n# c\nnothing here"); }),
              "Processing failed: Invalid lexicon format at line 3: missing '=' separator");
    EXPECT_EQ(errorFrom([] { TtsCustomLexicon::parse("=x"); }),
              "Processing failed: Invalid lexicon format at line 1: empty word");
    EXPECT_EQ(errorFrom([] { TtsCustomLexicon::parse("abc ="); }),
              "Processing failed: Invalid lexicon format at line 1: empty phonemes for 'abc'");
    // CR LF ends one line: the bad second line is reported as line 2.
    EXPECT_EQ(errorFrom([] { TtsCustomLexicon::parse("a=b\r\nbad\r\n"); }),
              "Processing failed: Invalid lexicon format at line 2: missing '=' separator");
    try {
        TtsCustomLexicon::parse("bad");
    } catch (const TTSError& e) {
        EXPECT_EQ(e.errorCase(), TTSError::Case::processingFailed);
    }
}

TEST(TtsCustomLexicon, LookupOrderAndPreferredEntries) {
    // The keys come in pairs that differ only in case or apostrophe, which makes the lookup order
    // visible: an exact match first, then one that ignores case, then one on the normalised word.
    const auto lexicon = TtsCustomLexicon::parse("  Nasa=ˈnæsə  \nPolish=p o\npolish=p a\nDon\u2019t=d 1\ndon't=d 2\n");
    EXPECT_TRUE(lexicon.entries().count("Nasa"));
    EXPECT_TRUE(lexicon.phonemes("NASA").has_value());
    // Ignoring case does not extend to endings: a possessive "'s" is not stripped.
    EXPECT_FALSE(lexicon.phonemes("nasa's").has_value());
    // Both spellings match when case is ignored; the all-lower-case entry is preferred over
    // "Polish".
    EXPECT_THAT(*lexicon.phonemes("POLISH"), ElementsAre("p", " ", "a"));
    EXPECT_THAT(*lexicon.phonemes("DON'T"), ElementsAre("d", " ", "2"));
    EXPECT_THAT(*lexicon.phonemes("Don\u2019t"), ElementsAre("d", " ", "1"));
    EXPECT_THAT(*lexicon.phonemes("Don\u2019t!"), ElementsAre("d", " ", "2"));  // normalised: the canonical don't wins
    // Nothing is left of this word once it is normalised, and that must not match any entry.
    EXPECT_FALSE(lexicon.phonemes("--").has_value());
    // Canonically equal keys match: precomposed and decomposed é.
    const auto accents = TtsCustomLexicon::parse("caf\u00E9=k");
    EXPECT_TRUE(accents.phonemes("cafe\u0301").has_value());
}

TEST(TtsCustomLexicon, MergedAndLoaded) {
    // On a clash the argument's entry replaces the one in the object it is merged into, so
    // "tomato" becomes "b" and the count is 2, not 3.
    const auto merged = TtsCustomLexicon::parse("tomato=a\nx=y").merged(TtsCustomLexicon::parse("tomato=b"));
    EXPECT_THAT(*merged.phonemes("tomato"), ElementsAre("b"));
    EXPECT_EQ(merged.count(), 2u);
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir / "lexicon.txt", "word=w ɜ d\n");
    EXPECT_EQ(TtsCustomLexicon::load(dir / "lexicon.txt").count(), 1u);
    // The byte 0xFF cannot occur in UTF-8, so loading fails on the encoding before any line is
    // parsed as an entry.
    testsupport::writeFile(dir / "bad.txt", "word=\xFF\n");
    EXPECT_THAT(errorFrom([&] { TtsCustomLexicon::load(dir / "bad.txt"); }), HasSubstr("UTF-8"));
    EXPECT_THAT(errorFrom([&] { TtsCustomLexicon::load(dir / "none.txt"); }), HasSubstr("couldn't be opened"));
}

}  // namespace
