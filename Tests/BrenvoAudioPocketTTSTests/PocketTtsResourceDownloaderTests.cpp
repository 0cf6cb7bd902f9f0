/*
 * Runs the PocketTTS downloader against a fake model hub and checks what reaches the local disk.
 * The fixture writes a small repository under remote_, serves it through hub_ and points
 * REGISTRY_URL there, while downloads go under local_. Tests judge a call both by the files it
 * leaves and by the requests hub_ recorded, so they clear those requests before a step whose
 * traffic they count. Voice prompts build on the folder ensureModels returns; the encoder is
 * fetched straight from the local root.
 */
#include "BrenvoAudio/AssetDownloader.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using brenvo::PocketTtsResourceDownloader;
using testsupport::FakeModelHub;
using testsupport::writeFile;

const std::string repo = brenvo::Repo(brenvo::Repo::pocketTts).remotePath();

// A prompt frame is 1024 values of four bytes, so two frames make 8192 bytes, from which
// ensureVoice is expected to work out a promptLength of 2.
std::string promptBytes(std::size_t frames) {
    return std::string(frames * 1024 * 4, '\0');
}

/// A hub serving a small stand-in of the PocketTTS repository (the downloader checks presence only).
class PocketTtsHub : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* model :
             {"cond_step.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder.mlmodelc", "mimi_decoder_v2.mlmodelc"}) {
            writeFile(remote_ / model / "coremldata.bin", "{}");
            writeFile(remote_ / model / "model.pt", "module");
        }
        for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model", "manifest.json"}) {
            writeFile(remote_ / "constants_bin" / file, "data");
        }
        writeFile(remote_ / "constants_bin" / "alba_audio_prompt.bin", promptBytes(2));
        writeFile(remote_ / "mimi_encoder.mlmodelc" / "coremldata.bin", "{}");
        writeFile(remote_ / "mimi_encoder.mlmodelc" / "model.pt", "encoder module");
        writeFile(remote_ / "mimi_encoder.mlmodelc" / "weights" / "weight.bin", "weights");
        // Listed with size zero: the encoder test expects this file on disk although it is never
        // requested.
        writeFile(remote_ / "mimi_encoder.mlmodelc" / "empty.txt", "");
        hub_.serveRepository(repo, remote_.path());
        environment_.set("REGISTRY_URL", hub_.baseURL());
        // Tokens from the caller's own environment are cleared, so the encoder test alone decides
        // which token is in force.
        environment_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    }

    fs::path modelsFolder() const { return local_.path() / "Models" / "pocket-tts"; }

    // Members are destroyed in reverse order, so environment_ and hub_ go before the folders the
    // hub serves and the downloader writes to.
    testsupport::TemporaryDirectory remote_;
    testsupport::TemporaryDirectory local_;
    FakeModelHub hub_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(PocketTtsHub, ModelsAreFetchedOnceAndAnInterruptedDownloadIsCompleted) {
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(local_.path()), modelsFolder());
    EXPECT_TRUE(fs::exists(modelsFolder() / "flowlm_step.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(modelsFolder() / "constants_bin" / "manifest.json"));
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "cond_step.mlmodelc/model.pt")), 1u);

    // Counts from here on cover the later calls alone; the second call adds none, so the counts of
    // 1 and 0 at the end belong to the third.
    hub_.clearRequests();
    int progressCalls = 0;
    PocketTtsResourceDownloader::ensureModels(local_.path(), [&](const brenvo::DownloadProgress&) { ++progressCalls; });
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(progressCalls, 0);

    // A model folder without its module, as an interrupted download leaves it, is not accepted.
    fs::remove(modelsFolder() / "flowlm_step.mlmodelc" / "model.pt");
    PocketTtsResourceDownloader::ensureModels(local_.path());
    EXPECT_TRUE(fs::exists(modelsFolder() / "flowlm_step.mlmodelc" / "model.pt"));
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "flowlm_step.mlmodelc/model.pt")), 1u);
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "cond_step.mlmodelc/model.pt")), 0u);
}

// What counts as complete depends on the downloaded manifest: conv_state has 4 bytes and needs its
// file, offset has 0 and needs none, and note is no object and is passed over.
TEST_F(PocketTtsHub, ACodecStateFileTheManifestListsIsRequired) {
    writeFile(remote_ / "constants_bin" / "manifest.json",
              R"({"mimi_init_state": {"conv_state": {"shape": [1], "bytes": 4}, "offset": {"shape": [1], "bytes": 0},
                  "note": "not an entry"}})");
    writeFile(remote_ / "constants_bin" / "mimi_init_state" / "conv_state.bin", "data");
    PocketTtsResourceDownloader::ensureModels(local_.path());
    const fs::path state = modelsFolder() / "constants_bin" / "mimi_init_state" / "conv_state.bin";
    ASSERT_TRUE(fs::exists(state));
    hub_.clearRequests();
    PocketTtsResourceDownloader::ensureModels(local_.path());
    EXPECT_TRUE(hub_.requests().empty());  // an empty state ("bytes": 0) has no file to look for

    fs::remove(state);  // as an interrupted download leaves it
    PocketTtsResourceDownloader::ensureModels(local_.path());
    EXPECT_TRUE(fs::exists(state));
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "constants_bin/mimi_init_state/conv_state.bin")), 1u);
}

TEST_F(PocketTtsHub, EncoderFilesAreFetchedIntoItsFolderAndAPartialFolderIsCompleted) {
    testsupport::LogRecorder log;
    // Overrides the unset from SetUp, so that the requests below can show which of them carry the
    // token.
    environment_.set("HF_TOKEN", "hub-secret");
    const fs::path encoder = PocketTtsResourceDownloader::ensureMimiEncoder(local_.path());
    EXPECT_EQ(encoder, modelsFolder() / "mimi_encoder.mlmodelc");
    EXPECT_EQ(testsupport::readFile(encoder / "weights" / "weight.bin"), "weights");
    EXPECT_TRUE(fs::exists(encoder / "empty.txt"));
    EXPECT_EQ(fs::file_size(encoder / "empty.txt"), 0u);
    // An empty file is created locally from the listing alone, without a request.
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "mimi_encoder.mlmodelc/empty.txt")), 0u);
    // The four files are coremldata.bin, model.pt, weights/weight.bin and empty.txt; the one made
    // without a request still counts toward 4/4.
    EXPECT_THAT(log.messages("PocketTtsResourceDownloader"),
                testing::IsSupersetOf({"Found 4 files in Mimi encoder", "Downloaded 4/4 Mimi encoder files",
                                       "Mimi encoder download complete"}));
    // The encoder's listings carry the token, its file downloads do not.
    for (const auto& request : hub_.requests()) {
        if (request.path.find("mimi_encoder.mlmodelc") == std::string::npos) continue;
        // rfind with start 0 can match only at the beginning, so this tests for the prefix that
        // tells a listing from a file download.
        const bool listing = request.path.rfind("/api/models/", 0) == 0;
        EXPECT_EQ(request.header("Authorization").has_value(), listing) << request.path;
        if (listing) {
            EXPECT_EQ(*request.header("Authorization"), "Bearer hub-secret");
        }
    }

    fs::remove(encoder / "model.pt");
    hub_.clearRequests();
    PocketTtsResourceDownloader::ensureMimiEncoder(local_.path());
    EXPECT_TRUE(fs::exists(encoder / "model.pt"));
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "mimi_encoder.mlmodelc/model.pt")), 1u);
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "mimi_encoder.mlmodelc/coremldata.bin")), 0u);
}

TEST_F(PocketTtsHub, EncoderDownloadFailures) {
    // Runs one encoder download and returns its error text; "no error" makes a call that
    // unexpectedly succeeds fail the comparison. An exception of another type passes through and
    // fails the test.
    auto failure = [&]() -> std::string {
        try {
            PocketTtsResourceDownloader::ensureMimiEncoder(local_.path());
        } catch (const brenvo::PocketTTSError& error) {
            EXPECT_EQ(error.errorCase(), brenvo::PocketTTSError::Case::downloadFailed);
            return error.what();
        }
        return "no error";
    };
    const std::string listing = FakeModelHub::listingPath(repo, "mimi_encoder.mlmodelc");
    // The last argument limits a canned answer to one request: the status 500 case further down
    // needs the real listing again to get as far as model.pt.
    hub_.respond(listing, 200, R"({"not": "a list"})", 1);
    EXPECT_EQ(failure(), "Download failed: Failed to list Mimi encoder files");
    hub_.respond(listing, 200, R"([{"type":"file","path":"mimi_encoder.mlmodelc/../../evil.bin","size":3}])", 1);
    EXPECT_EQ(failure(), "Download failed: Failed to download mimi_encoder.mlmodelc/../../evil.bin");
    EXPECT_FALSE(fs::exists(modelsFolder() / "evil.bin"));
    hub_.respond(FakeModelHub::filePath(repo, "mimi_encoder.mlmodelc/model.pt"), 500, "", 1);
    EXPECT_EQ(failure(), "Download failed: Failed to download mimi_encoder.mlmodelc/model.pt");
    // A listing without the model's files leaves the folder incomplete: that is a failure too.
    hub_.respond(listing, 200, "[]", 1);
    // Files left by the earlier attempts would otherwise count toward a complete folder.
    fs::remove_all(modelsFolder() / "mimi_encoder.mlmodelc");
    EXPECT_EQ(failure(), "Download failed: Failed to download Mimi encoder model");
}

TEST_F(PocketTtsHub, VoicePromptsAreDownloadedOnceUnderTheirCleanedName) {
    const fs::path models = PocketTtsResourceDownloader::ensureModels(local_.path());
    // The hyphen and exclamation mark are dropped, which leaves alba, the name of the served file.
    const auto voice = PocketTtsResourceDownloader::ensureVoice("al-ba!", models);
    EXPECT_EQ(voice.promptLength, 2);
    EXPECT_TRUE(fs::exists(models / "constants_bin" / "alba_audio_prompt.bin"));
    hub_.clearRequests();
    EXPECT_EQ(PocketTtsResourceDownloader::ensureVoice("alba", models).promptLength, 2);
    EXPECT_TRUE(hub_.requests().empty());

    try {
        // The hub serves no marius prompt, so its 404 surfaces as the AssetDownloader error, not
        // as a PocketTTSError.
        PocketTtsResourceDownloader::ensureVoice("marius", models);
        ADD_FAILURE() << "a missing voice was accepted";
    } catch (const brenvo::AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading marius voice prompt");
    }
    EXPECT_FALSE(fs::exists(models / "constants_bin" / "marius_audio_prompt.bin"));

    // A letter outside ASCII travels percent-encoded and lands under its own name.
    writeFile(remote_ / "constants_bin" / "ren\u00e9e_audio_prompt.bin", promptBytes(3));
    hub_.clearRequests();
    // The name is spelled with a plain e and a combining accent (U+0301), yet the request and the
    // file use the single letter U+00E9, so the pair has to be composed to match the served file.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureVoice("rene\u0301e", models).promptLength, 3);
    EXPECT_EQ(hub_.count(FakeModelHub::filePath(repo, "constants_bin/ren\u00e9e_audio_prompt.bin")), 1u);
    EXPECT_TRUE(fs::exists(models / "constants_bin" / "ren\u00e9e_audio_prompt.bin"));
    try {
        // Dots, slash, space and hyphen are all dropped, which leaves an empty name; the error
        // quotes the input as given.
        PocketTtsResourceDownloader::ensureVoice("../ -", models);
        ADD_FAILURE() << "an empty voice name was accepted";
    } catch (const brenvo::PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Invalid voice name: ../ -");
    }
}

}  // namespace
