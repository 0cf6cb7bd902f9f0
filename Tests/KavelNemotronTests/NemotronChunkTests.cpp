/*
 * Runs the Nemotron streaming transcriber against synthetic models whose input samples spell out
 * the tokens they will emit. A stream state carries caches, decoder state and token history from
 * one chunk to the next, so each test makes its own state even where the transcriber is shared.
 * The chunk tests follow that state through speech, silence and failing models. The others cover
 * whole WAV files, loading and shutdown, and the reading of the tokenizer vocabulary. Expected
 * array values work as counters: they tell how often the encoder or decoder has replaced its
 * state.
 */
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "NemotronFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kavel::app::NemotronStreamingTranscriber;
using testing::ElementsAre;
using TranscriberError = NemotronStreamingTranscriber::TranscriberError;

// Whether every element of a float array is `expected` (the caches hold millions of them).
bool allEqual(const platform::ml::MultiArray& array, float expected) {
    const float* data = array.data<float>();
    // Contiguity is tested first because the walk covers count() elements straight from data,
    // which is right only when no gaps lie between rows. An array with no elements counts as
    // equal.
    return array.isContiguous() && std::all_of(data, data + array.count(), [&](float v) { return v == expected; });
}

TEST(NemotronChunk, EmittedTokensBecomeTextAndAdvanceTheState) {
    auto nemotron = nemotrontest::sharedTranscriber();
    auto state = nemotron->makeStreamState();
    EXPECT_EQ(state.lastToken, 0);
    EXPECT_TRUE(state.allTokens.empty());

    // The empty entry is a frame without a token, so three entries yield two tokens. The leading
    // space belongs to the first word piece; chunk texts are not trimmed, so that they can be
    // joined.
    EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({10, std::nullopt, 11}), state), " hello world");
    EXPECT_THAT(state.allTokens, ElementsAre(10, 11));
    EXPECT_EQ(state.lastToken, 11);
    EXPECT_TRUE(allEqual(state.hState, 2.0f));  // the decoder state moved once per token
    // The cache values count chunks: cacheChannel reads 1 after the first chunk and 2 after the
    // second, while cacheLen goes from 7 to 14.
    EXPECT_TRUE(allEqual(state.cacheChannel, 1.0f));
    EXPECT_EQ(state.cacheLen.value(0), 7);

    // Copying a state may leave both copies on the same array storage. The chunk must therefore
    // put new arrays into the state instead of writing into the old ones, or this copy would
    // change as well.
    const auto before = state;
    EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({12}), state), "s");
    EXPECT_THAT(state.allTokens, ElementsAre(10, 11, 12));
    EXPECT_TRUE(allEqual(state.cacheChannel, 2.0f));
    EXPECT_EQ(state.cacheLen.value(0), 14);
    // The copy taken before the chunk still holds the old arrays.
    EXPECT_TRUE(allEqual(before.cacheChannel, 1.0f));
    EXPECT_TRUE(allEqual(before.hState, 2.0f));
    EXPECT_THAT(before.allTokens, ElementsAre(10, 11));
}

TEST(NemotronChunk, SilenceKeepsDecoderStateButTakesTheNewCaches) {
    auto nemotron = nemotrontest::sharedTranscriber();
    for (const int samples : {8960, 1000}) {  // 1,000 samples give no encoder frame at all
        auto state = nemotron->makeStreamState();
        // Token 20 gives the decoder state and lastToken values worth keeping, and moves the cache
        // to 1. The silent chunk then brings it to 2, even when it is too short for a frame.
        nemotron->transcribeChunk(testsupport::nemotronChunk({20}), state);
        const auto before = state;
        EXPECT_EQ(nemotron->transcribeChunk(std::vector<float>(static_cast<size_t>(samples), 0.0f), state), "");
        EXPECT_EQ(state.allTokens, before.allTokens);
        EXPECT_EQ(state.lastToken, 20);
        // Shared storage is a stricter check than equal values: with no token emitted, the
        // decoder's arrays must be left in place, not replaced by equal ones. The caches must be
        // new arrays.
        EXPECT_TRUE(state.hState.sharesStorageWith(before.hState));
        EXPECT_FALSE(state.cacheChannel.sharesStorageWith(before.cacheChannel)) << samples;
        EXPECT_TRUE(allEqual(state.cacheChannel, 2.0f));
    }
}

TEST(NemotronChunk, AtMostTenSymbolsPerEncoderFrame) {
    auto nemotron = nemotrontest::sharedTranscriber();
    auto state = nemotron->makeStreamState();
    // With the last argument true, a frame goes on offering its token instead of ending with a
    // blank. Only the cap of ten symbols moves decoding on, so two frames give 10 + 10 = 20
    // tokens.
    const std::string text = nemotron->transcribeChunk(testsupport::nemotronChunk({20, 21}, 8960, true), state);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += " one";
    for (int i = 0; i < 10; ++i) expected += " two";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(state.allTokens.size(), 20u);
}

TEST(NemotronChunk, IdsWithoutAPieceAreSkipped) {
    auto nemotron = nemotrontest::sharedTranscriber();
    auto state = nemotron->makeStreamState();
    // Two ids go in and one word comes out. The id without a piece adds no text, yet it stays in
    // allTokens, because the history records what was decoded and not what could be spelled.
    EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({7, 1000}), state), " last");
    EXPECT_THAT(state.allTokens, ElementsAre(7, 1000));
}

TEST(NemotronChunk, MissingJointOutputFailsAndTheCallersCopySurvives) {
    nemotrontest::ServedRepository served({.jointWithoutLogits = true});
    auto nemotron = served.loadedTranscriber();
    auto state = nemotron->makeStreamState();
    // The call changes its state argument in place, and nothing here is promised about that state
    // after a throw. A caller who wants to go on after a failure needs a copy such as this one.
    const auto before = state;
    try {
        nemotron->transcribeChunk(testsupport::nemotronChunk({10}), state);
        FAIL() << "expected a decoding failure";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.errorCase(), TranscriberError::Case::decodingFailed);
        EXPECT_STREQ(error.what(), "Decoding failed: No joint logits");
    }
    EXPECT_TRUE(allEqual(before.cacheChannel, 0.0f));
    EXPECT_TRUE(before.allTokens.empty());
}

TEST(NemotronChunk, OutputsOfTheWrongShapeOrTypeAreDecodingFailures) {
    using platform::ml::ArrayDataType;
    // Each row breaks one output of one model. outputEdits is keyed by model and holds a statement
    // that reshapes the output; outputTypes is keyed by output name and changes the element type.
    // The message shows which stage noticed: the preprocessor row must fail as preprocessing, the
    // others as decoding.
    const struct {
        testsupport::NemotronModelOptions models;
        const char* message;
    } cases[] = {
        // 4 features per frame instead of 1,024: reading frame by frame would run off the array.
        {{.outputEdits = {{"encoder_int8", R"(out["encoded"] = out["encoded"][:, 0:4, :])"}}},
         "Decoding failed: No encoder output"},
        {{.outputEdits = {{"encoder_int8", R"(out["encoded"] = out["encoded"][0])"}}},
         "Decoding failed: No encoder output"},
        {{.outputEdits = {{"encoder_int8", R"(out["cache_channel_out"] = out["cache_channel_out"][:, :, :, 0:8])"}}},
         "Decoding failed: No encoder output"},
        {{.outputTypes = {{"cache_len_out", ArrayDataType::float32}}}, "Decoding failed: No encoder output"},
        {{.outputEdits = {{"decoder", R"(out["h_out"] = out["h_out"][:, :, 0:64])"}}},
         "Decoding failed: No decoder output"},
        // Not what the joint takes as "decoder".
        {{.outputEdits = {{"decoder", R"(out["decoder_out"] = out["decoder_out"][:, 0:64, :])"}}},
         "Decoding failed: No decoder output"},
        {{.outputEdits = {{"decoder", R"(out["decoder_out"] = out["decoder_out"][0])"}}},
         "Decoding failed: No decoder output"},
        // 1,024 scores: blank would be out of reach and every frame a word piece.
        {{.outputEdits = {{"joint", R"(out["logits"] = out["logits"][:, :, :, 0:1024])"}}},
         "Decoding failed: No joint logits"},
        {{.outputTypes = {{"logits", ArrayDataType::int32}}}, "Decoding failed: No joint logits"},
        {{.outputEdits = {{"preprocessor", R"(out["mel"] = out["mel"][:, 0:4, :])"}}},
         "Preprocessing failed: No mel output"},
    };
    for (const auto& c : cases) {
        // A cache in place and no hub to list it: the models serve as they are.
        testsupport::TemporaryDirectory folder;
        // Every row needs its own transcriber and cache folder, since the altered models are read
        // at load time. Loading must succeed here; the wrong output shows only once a chunk runs.
        auto nemotron = std::make_shared<NemotronStreamingTranscriber>(kavel::app::NemotronModelMirror::Settings{
            .hubAddress = "http://127.0.0.1:9",
            .cacheDirectory = testsupport::writeNemotronModelFolder(folder / "cache", c.models)});
        nemotron->loadModels();
        auto state = nemotron->makeStreamState();
        try {
            nemotron->transcribeChunk(testsupport::nemotronChunk({10, std::nullopt, 11}), state);
            ADD_FAILURE() << "expected a failure: " << c.message;
        } catch (const TranscriberError& error) {
            EXPECT_STREQ(error.what(), c.message);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "expected " << c.message << ", got " << error.what();
        }
    }
}

TEST(NemotronFile, FeedsSlicesOfOneChunkAndTrimsTheText) {
    auto nemotron = nemotrontest::sharedTranscriber();
    // The words are spread over the slices on purpose: 8,960 + 8,960 + 2,080 = 20,000 samples,
    // with token 10 in the first slice, 11 in the second and 22 in the short last one. A reader
    // that dropped the incomplete slice would lose "three".
    std::vector<float> samples = testsupport::nemotronChunk({10});
    const auto second = testsupport::nemotronChunk({std::nullopt, 11});
    const auto tail = testsupport::nemotronChunk({22}, 2080);  // 20,000 samples in all
    samples.insert(samples.end(), second.begin(), second.end());
    samples.insert(samples.end(), tail.begin(), tail.end());
    ASSERT_EQ(samples.size(), 20000u);

    testsupport::TemporaryDirectory folder;
    const auto bytes = kavel::app::TemporaryWav::encode(samples);
    const auto file = testsupport::writeFile(folder / "take.wav", std::string(bytes.begin(), bytes.end()));
    const auto result = nemotron->transcribe(file);
    EXPECT_EQ(result.text, "hello world three");
    EXPECT_GE(result.processingTime, 0.0);

    // Chunk by chunk, the joined texts are the file's text before trimming.
    auto state = nemotron->makeStreamState();
    std::string joined;
    // The starts are 0, 8960 and 17920, and the last slice is cut to the 2,080 samples left.
    // Slicing differently from transcribe would shift the frames and could change the tokens.
    for (size_t first = 0; first < samples.size(); first += 8960) {
        const size_t count = std::min<size_t>(8960, samples.size() - first);
        joined += nemotron->transcribeChunk(std::span<const float>(samples).subspan(first, count), state);
    }
    EXPECT_EQ(joined, " hello world three");
}

TEST(NemotronFile, RefusesAHeaderOnlyFile) {
    auto nemotron = nemotrontest::sharedTranscriber();
    testsupport::TemporaryDirectory folder;
    const auto header = kavel::app::TemporaryWav::header(0);
    const std::string head(header.begin(), header.end());
    try {
        nemotron->transcribe(testsupport::writeFile(folder / "empty.wav", head));
        FAIL() << "expected a refusal";
    } catch (const TranscriberError& error) {
        EXPECT_STREQ(error.what(), "Decoding failed: WAV too small");
    }
    // One byte after the header is enough to pass the size check, and the result is empty text
    // instead of an error.
    EXPECT_EQ(nemotron->transcribe(testsupport::writeFile(folder / "odd.wav", head + "x")).text, "");
}

TEST(NemotronLifecycle, NothingWorksBeforeLoadingOrAfterShutdown) {
    nemotrontest::ServedRepository served;
    NemotronStreamingTranscriber nemotron(served.settings());
    // A state can be made before the models are loaded. The same one is used again after the final
    // load below, so the refused calls must leave it usable.
    auto state = nemotron.makeStreamState();
    const auto expectNotLoaded = [&] {
        // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check
        // the type. Without the rethrow the outer check would see no exception and fail.
        EXPECT_THROW(
            {
                try {
                    nemotron.transcribeChunk(std::vector<float>(8960, 0.0f), state);
                } catch (const TranscriberError& error) {
                    EXPECT_STREQ(error.what(), "Nemotron models not loaded.");
                    throw;
                }
            },
            TranscriberError);
        EXPECT_THROW(nemotron.transcribe(served.folder / "none.wav"), TranscriberError);
    };
    expectNotLoaded();

    nemotron.loadModels();
    // The request count after the first load is the baseline: neither the repeated load nor the
    // one after shutdown may raise it.
    const size_t requests = served.hub.requests().size();
    nemotron.loadModels();  // already loaded: no disk, no network
    EXPECT_EQ(served.hub.requests().size(), requests);
    EXPECT_EQ(nemotron.vocabularyCount(), 10u);

    nemotron.shutdown();
    EXPECT_FALSE(nemotron.isLoaded());
    expectNotLoaded();

    nemotron.loadModels();  // from the cache, without asking the hub
    EXPECT_EQ(served.hub.requests().size(), requests);
    EXPECT_EQ(nemotron.transcribeChunk(testsupport::nemotronChunk({10}), state), " hello");
}

TEST(NemotronTokenizer, ReadsDecimalKeysOfAnAllStringObject) {
    const auto parse = NemotronStreamingTranscriber::parseTokenizer;
    // Keys that are not whole decimal numbers are dropped one by one: "x", "1.5" and the empty
    // key. A sign or a leading zero is accepted, so "+3" and "03" both mean 3, and "e" is the
    // value that stays.
    EXPECT_EQ(parse(R"({"1": "a", "x": "b", "-2": "c", "+3": "d", "03": "e", "1.5": "f", "": "g"})"),
              (std::map<int32_t, std::string>{{-2, "c"}, {1, "a"}, {3, "e"}}));
    // A single value that is not a string empties the whole vocabulary, unlike a bad key, which
    // costs only its own entry.
    EXPECT_TRUE(parse(R"({"1": "a", "2": 3})").empty());
    EXPECT_TRUE(parse(R"(["a", "b"])").empty());
    // The key is a proper number but exceeds the int32_t maximum of 2,147,483,647, so it is
    // dropped instead of wrapping to another id.
    EXPECT_TRUE(parse(R"({"99999999999": "too big"})").empty());
    EXPECT_THROW(parse("not json"), std::exception);

    // The bytes E2 96 81 are U+2581, the mark for the start of a word, which becomes a space.
    // Pieces are joined without separators: " hel" + "lo" + " you", with the unknown id 9 adding
    // nothing. A hex escape runs on over following hex digits, so a piece starting with a to f
    // would need a split literal.
    const std::map<int32_t, std::string> vocabulary{{1, "\xE2\x96\x81hel"}, {2, "lo"}, {3, "\xE2\x96\x81you"}};
    const std::vector<int32_t> tokens{1, 2, 9, 3};
    EXPECT_EQ(NemotronStreamingTranscriber::textOfTokens(vocabulary, tokens), " hello you");
}

TEST(NemotronTokenizer, AVocabularyOfTheWrongFormLoadsEmpty) {
    // The number 11 as a value voids the good entry for 10 too. Loading still succeeds, and tokens
    // are decoded and recorded without giving text.
    nemotrontest::ServedRepository served({.tokenizerJSON = R"({"10": "▁hello", "11": 11})"});
    auto nemotron = served.loadedTranscriber();
    EXPECT_TRUE(nemotron->isLoaded());
    EXPECT_EQ(nemotron->vocabularyCount(), 0u);
    auto state = nemotron->makeStreamState();
    EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({10}), state), "");
    EXPECT_THAT(state.allTokens, ElementsAre(10));
}

}  // namespace
