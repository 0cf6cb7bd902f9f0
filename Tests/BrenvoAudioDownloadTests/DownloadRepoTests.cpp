/*
 * Runs the download functions of DownloadUtils against a fake hub and checks both ends: the files
 * that land under a temporary Models folder and the requests the hub recorded. A test usually
 * writes a small repository to disk, has the hub serve it, replaces single answers or listed sizes
 * where a fault is needed, and then calls downloadRepo or fetchHuggingFaceFile. The hub's address
 * and the token reach the code under test through environment variables, so these must be set
 * before the call. Rules and recorded requests stay on the hub until cleared, which is why tests
 * with several rounds clear them between rounds.
 */
#include "BrenvoAudio/DownloadUtils.h"

#include "BrenvoAudio/ModelRegistry.h"
#include "HubFixture.h"
#include "Platform/Core/CancellationError.h"
#include "TestSupport/CapturedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

namespace fs = std::filesystem;
using brenvo::DownloadPhase;
using brenvo::DownloadProgress;
using brenvo::DownloadUtils;
using brenvo::HuggingFaceDownloadError;
using brenvo::Repo;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::FakeModelHub;
using testsupport::readFile;
using testsupport::writeFile;

// Ties one repository to its two sides: hubFolder() is what the fake hub serves and local() is
// where downloadRepo must put it. Both lie under the fixture's temporary directory, so a test
// starts with nothing downloaded.
class DownloadRepoTests : public downloadtests::HubFixture {
protected:
    const Repo parakeet = Repo::parakeetV2;
    const std::string remote = Repo(Repo::parakeetV2).remotePath();
    fs::path hubFolder() const { return tmp / "hub" / "parakeet"; }
    fs::path models() const { return tmp / "Models"; }
    // The folder name is spelled out instead of being asked from Repo, so a change in how the
    // target folder is named makes these tests fail.
    fs::path local() const { return models() / "parakeet-tdt-0.6b-v2-coreml"; }

    // The four required compiled models (as plain bytes) and some neighbours.
    void writeParakeetRepository() {
        // The body lengths matter. The progress test adds up the listed sizes of what is fetched:
        // 4 models of 10 + 20 bytes, 30 for weight.bin, 2 for config.json and 5 for notes.txt, 157
        // in total. Changing a length here means changing that sum too.
        for (const char* model : {"Preprocessor", "Encoder", "Decoder", "JointDecision"}) {
            writeFile(hubFolder() / (std::string(model) + ".mlmodelc") / "coremldata.bin", std::string(10, 'c'));
            writeFile(hubFolder() / (std::string(model) + ".mlmodelc") / "model.pt", std::string(20, 'm'));
        }
        writeFile(hubFolder() / "Encoder.mlmodelc" / "weights" / "weight.bin", std::string(30, 'w'));
        // Of the neighbours, config.json and notes.txt are expected to be fetched, while README.md
        // and the folder "other" are not.
        writeFile(hubFolder() / "README.md", "readme");
        writeFile(hubFolder() / "config.json", "{}");
        writeFile(hubFolder() / "notes.txt", "notes");
        writeFile(hubFolder() / "other" / "x.bin", "other");
        // Shares its first characters with a required model. A match on the bare prefix
        // "Encoder.mlmodelc", without the following slash, would wrongly take this folder along.
        writeFile(hubFolder() / "Encoder.mlmodelc.backup" / "model.pt", "not the encoder");
        hub.serveRepository(remote, hubFolder());
    }

    // Gives the listing requests in the order they were made, cut down to the part after the root
    // listing's path, so the root itself becomes "" and a folder becomes "/Encoder.mlmodelc". The
    // cut goes by length alone: use it only where the listings are for `remote`, as a shorter path
    // would make substr throw std::out_of_range.
    std::vector<std::string> listingRequests() const {
        std::vector<std::string> paths;
        for (const auto& path : hub.requestPaths()) {
            if (path.rfind("/api/models/", 0) == 0)
                paths.push_back(path.substr(FakeModelHub::listingPath(remote).size()));
        }
        return paths;
    }

    // Finds temporary files by ".download" anywhere in their relative path. A root that does not
    // exist counts as having none, because filesUnder returns an empty list for it.
    static std::vector<std::string> leftovers(const fs::path& root) {
        std::vector<std::string> found;
        for (const auto& file : filesUnder(root)) {
            if (file.find(".download") != std::string::npos) found.push_back(file);
        }
        return found;
    }
};

// downloadRepo reports fractions from 0 to 0.5, since loadModels uses the upper half for
// compiling. With known sizes the fraction is 0.5 * bytes fetched / bytes to fetch, while the
// phase counts files.
TEST_F(DownloadRepoTests, FetchesWhatTheCatalogueNeedsWithProgressWithinTheFirstHalf) {
    writeParakeetRepository();
    downloadtests::ProgressLog progress;
    DownloadUtils::downloadRepo(parakeet, models(), std::nullopt, progress.handler());

    // The order is that of std::sort on plain strings, where capitals come before small letters,
    // so "Preprocessor..." stands ahead of "config.json".
    const std::vector<std::string> expectedFiles{"Decoder.mlmodelc/coremldata.bin",
                                                 "Decoder.mlmodelc/model.pt",
                                                 "Encoder.mlmodelc/coremldata.bin",
                                                 "Encoder.mlmodelc/model.pt",
                                                 "Encoder.mlmodelc/weights/weight.bin",
                                                 "JointDecision.mlmodelc/coremldata.bin",
                                                 "JointDecision.mlmodelc/model.pt",
                                                 "Preprocessor.mlmodelc/coremldata.bin",
                                                 "Preprocessor.mlmodelc/model.pt",
                                                 "config.json",
                                                 "notes.txt"};
    EXPECT_EQ(filesUnder(local()), expectedFiles);
    EXPECT_EQ(readFile(local() / "Encoder.mlmodelc" / "weights" / "weight.bin"), std::string(30, 'w'));
    // The requests show a depth-first walk: the weights folder is listed right after its parent
    // and before JointDecision. The folders "other" and "Encoder.mlmodelc.backup" are missing
    // because a folder that cannot hold a needed file is not even listed.
    EXPECT_THAT(listingRequests(),
                ElementsAre("", "/Decoder.mlmodelc", "/Encoder.mlmodelc", "/Encoder.mlmodelc/weights",
                            "/JointDecision.mlmodelc", "/Preprocessor.mlmodelc"));

    const auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(11, 11)}));
    // A progress bar must not move backwards, so equal neighbours are allowed but no drop is.
    double previous = 0;
    for (const auto& report : reports) {
        EXPECT_GE(report.fractionCompleted, previous);
        EXPECT_LE(report.fractionCompleted, 0.5);
        previous = report.fractionCompleted;
    }
    // Listing order is depth first, by name: Decoder (10 + 20), Encoder (10 + 20 + 30), … , config.json (2), notes.txt
    // (5).
    const double total = 4 * 30 + 30 + 2 + 5;
    // After the first file 10 of 157 bytes are in, which gives about 0.032. After five files
    // Decoder (30) and Encoder (60) are complete, so 90 of 157 bytes give about 0.287.
    EXPECT_THAT(reports, testing::Contains(DownloadProgress{0.5 * 10 / total, DownloadPhase::downloading(1, 11)}));
    EXPECT_THAT(reports, testing::Contains(DownloadProgress{0.5 * 90 / total, DownloadPhase::downloading(5, 11)}));
}

// For a repository with a sub-folder the walk begins at that folder, and its prefix is taken off
// the listed paths: "f32/vocab.json" lands as vocab.json inside the local f32 folder, not in
// f32/f32. The rule for loose files differs from the one at a repository root: notes.txt is
// fetched for parakeet but not here, where .bin, .json and .model files are kept.
TEST_F(DownloadRepoTests, SubFolderRepositoriesListOnlyTheirFolderAndDropThePrefix) {
    const Repo qwen = Repo::qwen3Asr;
    const fs::path root = tmp / "hub" / "qwen3";
    writeFile(root / "README.md", "root");
    writeFile(root / "f32" / "qwen3_asr_audio_encoder.mlmodelc" / "coremldata.bin", "a");
    writeFile(root / "f32" / "qwen3_asr_decoder_stateful.mlmodelc" / "coremldata.bin", "d");
    writeFile(root / "f32" / "qwen3_asr_embeddings.bin", "emb");
    writeFile(root / "f32" / "vocab.json", "{}");
    writeFile(root / "f32" / "notes.txt", "not kept under a sub-folder");
    writeFile(root / "f32" / "weights.bin", "kept by suffix");
    writeFile(root / "f32" / "extra" / "tokenizer.model", "kept by suffix");
    writeFile(root / "f32" / "extra" / "readme.txt", "not kept");
    writeFile(root / "int8" / "vocab.json", "{}");
    hub.serveRepository(qwen.remotePath(), root);

    DownloadUtils::downloadRepo(qwen, models());
    EXPECT_EQ(filesUnder(models() / "qwen3-asr-0.6b-coreml" / "f32"),
              (std::vector<std::string>{"extra/tokenizer.model", "qwen3_asr_audio_encoder.mlmodelc/coremldata.bin",
                                        "qwen3_asr_decoder_stateful.mlmodelc/coremldata.bin",
                                        "qwen3_asr_embeddings.bin", "vocab.json", "weights.bin"}));
    // Checks each request, so neither a listing of the repository root nor anything from the
    // sibling folder int8 can slip through.
    for (const auto& path : hub.requestPaths()) {
        EXPECT_NE(path, FakeModelHub::listingPath(qwen.remotePath()));
        EXPECT_THAT(path, testing::AnyOf(HasSubstr("/tree/main/f32"), HasSubstr("/resolve/main/f32/")));
    }
    EXPECT_FALSE(fs::exists(models() / "qwen3-asr-0.6b-coreml" / "int8"));
}

// Pins down how a listed size steers a download: none means fetch without a check, zero means
// create the file without a request, and a file already on disk is kept whatever its size.
TEST_F(DownloadRepoTests, SizesAsListedDecideEmptyFilesSkippedFilesAndChecks) {
    writeParakeetRepository();
    // Added after serveRepository was called, so the test relies on the hub showing files that
    // were written later.
    writeFile(hubFolder() / "empty.json", "");
    hub.overrideListedSize(remote, "config.json", std::nullopt);    // unknown size: fetched, counts 0 bytes
    writeFile(local() / "Encoder.mlmodelc" / "model.pt", "trunc");  // present: trusted as it is

    DownloadUtils::downloadRepo(parakeet, models());
    EXPECT_EQ(readFile(local() / "config.json"), "{}");
    EXPECT_TRUE(fs::exists(local() / "empty.json"));
    EXPECT_EQ(fs::file_size(local() / "empty.json"), 0u);
    // A listed size of 0 leaves nothing to transfer, so the file is there although the hub was
    // never asked for it.
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "empty.json")), 0u);
    // The kept file has 5 bytes where the listing says 20. Since presence alone is enough to skip
    // a file, a partial body must never be stored under its final name; the size and cancellation
    // tests below guard that.
    EXPECT_EQ(readFile(local() / "Encoder.mlmodelc" / "model.pt"), "trunc");
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "Encoder.mlmodelc/model.pt")), 0u);
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "config.json")), 1u);

    // A repeated call only lists.
    hub.clearRequests();
    DownloadUtils::downloadRepo(parakeet, models());
    // The prefix covers each file request of this repository; listings have a different path and
    // may still occur.
    EXPECT_EQ(hub.countWithPrefix("/" + remote + "/resolve/"), 0u);
}

// When the sizes add up to nothing known, dividing by total bytes is impossible and progress falls
// back to the share of finished files.
TEST_F(DownloadRepoTests, WithoutAnySizeProgressCountsFiles) {
    writeFile(hubFolder() / "Encoder.mlmodelc" / "coremldata.bin", "e");
    writeFile(hubFolder() / "Decoder.mlmodelc" / "coremldata.bin", "d");
    writeFile(hubFolder() / "Preprocessor.mlmodelc" / "coremldata.bin", "p");
    writeFile(hubFolder() / "JointDecision.mlmodelc" / "coremldata.bin", "j");
    for (const char* path : {"Encoder.mlmodelc/coremldata.bin", "Decoder.mlmodelc/coremldata.bin",
                             "Preprocessor.mlmodelc/coremldata.bin", "JointDecision.mlmodelc/coremldata.bin"}) {
        hub.overrideListedSize(remote, path, std::nullopt);
    }
    hub.serveRepository(remote, hubFolder());
    downloadtests::ProgressLog progress;
    DownloadUtils::downloadRepo(parakeet, models(), std::nullopt, progress.handler());
    // Four files share the first half, so each adds 0.5 / 4 = 0.125. ElementsAre also shows that
    // no extra report comes between two files.
    EXPECT_THAT(progress.reports(), ElementsAre(DownloadProgress{0.0, DownloadPhase::listing()},
                                                DownloadProgress{0.125, DownloadPhase::downloading(1, 4)},
                                                DownloadProgress{0.25, DownloadPhase::downloading(2, 4)},
                                                DownloadProgress{0.375, DownloadPhase::downloading(3, 4)},
                                                DownloadProgress{0.5, DownloadPhase::downloading(4, 4)}));
}

// Maps the hub's answers to errors. 429 and 503 become rateLimited for listings and files alike,
// another bad status on a file becomes downloadFailed, and a listing whose JSON is not an array of
// objects ends in modelNotFound, because the required models are then missing.
TEST_F(DownloadRepoTests, HubRefusalsBecomeTheirErrors) {
    writeParakeetRepository();
    struct Row {
        std::string name;
        std::string path;
        int status;
        std::string body;
        HuggingFaceDownloadError::Case expectedCase;
        std::string expectedText;
    };
    // By depth-first name order this is the first file fetched, so the file rows fail before
    // anything else has landed.
    const std::string file = "Decoder.mlmodelc/coremldata.bin";
    const std::vector<Row> rows{
        {"file 404", FakeModelHub::filePath(remote, file), 404, "", HuggingFaceDownloadError::Case::downloadFailed,
         "Failed to download " + file + ": The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {"file 429", FakeModelHub::filePath(remote, file), 429, "", HuggingFaceDownloadError::Case::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while downloading " + file},
        {"listing 503", FakeModelHub::listingPath(remote), 503, "", HuggingFaceDownloadError::Case::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"sub-listing 429", FakeModelHub::listingPath(remote, "Encoder.mlmodelc"), 429, "",
         HuggingFaceDownloadError::Case::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"gated repository", FakeModelHub::listingPath(remote), 401,
         R"({"error":"Access to this repository is restricted"})", HuggingFaceDownloadError::Case::modelNotFound,
         "Model file not found: "},
        {"not an array of objects", FakeModelHub::listingPath(remote), 200, R"([{"path":"a","type":"file"}, 3])",
         HuggingFaceDownloadError::Case::modelNotFound, "Model file not found: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A file that is already present is not requested again, so leftovers from an earlier row
        // could keep the faulty answer from being used.
        fs::remove_all(models());
        hub.respond(row.path, row.status, row.body);
        try {
            DownloadUtils::downloadRepo(parakeet, models());
            ADD_FAILURE() << "expected an error";
        } catch (const HuggingFaceDownloadError& error) {
            EXPECT_EQ(error.errorCase(), row.expectedCase);
            // Only the start is compared, because a modelNotFound text goes on with the name of
            // the missing model. Which of the required ones is named is left open and checked
            // through error.path() below.
            EXPECT_THAT(error.what(), testing::StartsWith(row.expectedText));
            // 429 and 503 share one error case, so the status code is what lets a caller tell them
            // apart.
            if (row.expectedCase == HuggingFaceDownloadError::Case::rateLimited) {
                EXPECT_EQ(error.statusCode(), row.status);
            }
            if (row.expectedCase == HuggingFaceDownloadError::Case::modelNotFound) {
                EXPECT_TRUE(brenvo::ModelNames::ASR::requiredModels().count(error.path()));
            }
        }
        EXPECT_TRUE(leftovers(models()).empty());
        // The first two rows use the same path; without this the 404 rule would still be in place
        // when the 429 row runs.
        hub.clearRule(row.path);
    }

    // A body that is not JSON fails in the parser, and that exception passes through unchanged.
    // The 404 status of a listing does not become a HuggingFaceDownloadError of its own.
    hub.respond(FakeModelHub::listingPath(remote), 404, "<html>no</html>");
    EXPECT_THROW(DownloadUtils::downloadRepo(parakeet, models()), nlohmann::json::parse_error);
}

// The hub serves nothing for this repository, so the call ends with the name of a required model
// that is not there.
TEST_F(DownloadRepoTests, AnUnknownRepositoryEndsInModelNotFound) {
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the text and throws again, because EXPECT_THROW itself
                // looks only at the type.
                DownloadUtils::downloadRepo(Repo::vad, models());
            } catch (const HuggingFaceDownloadError& error) {
                EXPECT_STREQ(error.what(), "Model file not found: silero-vad-unified-256ms-v6.0.0.mlmodelc");
                throw;
            }
        },
        HuggingFaceDownloadError);
}

// One bad path in a listing fails the whole call with downloadFailed instead of being skipped, and
// it does so before any file is requested.
TEST_F(DownloadRepoTests, ListedPathsNeverLeaveTheRepositoryFolder) {
    const Repo qwen = Repo::qwen3Asr;
    // Most rows would resolve outside the target: "../escape.json" and "ok/../../x.json" end up
    // directly in Models. The last row begins with the right prefix, but once "f32/" is dropped,
    // "../../escape.json" climbs from qwen3-asr-0.6b-coreml/f32 to Models as well. "a//b.json"
    // stays inside and is still refused for its empty part.
    const std::vector<std::pair<Repo, std::string>> rows{
        {parakeet, "../escape.json"},  {parakeet, "/tmp/absolute.json"}, {parakeet, "Encoder.mlmodelc\\..\\x.json"},
        {parakeet, "ok/../../x.json"}, {parakeet, "a//b.json"},          {qwen, "f32/../../escape.json"},
    };
    writeFile(tmp / "hub" / "escape.json", "payload");
    for (const auto& [repo, path] : rows) {
        SCOPED_TRACE(path);
        fs::remove_all(models());
        // The nested braces make an array with one object in it. The size 7 is the length of
        // "payload", so a size mismatch cannot be the reason for the failure.
        const nlohmann::json listing = nlohmann::json::array({{{"type", "file"}, {"path", path}, {"size", 7}}});
        const std::string listingPath = FakeModelHub::listingPath(repo.remotePath(), repo.subPath().value_or(""));
        hub.respond(listingPath, 200, listing.dump());
        // The file itself can be had from the hub, so the expected error must come from the path
        // and not from a 404.
        hub.respond(FakeModelHub::filePath(repo.remotePath(), path), 200, "payload");
        try {
            DownloadUtils::downloadRepo(repo, models());
            ADD_FAILURE() << "expected a refusal";
        } catch (const HuggingFaceDownloadError& error) {
            EXPECT_EQ(error.errorCase(), HuggingFaceDownloadError::Case::downloadFailed);
            // The error carries the path exactly as it was listed, before any prefix is dropped or
            // the path is normalised.
            EXPECT_EQ(error.path(), path);
        }
        EXPECT_EQ(hub.countWithPrefix("/" + repo.remotePath() + "/resolve/"), 0u);
        EXPECT_FALSE(fs::exists(tmp / "escape.json"));
        EXPECT_FALSE(fs::exists(models() / "escape.json"));
        EXPECT_FALSE(fs::exists(models() / "x.json"));
        EXPECT_TRUE(filesUnder(models()).empty());
        hub.clearRule(listingPath);
    }
}

// A folder already visited is skipped with a warning and the rest of the listing is still used, so
// a hub answer that points back at itself costs one request and not an endless walk.
TEST_F(DownloadRepoTests, AListingThatNamesAFolderInsideItselfDoesNotRecurseForever) {
    writeParakeetRepository();
    const std::string loop = FakeModelHub::listingPath(remote, "Encoder.mlmodelc");
    hub.respond(
        loop, 200,
        R"([{"type":"directory","path":"Encoder.mlmodelc"},{"type":"file","path":"Encoder.mlmodelc/model.pt","size":20}])");
    testsupport::CapturedStream err(STDERR_FILENO);
    DownloadUtils::downloadRepo(parakeet, models());
    EXPECT_THAT(err.finish(), HasSubstr("Skipping repeated or too deeply nested folder in listing: Encoder.mlmodelc"));
    // One request proves that the folder's mention of itself was not followed.
    EXPECT_EQ(hub.count(loop), 1u);
    EXPECT_TRUE(fs::exists(local() / "Encoder.mlmodelc" / "model.pt"));
    // downloadRepo succeeds although the model lacks coremldata.bin. That file is checked for when
    // a model is loaded, not here.
    EXPECT_FALSE(fs::exists(local() / "Encoder.mlmodelc" / "coremldata.bin"));  // not in the odd listing
}

// The received length is compared with the listed one before the file gets its final name. This
// matters because a later call would accept whatever stands under that name.
TEST_F(DownloadRepoTests, AFileOfTheWrongSizeIsAFailedDownloadAndNeverLandsUnderItsName) {
    writeParakeetRepository();
    hub.overrideListedSize(remote, "Encoder.mlmodelc/model.pt", 999);
    try {
        DownloadUtils::downloadRepo(parakeet, models());
        FAIL() << "expected a size mismatch";
    } catch (const HuggingFaceDownloadError& error) {
        EXPECT_EQ(error.errorCase(), HuggingFaceDownloadError::Case::downloadFailed);
        EXPECT_STREQ(error.what(), "Failed to download Encoder.mlmodelc/model.pt: Expected 999 bytes but received 20.");
    }
    EXPECT_FALSE(fs::exists(local() / "Encoder.mlmodelc" / "model.pt"));
    // coremldata.bin comes before model.pt in the listing, so it was complete when the failure
    // came, and the next call can build on it.
    EXPECT_TRUE(fs::exists(local() / "Encoder.mlmodelc" / "coremldata.bin"));  // earlier files stay
    EXPECT_TRUE(leftovers(models()).empty());

    // Once the hub agrees, the next call fetches only what is missing.
    hub.overrideListedSize(remote, "Encoder.mlmodelc/model.pt", 20);
    hub.clearRequests();
    DownloadUtils::downloadRepo(parakeet, models());
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "Encoder.mlmodelc/model.pt")), 1u);
    EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "Encoder.mlmodelc/coremldata.bin")), 0u);
}

// The Authorization header follows a redirect only while it stays on the hub. The second fake hub
// plays the other host, and its record shows what was sent there.
TEST_F(DownloadRepoTests, TheTokenGoesToTheHubButNotAcrossARedirectToAnotherHost) {
    writeParakeetRepository();
    testsupport::FakeModelHub cdn;
    cdn.respond("/cdn/weight.bin", 200, std::string(30, 'w'));
    hub.redirect(FakeModelHub::filePath(remote, "Encoder.mlmodelc/weights/weight.bin"),
                 cdn.baseURL() + "/cdn/weight.bin");
    // This target has no host, so it resolves to the hub again and the followed request must still
    // carry the token.
    hub.redirect(FakeModelHub::filePath(remote, "notes.txt"), "/elsewhere/notes.txt");
    hub.respond("/elsewhere/notes.txt", 200, "notes");
    env.set("HUGGING_FACE_HUB_TOKEN", "hub-secret");

    DownloadUtils::downloadRepo(parakeet, models());
    EXPECT_EQ(readFile(local() / "Encoder.mlmodelc" / "weights" / "weight.bin"), std::string(30, 'w'));
    EXPECT_EQ(readFile(local() / "notes.txt"), "notes");
    // The record holds listings, file requests, the redirected originals and the target under
    // /elsewhere, so one loop covers them together.
    for (const auto& request : hub.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer hub-secret");
    }
    // An ASSERT, because the next line indexes the first request and must not run on an empty
    // list.
    ASSERT_EQ(cdn.requests().size(), 1u);
    EXPECT_FALSE(cdn.requests()[0].header("Authorization").has_value());
}

// Listings, file downloads with and without byte progress, redirects on the hub, single-file
// fetches (with a retry) and fetchWithAuth all carry the token; a redirect to another host never
// does, and without a token no request has the header.
TEST_F(DownloadRepoTests, EveryHubRequestKindCarriesTheToken) {
    writeParakeetRepository();
    testsupport::FakeModelHub cdn;
    cdn.respond("/cdn/weight.bin", 200, std::string(30, 'w'));
    struct Case {
        const char* variable;  // nullptr: no token
        std::optional<std::string> header;
    };
    // HUGGING_FACE_HUB_TOKEN is left out here because the previous test uses it.
    const Case cases[] = {
        {"HF_TOKEN", "Bearer first"},
        {"HUGGINGFACEHUB_API_TOKEN", "Bearer first"},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable != nullptr ? c.variable : "no token");
        // Clears the three variables first, so that a token from the previous round cannot stand
        // in for the one being tested.
        env.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
        if (c.variable != nullptr) env.set(c.variable, "first");
        hub.clearRequests();
        cdn.clearRequests();
        hub.redirect(FakeModelHub::filePath(remote, "Encoder.mlmodelc/weights/weight.bin"),
                     cdn.baseURL() + "/cdn/weight.bin");
        hub.redirect(FakeModelHub::filePath(remote, "notes.txt"), "/elsewhere/notes.txt");
        hub.respond("/elsewhere/notes.txt", 200, "notes");
        // The 503 is given once and the 200 after it, which makes the fetch below need its second
        // attempt.
        hub.respond("/assets/retried.json", 503, "", 1);
        hub.respond("/assets/retried.json", 200, "[2]");
        hub.respond("/assets/plain.json", 200, "[1]");

        // The repository is downloaded twice, with and without a progress handler. Emptying the
        // folder before each run is what makes the files travel again; otherwise the second run
        // would only list.
        fs::remove_all(models());
        downloadtests::ProgressLog progress;
        DownloadUtils::downloadRepo(parakeet, models(), std::nullopt, progress.handler());
        fs::remove_all(models());
        DownloadUtils::downloadRepo(parakeet, models());
        // The retry writes a warning to stderr, which is captured to keep it out of the test
        // output.
        testsupport::CapturedStream quiet(STDERR_FILENO);
        EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/assets/retried.json", "retried", 2, 0.0).size(),
                  3u);
        quiet.finish();
        EXPECT_EQ(DownloadUtils::fetchWithAuth(hub.baseURL() + "/assets/plain.json").response.statusCode, 200);

        EXPECT_GT(listingRequests().size(), 2u);  // the root and its folders, twice
        // Two downloads make two requests here and for notes.txt. For retried.json the two are the
        // 503 and the 200.
        EXPECT_EQ(hub.count(FakeModelHub::filePath(remote, "Decoder.mlmodelc/model.pt")), 2u);
        EXPECT_EQ(hub.count("/elsewhere/notes.txt"), 2u);
        EXPECT_EQ(hub.count("/assets/retried.json"), 2u);
        for (const auto& request : hub.requests()) {
            SCOPED_TRACE(request.path);
            // Compares optionals, so in the round without a token the header must be absent; an
            // empty value would not pass.
            EXPECT_EQ(request.header("Authorization"), c.header);
        }
        ASSERT_EQ(cdn.requests().size(), 2u);
        for (const auto& request : cdn.requests()) EXPECT_FALSE(request.header("Authorization").has_value());
        hub.clearRule(FakeModelHub::filePath(remote, "Encoder.mlmodelc/weights/weight.bin"));
        hub.clearRule(FakeModelHub::filePath(remote, "notes.txt"));
        // Cleared so that the next round meets one 503 and then the 200 again, as its count of 2
        // expects.
        hub.clearRule("/assets/retried.json");
    }
}

// Cancels in the middle of one large file: finished files stay, and the unfinished one leaves
// neither its final name nor a temporary file.
TEST_F(DownloadRepoTests, CancellationStopsTheTransferAndLeavesNoPartialFile) {
    writeParakeetRepository();
    writeFile(hubFolder() / "Encoder.mlmodelc" / "model.pt", std::string(400000, 'm'));
    const std::string slow = FakeModelHub::filePath(remote, "Encoder.mlmodelc/model.pt");
    hub.stall(slow);
    std::stop_source stop;
    // Reports also arrive for the files before this one. Waiting until the hub has seen the slow
    // request makes the stop fall inside that transfer and not earlier.
    const auto handler = [&](const DownloadProgress& progress) {
        if (progress.phase.kind == DownloadPhase::Kind::downloading && hub.count(slow) > 0) stop.request_stop();
    };
    EXPECT_THROW(DownloadUtils::downloadRepo(parakeet, models(), std::nullopt, handler, stop.get_token()),
                 platform::CancellationError);
    // A single request shows that a cancelled transfer is not tried again.
    EXPECT_EQ(hub.count(slow), 1u);
    EXPECT_FALSE(fs::exists(local() / "Encoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(local() / "Decoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(leftovers(models()).empty());
}

// 22 files in Encoder plus one in each of three other models make 25, so the count is logged at
// 10, at 20 and at the end, although 25 is no multiple of ten.
TEST_F(DownloadRepoTests, EveryTenthAndTheLastFileAreLogged) {
    for (int i = 0; i < 22; ++i) writeFile(hubFolder() / "Encoder.mlmodelc" / ("part" + std::to_string(100 + i)), "x");
    for (const char* model : {"Preprocessor", "Decoder", "JointDecision"}) {
        writeFile(hubFolder() / (std::string(model) + ".mlmodelc") / "coremldata.bin", "c");
    }
    hub.serveRepository(remote, hubFolder());
    testsupport::LogRecorder log;
    DownloadUtils::downloadRepo(parakeet, models());
    std::vector<std::string> counts;
    for (const auto& message : log.messages("DownloadUtils")) {
        // The final "Downloaded all required models" message starts the same way, so " files" is
        // needed to keep it out of the counts.
        if (message.rfind("Downloaded ", 0) == 0 && message.find(" files") != std::string::npos)
            counts.push_back(message);
    }
    EXPECT_THAT(counts, ElementsAre("Downloaded 10/25 files", "Downloaded 20/25 files", "Downloaded 25/25 files"));
    const auto messages = log.messages("DownloadUtils");
    EXPECT_THAT(messages, testing::Contains("Downloading parakeet-tdt-0.6b-v2-coreml from HuggingFace..."));
    EXPECT_THAT(messages, testing::Contains("Found 25 files to download"));
    EXPECT_THAT(messages, testing::Contains("Downloaded all required models for parakeet-tdt-0.6b-v2-coreml"));
}

// The third argument is the number of attempts, not of retries: with 3, the answers 503, 500 and
// 200 use them up exactly. A failed attempt is announced on stderr only if another one follows.
TEST_F(DownloadRepoTests, SingleFileFetchRetriesWithBackoff) {
    const std::string path = "/assets/vocab.json";
    hub.respond(path, 503, "", 1);
    hub.respond(path, 500, "", 1);
    hub.respond(path, 200, "[1]");
    testsupport::CapturedStream err(STDERR_FILENO);
    const auto body = DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + path, "vocab.json", 3, 0.0);
    const std::string text = err.finish();
    EXPECT_EQ(std::string(body.begin(), body.end()), "[1]");
    EXPECT_EQ(hub.count(path), 3u);
    EXPECT_THAT(text,
                HasSubstr("[WARN] [BrenvoAudio.DownloadUtils] Download attempt 1 for vocab.json failed: Hugging Face "
                          "rate limit encountered: HTTP 503. Retrying in 0.0s.\n"));
    // The two full stops are expected: the error text ends with one and the warning adds its own.
    EXPECT_THAT(text, HasSubstr("Download attempt 2 for vocab.json failed: Received an invalid response from Hugging "
                                "Face.. Retrying in 0.0s.\n"));

    // The last failure is thrown as it was, after one warning per retry.
    const std::string flaky = "/assets/flaky.json";
    // Two 429 answers meet two attempts, so there is one warning, one wait of 0.3 s, and then the
    // second error reaches the caller with its status code.
    hub.respond(flaky, 429, "", 2);
    testsupport::CapturedStream warnings(STDERR_FILENO);
    try {
        DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + flaky, "flaky.json", 2, 0.3);
        ADD_FAILURE() << "expected rate limiting";
    } catch (const HuggingFaceDownloadError& error) {
        EXPECT_EQ(error.errorCase(), HuggingFaceDownloadError::Case::rateLimited);
        EXPECT_EQ(error.statusCode(), 429);
    }
    const std::string warned = warnings.finish();
    EXPECT_THAT(warned,
                HasSubstr("Download attempt 1 for flaky.json failed: Hugging Face rate limit encountered: HTTP 429. "
                          "Retrying in 0.3s.\n"));
    EXPECT_THAT(warned, testing::Not(HasSubstr("attempt 2")));
    EXPECT_EQ(hub.count(flaky), 2u);

    testsupport::CapturedStream quiet(STDERR_FILENO);
    try {
        // With a single attempt there is nothing to wait for: no warning is written and the delay
        // of 1.0 plays no part.
        DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/assets/missing.json", "missing.json", 1, 1.0);
        ADD_FAILURE() << "expected invalidResponse";
    } catch (const HuggingFaceDownloadError& error) {
        EXPECT_EQ(error.errorCase(), HuggingFaceDownloadError::Case::invalidResponse);
        EXPECT_STREQ(error.what(), "Received an invalid response from Hugging Face.");
    }
    EXPECT_EQ(quiet.finish(), "");
    EXPECT_EQ(hub.count("/assets/missing.json"), 1u);

    hub.clearRequests();
    // At least one attempt and a delay that is not negative are required, and arguments are
    // checked before any request. NaN has a case of its own because a test such as `delay < 0` is
    // false for it.
    EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/x", "x", 0, 1.0), std::invalid_argument);
    EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/x", "x", 2, -1.0), std::invalid_argument);
    EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/x", "x", 2, std::nan("")),
                 std::invalid_argument);
    EXPECT_TRUE(hub.requests().empty());
}

// A stop request must wake the wait between attempts. With a base delay of 60 seconds, a wait that
// ignored it would hold the test up for about a minute.
TEST_F(DownloadRepoTests, SingleFileFetchBackoffEndsEarlyOnCancellation) {
    hub.respond("/assets/down.json", 503);
    std::stop_source stop;
    // Stops only after the first request has arrived, so the cancellation falls after an attempt
    // has begun and not before the call.
    std::thread canceller([&] {
        while (hub.count("/assets/down.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
    });
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + "/assets/down.json", "down.json", 3, 60.0,
                                                     stop.get_token()),
                 platform::CancellationError);
    err.finish();
    // Reached even if the expectation above fails, because EXPECT_THROW does not leave the test.
    // Destroying a std::thread that is still joinable would end the process.
    canceller.join();
    EXPECT_EQ(hub.count("/assets/down.json"), 1u);
}

TEST_F(DownloadRepoTests, AnInvalidBaseAddressFailsBeforeAnyRequest) {
    writeParakeetRepository();
    // The space makes the host invalid. The address is rejected while it is being built, so the
    // working fake hub sees no request.
    env.set("REGISTRY_URL", "http://bad host");
    EXPECT_THROW(DownloadUtils::downloadRepo(parakeet, models()), brenvo::ModelRegistry::Error);
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
