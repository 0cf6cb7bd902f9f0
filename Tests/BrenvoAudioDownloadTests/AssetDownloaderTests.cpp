/*
 * Runs the asset downloader against a local hub that answers with prepared statuses and bodies. A
 * descriptor names the URL, the destination and whether an existing file will do, and its transfer
 * mode decides whether the body reaches a writer as bytes or a mover as a file. The tests then
 * look at the returned path, the requests the hub counted, the log and the folder on disk, above
 * all to see that a failed download leaves neither a changed destination nor leftovers.
 */
#include "BrenvoAudio/AssetDownloader.h"

#include "HubFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using brenvo::AssetDownloader;
using testsupport::readFile;
using testsupport::writeFile;

class AssetDownloaderTests : public downloadtests::HubFixture {
protected:
    // The destination lies two folders below tmp that this helper does not create, so a first
    // download has to create them itself. By default the body arrives in memory and goes to the
    // standard writer.
    AssetDownloader::Descriptor descriptor(
        const std::string& name, bool skip,
        AssetDownloader::TransferMode mode = AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter)) {
        return {name, hub.baseURL() + "/assets/" + name, tmp / "cache" / "deep" / name, skip, std::move(mode)};
    }
    const platform::HttpSession session;
    const brenvo::AppLogger logger{"AssetTest"};
};

TEST_F(AssetDownloaderTests, AnExistingDestinationIsTakenAsItIsWhenAsked) {
    const auto d = descriptor("vocab_index.json", true);
    // Existence alone decides when skipping is on: even an empty file is accepted, and the hub
    // must see no request.
    writeFile(d.destinationURL, "");
    EXPECT_EQ(AssetDownloader::ensure(d, session, logger), d.destinationURL);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(readFile(d.destinationURL), "");
}

TEST_F(AssetDownloaderTests, FetchesIntoMissingFoldersAndReplacesWhenNotSkipping) {
    hub.respond("/assets/vocab_index.json", 200, R"({"a":1})");
    // The recorder must exist before ensure runs to catch both messages, which are compared in
    // full and in order.
    testsupport::LogRecorder log;
    const auto d = descriptor("vocab_index.json", false);
    EXPECT_EQ(AssetDownloader::ensure(d, session, logger), d.destinationURL);
    EXPECT_EQ(readFile(d.destinationURL), R"({"a":1})");
    EXPECT_THAT(log.messages("AssetTest"),
                testing::ElementsAre("Downloading vocab_index.json\u2026",
                                     "Cached vocab_index.json at " + d.destinationURL.string()));

    // Skipping is off, so the file already there does not save a request. The hub count reaches 2
    // and the old content is replaced.
    writeFile(d.destinationURL, "old");
    AssetDownloader::ensure(d, session, logger);
    EXPECT_EQ(readFile(d.destinationURL), R"({"a":1})");
    EXPECT_EQ(hub.count("/assets/vocab_index.json"), 2u);
    for (const auto& entry : fs::directory_iterator(d.destinationURL.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "vocab_index.json");  // no temporary left beside it
    }
}

TEST_F(AssetDownloaderTests, AnErrorStatusWritesNothing) {
    hub.respond("/assets/vocab_index.json", 404, "missing");
    const auto d = descriptor("vocab_index.json", false);
    // Content is put in place first to show that the status is checked before the destination is
    // touched.
    writeFile(d.destinationURL, "keep me");
    try {
        AssetDownloader::ensure(d, session, logger);
        FAIL() << "expected invalidResponse";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "vocab_index.json");
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading vocab_index.json");
    }
    EXPECT_EQ(readFile(d.destinationURL), "keep me");

    // File mode is tried separately because its body may reach the disk before it is moved into
    // place, and a refused one must not stay there.
    auto fileMode =
        descriptor("lexicon.txt", false, AssetDownloader::TransferMode::file(&AssetDownloader::defaultFileMover));
    hub.respond("/assets/lexicon.txt", 500, "broken");
    EXPECT_THROW(AssetDownloader::ensure(fileMode, session, logger), AssetDownloader::Error);
    EXPECT_FALSE(fs::exists(fileMode.destinationURL));
    EXPECT_TRUE(fs::is_empty(fileMode.destinationURL.parent_path()) ||
                !fs::exists(fileMode.destinationURL.parent_path() / "lexicon.txt"));
    // The trailing dot matches temporary names made by adding a suffix to the file name. The
    // folder exists by now because the earlier part of this test wrote into it, and iterating a
    // missing folder would throw.
    for (const auto& entry : fs::directory_iterator(fileMode.destinationURL.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find("lexicon.txt."), std::string::npos);
    }
}

TEST_F(AssetDownloaderTests, NoContentIsSuccessAndFileModeUsesTheMover) {
    hub.respond("/assets/empty.bin", 204, "");
    // The vector starts filled so that an empty body handed to the writer can be told from a
    // writer that was never called. Status 204 counts as success, so the writer must run with zero
    // bytes.
    std::vector<uint8_t> received{1, 2, 3};
    bool called = false;
    auto d = descriptor("empty.bin", false,
                        AssetDownloader::TransferMode::data([&](const std::vector<uint8_t>& bytes, const fs::path&) {
                            received = bytes;
                            called = true;
                        }));
    AssetDownloader::ensure(d, session, logger);
    EXPECT_TRUE(called);
    EXPECT_TRUE(received.empty());

    hub.respond("/assets/lexicon.txt", 200, "word w\n");
    auto fileMode =
        descriptor("lexicon.txt", false, AssetDownloader::TransferMode::file(&AssetDownloader::defaultFileMover));
    fs::create_directories(fileMode.destinationURL);  // a folder in the way is replaced
    // The inner file makes the folder non-empty, so neither a plain rename nor a simple remove
    // could clear the way.
    writeFile(fileMode.destinationURL / "inner", "x");
    EXPECT_EQ(AssetDownloader::ensure(fileMode, session, logger), fileMode.destinationURL);
    EXPECT_EQ(readFile(fileMode.destinationURL), "word w\n");

    // fetchData returns the body itself and needs no destination, but reports a bad status through
    // the same Error type as ensure.
    const auto body = AssetDownloader::fetchData(hub.baseURL() + "/assets/lexicon.txt", "lexicon", session, logger);
    EXPECT_EQ(std::string(body.begin(), body.end()), "word w\n");
    hub.respond("/assets/gone", 410);
    try {
        AssetDownloader::fetchData(hub.baseURL() + "/assets/gone", "gone", session, logger);
        FAIL() << "expected invalidResponse";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 410);
    }
}

}  // namespace
