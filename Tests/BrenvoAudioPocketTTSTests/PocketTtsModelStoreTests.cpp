/*
 * Checks what the model store hands out before, after and between loads, and how a store is bound
 * for the synthesizer. Accessors throw modelNotFound until loadIfNeeded has succeeded as a whole;
 * afterwards models, constants and voices come from memory. The hub is empty and records its
 * requests, so a test can prove that nothing was fetched. The last test needs no loaded store,
 * since binding concerns only which store is current on a thread.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using brenvo::PocketTTSError;
using brenvo::PocketTtsModelStore;
namespace Synth = brenvo::PocketTtsSynthesizer;

// Returns the error's text for comparison, or "no error" when the call succeeds, which matches
// none of the expected texts. Other exception types pass through to the test.
std::string modelNotFoundText(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::modelNotFound);
        return error.text();
    }
    return "no error";
}

class PocketTtsStore : public ::testing::Test {
protected:
    void SetUp() override {
        repo_ = pockettts_test::writeSyntheticRepository(cache_.path());
        // Nothing may be fetched: an empty hub answers every request with an error.
        environment_.set("REGISTRY_URL", hub_.baseURL());
    }
    testsupport::TemporaryDirectory cache_;
    fs::path repo_;
    testsupport::FakeModelHub hub_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(PocketTtsStore, NothingIsThereBeforeLoading) {
    PocketTtsModelStore store(cache_.path());
    // Each accessor names its own missing part. cloneVoice stops at the absent encoder, and
    // voiceData stops at the unknown repository before it looks for the voice.
    const std::pair<std::function<void()>, std::string> accessors[] = {
        {[&] { store.condStep(); }, "PocketTTS cond_step model not loaded"},
        {[&] { store.flowlmStep(); }, "PocketTTS flowlm_step model not loaded"},
        {[&] { store.flowDecoder(); }, "PocketTTS flow_decoder model not loaded"},
        {[&] { store.mimiDecoder(); }, "PocketTTS mimi_decoder model not loaded"},
        {[&] { store.mimiEncoder(); }, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
        {[&] { store.cloneVoice(std::vector<float>(24000)); },
         "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
        {[&] { store.constants(); }, "PocketTTS constants not loaded"},
        {[&] { store.repoDir(); }, "PocketTTS repository not loaded"},
        {[&] { store.voiceData("alba"); }, "PocketTTS repository not loaded"},
    };
    for (const auto& [call, text] : accessors) EXPECT_EQ(modelNotFoundText(call), text);
    // The folder on disk is not enough: the store learns where its repository is by loading, so
    // the encoder still counts as unavailable.
    fs::create_directories(repo_ / "mimi_encoder.mlmodelc");
    EXPECT_FALSE(store.isMimiEncoderAvailable());
}

TEST_F(PocketTtsStore, LoadsOnceAndCachesVoicesByTheirName) {
    PocketTtsModelStore store(cache_.path());
    {
        testsupport::LogRecorder log;
        store.loadIfNeeded();
        // The match is exact in number and order: the four models come first and the constants
        // last. Only the total time varies, hence the prefix match.
        EXPECT_THAT(
            log.messages("PocketTtsModelStore"),
            testing::ElementsAre("Loading PocketTTS CoreML models...", "Loaded cond_step.mlmodelc",
                                 "Loaded flowlm_step.mlmodelc", "Loaded flow_decoder.mlmodelc",
                                 "Loaded mimi_decoder_v2.mlmodelc",
                                 testing::StartsWith("All PocketTTS models loaded in "), "PocketTTS constants loaded"));
    }
    {
        testsupport::LogRecorder log;
        store.loadIfNeeded();
        // A second call that loaded anything again would log it, so silence shows that it returned
        // early.
        EXPECT_TRUE(log.messages("PocketTtsModelStore").empty());
    }
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(store.repoDir(), repo_);
    EXPECT_EQ(store.constants()->bosEmbedding[3], 1.5f);
    EXPECT_EQ(store.voiceData("alba").promptLength, 3);
    // With the file gone, only a cached copy can still answer with 3 frames; the empty request
    // list rules out a download.
    fs::remove(repo_ / "constants_bin" / "alba_audio_prompt.bin");
    EXPECT_EQ(store.voiceData("alba").promptLength, 3);  // from the cache, no file read
    EXPECT_TRUE(hub_.requests().empty());
}

// The models are valid and load before the constants, yet condStep must still throw after the
// failure: a load publishes everything or nothing. The failure is not remembered either, so the
// same store succeeds once the file has its 32 floats.
TEST_F(PocketTtsStore, AConstantsFailureLeavesTheStoreUnloadedUntilALaterLoadSucceeds) {
    const fs::path bos = repo_ / "constants_bin" / "bos_emb.bin";
    pockettts_test::writeFloatFile(bos, std::vector<float>(31));
    PocketTtsModelStore store(cache_.path());
    EXPECT_THROW(store.loadIfNeeded(), brenvo::PocketTtsConstantsLoader::LoadError);
    EXPECT_EQ(modelNotFoundText([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
    EXPECT_EQ(modelNotFoundText([&] { store.constants(); }), "PocketTTS constants not loaded");
    EXPECT_THROW(store.loadIfNeeded(), brenvo::PocketTtsConstantsLoader::LoadError);  // tried again

    pockettts_test::writeFloatFile(bos, std::vector<float>(32));
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.condStep());
    EXPECT_NO_THROW(store.constants());
}

TEST_F(PocketTtsStore, TheBindingHoldsForTheOperationAndIsRestored) {
    auto outer = std::make_shared<PocketTtsModelStore>(cache_.path());
    auto inner = std::make_shared<PocketTtsModelStore>(cache_.path());
    try {
        Synth::requireModelStore();
        ADD_FAILURE() << "no store is bound";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: PocketTtsSynthesizer requires a model store context.");
    }
    Synth::withModelStore(outer, [&] {
        EXPECT_EQ(Synth::requireModelStore(), outer);
        // The inner binding ends by an exception rather than a return, and the outer store must be
        // current again afterwards.
        EXPECT_THROW(Synth::withModelStore(inner, [&]() -> int { throw std::runtime_error("inner failed"); }),
                     std::runtime_error);
        EXPECT_EQ(Synth::requireModelStore(), outer);
        // The binding belongs to the thread that made it, so a new thread sees none. Joining here
        // makes the check run while outer is still bound.
        std::thread([] { EXPECT_EQ(Synth::ModelStoreScope::current(), nullptr); }).join();
    });
    // Leaving the outermost binding goes back to no store at all, not to the last one used.
    EXPECT_EQ(Synth::ModelStoreScope::current(), nullptr);
}

}  // namespace
