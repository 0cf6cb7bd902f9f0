/*
 * Checks how the mirror copies one remote folder of a model repository into a local cache, and
 * when it may skip the network. A run lists folders, fetches the files the cache lacks and, if
 * every listing was usable, leaves a record of what was listed. Later runs compare the cache with
 * that record and ask the hub only when something is missing. Most tests follow this cycle:
 * prepare the hub or cache, run the mirror, clear the request log, run again and count requests.
 * The transcriber is loaded on top where it matters that a cache really works.
 */
#include "NemotronFixture.h"
#include "TestSupport/ML/ModelBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using kavel::app::NemotronModelMirror;
using testsupport::FakeModelHub;
using TranscriberError = kavel::app::NemotronStreamingTranscriber::TranscriberError;

// The remote folder inside the repository. It is a different thing from served.folder, the
// temporary directory that holds the served repository and the cache.
const std::string folder{NemotronModelMirror::remoteFolder};

struct Progress {
    std::vector<double> fractions;
    std::vector<std::optional<std::string>> messages;
    // The callback keeps a pointer to this object, so the object must stay in place and outlive
    // the mirror run. Both vectors grow by one entry per report.
    NemotronModelMirror::ProgressCallback callback() {
        return [this](double fraction, std::optional<std::string> message) {
            fractions.push_back(fraction);
            messages.push_back(std::move(message));
        };
    }
};

std::vector<double> expectedFractions(int files) {
    std::vector<double> fractions{0.0};
    // One report of 0 comes first, then one per fetched file: three files give 0, 0.02, 0.04,
    // 0.06. The tests compare these doubles exactly, so the mirror's arithmetic has to round just
    // as i / 50.0 does.
    for (int i = 1; i <= files; ++i) fractions.push_back(std::min(i / 50.0, 0.95));
    return fractions;
}

// The model files of the cache (the mirror's own record of the listing aside).
std::vector<std::string> cachedFiles(const fs::path& cache) {
    std::vector<std::string> files;
    for (const auto& path : testsupport::RepositoryLayout::relativeFilePaths(cache)) {
        // The record is no part of the remote folder, so leaving it in would spoil the comparison
        // with the served files. Only this exact path is left out; anything below a folder of that
        // name would still show up.
        if (path != ".kavel-mirror.json") files.push_back(path);
    }
    return files;
}

size_t fileRequests(const FakeModelHub& hub) {
    // File downloads have /resolve/main/ in their path. Listing requests do not match the prefix,
    // so they are not counted.
    return hub.countWithPrefix("/" + nemotrontest::repository + "/resolve/main/");
}

TEST(NemotronMirror, MirrorsTheNestedFolderOnceWithProgress) {
    nemotrontest::ServedRepository served;
    Progress progress;
    EXPECT_EQ(NemotronModelMirror(served.settings()).ensureModelsDownloaded(progress.callback()), served.cache);

    const auto remote = testsupport::RepositoryLayout::relativeFilePaths(served.root / folder);
    EXPECT_EQ(cachedFiles(served.cache), remote);
    EXPECT_TRUE(fs::exists(served.cache / "encoder/encoder_int8.mlmodelc/coremldata.bin"));
    // Reports follow the number of files and not their sizes, so the expected list can be worked
    // out from the file count alone.
    EXPECT_EQ(progress.fractions, expectedFractions(static_cast<int>(remote.size())));
    EXPECT_THAT(progress.messages, testing::Each(std::optional<std::string>("Downloading Nemotron model...")));
    EXPECT_EQ(served.hub.count(FakeModelHub::listingPath(nemotrontest::repository, folder + "/encoder")), 1u);

    // A complete cache makes no request and reports nothing.
    served.hub.clearRequests();
    Progress again;
    NemotronModelMirror(served.settings()).ensureModelsDownloaded(again.callback());
    EXPECT_TRUE(served.hub.requests().empty());
    EXPECT_TRUE(again.fractions.empty());
}

TEST(NemotronMirror, FetchesOnlyWhatAPartialCacheLacks) {
    nemotrontest::ServedRepository served;
    NemotronModelMirror(served.settings()).ensureModelsDownloaded();

    // An interrupted or damaged cache: the marker is there, another file is not.
    fs::remove(served.cache / "decoder.mlmodelc/model.pt");
    served.hub.clearRequests();
    Progress repair;
    NemotronModelMirror(served.settings()).ensureModelsDownloaded(repair.callback());
    // The marker file alone must not pass for a complete cache. The record shows that model.pt is
    // missing, and only that file is fetched.
    EXPECT_EQ(fileRequests(served.hub), 1u);
    EXPECT_EQ(served.hub.count(FakeModelHub::filePath(nemotrontest::repository, folder + "/decoder.mlmodelc/model.pt")),
              1u);
    // Progress counts the files fetched in this run and not those in the repository, so a repair
    // of one file reports just 0 and 0.02.
    EXPECT_EQ(repair.fractions, expectedFractions(1));

    // A cache from before the listing was recorded: some files, no record, no marker.
    testsupport::TemporaryDirectory other;
    fs::copy(served.root / folder / "joint.mlmodelc", other / "joint.mlmodelc", fs::copy_options::recursive);
    fs::copy_file(served.root / folder / "tokenizer.json", other / "tokenizer.json");
    served.hub.clearRequests();
    Progress partial;
    NemotronModelMirror({.hubAddress = served.hub.baseURL(), .cacheDirectory = other.path()})
        .ensureModelsDownloaded(partial.callback());
    // The standard repository has 9 files, and the joint folder and the tokenizer account for 3 of
    // them. Without a record the mirror has to list the hub, but it keeps what is there and
    // fetches the other 6.
    EXPECT_EQ(fileRequests(served.hub), 6u);
    EXPECT_EQ(partial.fractions, expectedFractions(6));
    EXPECT_EQ(cachedFiles(other.path()), cachedFiles(served.cache));
}

TEST(NemotronMirror, FractionsRiseByTwoHundredthsAndStopAtNinetyFivePercent) {
    nemotrontest::ServedRepository served;
    for (int i = 0; i < 51; ++i) {
        // Counting from 100 to 150 keeps every number at three digits, so the names sort in
        // numeric order. These 51 files and the 9 standard ones make the 60 expected below.
        testsupport::writeFile(served.root / folder / "extra" / ("part" + std::to_string(100 + i) + ".bin"), "x");
    }
    fs::create_directories(served.root / folder / "empty");
    Progress progress;
    NemotronModelMirror(served.settings()).ensureModelsDownloaded(progress.callback());
    // This has to be an ASSERT, because the next lines index into the vector. Entry 47 is 47 / 50
    // = 0.94; entry 48 would be 0.96 and is held at 0.95, as are all after it.
    ASSERT_EQ(progress.fractions, expectedFractions(60));
    EXPECT_DOUBLE_EQ(progress.fractions[47], 0.94);
    EXPECT_DOUBLE_EQ(progress.fractions[48], 0.95);
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 0.95);
    EXPECT_TRUE(fs::is_directory(served.cache / "empty"));  // an empty sub-folder is made all the same
}

TEST(NemotronMirror, AListingThatIsNotAnArrayDownloadsNothing) {
    nemotrontest::ServedRepository served;
    served.hub.respond(FakeModelHub::listingPath(nemotrontest::repository, folder), 200,
                       R"({"error": "Repository is gated"})");
    // Valid JSON of the wrong form is taken as a listing without entries: the call returns the
    // cache path as usual and does not throw. An answer that is not JSON at all, as further down,
    // is an error.
    EXPECT_EQ(NemotronModelMirror(served.settings()).ensureModelsDownloaded(), served.cache);
    EXPECT_EQ(fileRequests(served.hub), 0u);
    EXPECT_TRUE(cachedFiles(served.cache).empty());

    served.hub.clearRule(FakeModelHub::listingPath(nemotrontest::repository, folder));
    served.hub.respond(FakeModelHub::listingPath(nemotrontest::repository, folder), 200, "<html>busy</html>");
    EXPECT_THROW(NemotronModelMirror(served.settings()).ensureModelsDownloaded(), std::exception);
}

TEST(NemotronMirror, AnUnusableSubFolderListingIsListedAgainNextTime) {
    const struct {
        const char* subFolder;
        const char* answer;
    } cases[] = {
        {"decoder.mlmodelc", R"({"error": "Repository is gated"})"},
        // Objects that are no entries: the folder's files are unknown all the same.
        {"decoder.mlmodelc", R"([{"name": "model.pt", "kind": "file"}])"},
        {"decoder.mlmodelc", R"([{"path": 5, "type": "file"}, {"path": "nemotron_coreml_560ms/decoder.mlmodelc/x"}])"},
        // A folder beside the model set: the set arrives, the folder must still come.
        {"docs", R"({"error": "Repository is gated"})"},
        {"docs", R"([{"type": "file"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subFolder) + ": " + c.answer);
        nemotrontest::ServedRepository served;
        testsupport::writeFile(served.root / folder / "docs" / "notes.md", "notes");
        const std::string listing = FakeModelHub::listingPath(nemotrontest::repository, folder + "/" + c.subFolder);
        served.hub.respond(listing, 200, c.answer);
        EXPECT_EQ(NemotronModelMirror(served.settings()).ensureModelsDownloaded(), served.cache);
        // The marker arrives even in the rows where the decoder's folder could not be listed. Its
        // presence therefore says nothing about the rest of the cache, and the run must remain
        // marked as incomplete.
        EXPECT_TRUE(fs::exists(served.cache / std::string(NemotronModelMirror::markerFile)));
        // Wrapping one side in std::string compares the characters; two plain char pointers would
        // be compared by address.
        EXPECT_FALSE(
            fs::exists(served.cache / c.subFolder / (c.subFolder == std::string("docs") ? "notes.md" : "model.pt")));

        // The run was not complete, so the next load lists again and the cache repairs itself.
        served.hub.clearRule(listing);
        served.hub.clearRequests();
        NemotronModelMirror(served.settings()).ensureModelsDownloaded();
        // The second run has to ask for the sub-folder again, although the files already in the
        // cache were all fetched properly. Only after this full run does the third one go without
        // requests.
        EXPECT_EQ(served.hub.count(listing), 1u);
        EXPECT_EQ(cachedFiles(served.cache), testsupport::RepositoryLayout::relativeFilePaths(served.root / folder));
        served.hub.clearRequests();
        NemotronModelMirror(served.settings()).ensureModelsDownloaded();
        EXPECT_TRUE(served.hub.requests().empty());
    }
}

TEST(NemotronMirror, ACacheHoldingTheModelSetLoadsWithoutTheHub) {
    std::string goneHub;
    {
        // The hub is destroyed at the end of this block, which leaves an address that nothing of
        // this test serves any more.
        FakeModelHub hub;
        goneHub = hub.baseURL();
    }
    const std::string rootListing = FakeModelHub::listingPath(nemotrontest::repository, folder);
    enum class Hub { gone, failing, serving };
    const struct {
        const char* name;
        bool placedByHand;  // else mirrored, with one file of the listing lost since
        Hub hub;
    } cases[] = {
        {"by hand, offline", true, Hub::gone},
        {"by hand, hub serving other files", true, Hub::serving},  // listed; our files are kept
        {"mirrored, offline", false, Hub::gone},
        {"mirrored, hub failing", false, Hub::failing},
    };
    for (const auto& c : cases) {
        nemotrontest::ServedRepository served;
        testsupport::writeFile(served.root / folder / "README.md", "notes");
        // The vocabulary tells the two sources apart: token 10 reads " mine" from the files placed
        // by hand and " hello" from the hub's. If the mirror overwrote the local files, the text
        // below would show it.
        if (c.placedByHand) {
            // Models in our own layout, whose sizes differ from what the hub lists.
            testsupport::writeNemotronModelFolder(served.cache, {.tokenizerJSON = R"({"10": "▁mine"})"});
        } else {
            NemotronModelMirror(served.settings()).ensureModelsDownloaded();
            // README.md is on the record but not needed by the models. Its loss makes the cache
            // incomplete, so the mirror turns to the hub, while the model set is still whole and
            // can be loaded when the hub fails.
            fs::remove(served.cache / "README.md");
        }
        if (c.hub == Hub::failing) served.hub.respond(rootListing, 503, "busy");
        served.hub.clearRequests();

        NemotronModelMirror::Settings settings = served.settings();
        // Only the address changes; the cache folder stays the one prepared above.
        if (c.hub == Hub::gone) settings.hubAddress = goneHub;
        auto nemotron = std::make_shared<kavel::app::NemotronStreamingTranscriber>(settings);
        try {
            nemotron->loadModels();
            auto state = nemotron->makeStreamState();
            EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({10}), state),
                      c.placedByHand ? " mine" : " hello")
                << c.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
        if (c.placedByHand && c.hub == Hub::serving) {
            // The hub is reachable here, so the missing README.md is added beside the files placed
            // by hand, which stay as they are despite their different sizes.
            EXPECT_TRUE(fs::exists(served.cache / "README.md")) << c.name;
            // Recorded as they are: the next load asks nothing and still speaks our models.
            served.hub.clearRequests();
            NemotronModelMirror(served.settings()).ensureModelsDownloaded();
            EXPECT_TRUE(served.hub.requests().empty()) << c.name;
        }
    }

    // What the model set needs is checked: without the vocabulary the failure stands.
    nemotrontest::ServedRepository served;
    testsupport::writeNemotronModelFolder(served.cache);
    fs::remove(served.cache / "tokenizer.json");
    // The fallback to local files asks for the whole model set, vocabulary included. With
    // tokenizer.json gone and no hub to supply it, the download error has to reach the caller.
    EXPECT_THROW(NemotronModelMirror({.hubAddress = goneHub, .cacheDirectory = served.cache}).ensureModelsDownloaded(),
                 std::exception);
}

// The paths the mirror's record lists, sorted; nothing when it is not the mirror's own record.
std::optional<std::vector<std::string>> recordedPaths(const fs::path& cache) {
    const fs::path record = cache / ".kavel-mirror.json";
    // A folder under the record's name is not a record, so it gives nothing, just like a missing
    // file.
    if (!fs::is_regular_file(record)) return std::nullopt;
    // The last argument turns parse exceptions off. Broken JSON then gives a discarded value,
    // which is no array and is rejected by the next line.
    const auto document = nlohmann::json::parse(testsupport::readFile(record), nullptr, false);
    if (!document.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& entry : document) {
        // One malformed entry rejects the whole document, so a partly valid record cannot pass. An
        // empty array is different: it gives an empty list and not nullopt.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return std::nullopt;
        paths.push_back(entry["path"].get<std::string>());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(NemotronMirror, AListedPathNamedLikeTheRecordLeavesTheRecordOurs) {
    std::string goneHub;
    {
        FakeModelHub hub;
        goneHub = hub.baseURL();
    }
    const std::string record = ".kavel-mirror.json";
    enum class Place { hubFolder, hubFile, folderLeftInTheCache };
    const struct {
        const char* name;
        Place place;
        bool complete;  // else one folder's listing fails in the first run
    } cases[] = {
        {"listed folder, complete run", Place::hubFolder, true},
        {"listed folder, incomplete run", Place::hubFolder, false},
        {"listed file, complete run", Place::hubFile, true},
        {"listed file, incomplete run", Place::hubFile, false},
        {"folder left in the cache", Place::folderLeftInTheCache, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nemotrontest::ServedRepository served;
        testsupport::writeFile(served.root / folder / "docs" / "notes.md", "notes");
        // What the hub serves under the record's name would make a partial cache look whole.
        const std::string claim = R"([{"path": "tokenizer.json"}])";
        // The claim has the form of a record that lists only tokenizer.json. Taken for the
        // mirror's own, it would make any cache holding that one file look complete.
        if (c.place == Place::hubFolder) testsupport::writeFile(served.root / folder / record / "part.bin", claim);
        if (c.place == Place::hubFile) testsupport::writeFile(served.root / folder / record, claim);
        // Here the folder is in the cache before the first run and stands where the record has to
        // be written. The mirror must clear it away, or recordedPaths finds no regular file.
        if (c.place == Place::folderLeftInTheCache) testsupport::writeFile(served.cache / record / "part.bin", claim);
        const std::string docs = FakeModelHub::listingPath(nemotrontest::repository, folder + "/docs");
        // The failing docs listing makes the first run incomplete, while the model set still
        // arrives.
        if (!c.complete) served.hub.respond(docs, 200, R"({"error": "Repository is gated"})");
        const std::string rootListing = FakeModelHub::listingPath(nemotrontest::repository, folder);

        const auto start = [&](const char* which) {
            // Catching here names the start that failed and lets the remaining checks of the row
            // go on.
            try {
                NemotronModelMirror(served.settings()).ensureModelsDownloaded();
            } catch (const std::exception& error) {
                ADD_FAILURE() << which << ": " << error.what();
            }
        };
        start("first start");
        // The prefix matches a file of the record's name as well as anything below a folder of
        // that name, so one count covers both kinds of row.
        EXPECT_EQ(served.hub.countWithPrefix(FakeModelHub::filePath(nemotrontest::repository, folder + "/" + record)),
                  0u);
        if (c.complete) {
            // recordedPaths returns an optional, and an empty optional never equals a vector. A
            // missing or foreign record therefore fails this check, just as a wrong list of paths
            // does.
            EXPECT_EQ(recordedPaths(served.cache), cachedFiles(served.cache));
        } else {
            // symlink_status does not follow links, so even a dangling link under this name would
            // count as present. An incomplete run must leave nothing there that a later run could
            // read as a record.
            EXPECT_FALSE(fs::exists(fs::symlink_status(served.cache / record)));
        }

        // The next start lists again only after the incomplete run, and then the record is whole.
        served.hub.clearRule(docs);
        served.hub.clearRequests();
        start("next start");
        // With a whole record the root is not listed at all. After the incomplete run it is listed
        // once, and that run then writes the missing record.
        EXPECT_EQ(served.hub.count(rootListing), c.complete ? 0u : 1u);
        EXPECT_EQ(recordedPaths(served.cache), cachedFiles(served.cache));
        EXPECT_TRUE(fs::exists(served.cache / "docs" / "notes.md"));
        served.hub.clearRequests();
        start("third start");
        EXPECT_TRUE(served.hub.requests().empty());

        // Nemotron loads with the hub there and without it.
        for (const std::string& hubAddress : {served.hub.baseURL(), goneHub}) {
            NemotronModelMirror::Settings settings = served.settings();
            // Both rounds use the same finished cache. The one with the dead address shows that
            // loading does not depend on the hub.
            settings.hubAddress = hubAddress;
            auto nemotron = std::make_shared<kavel::app::NemotronStreamingTranscriber>(settings);
            try {
                nemotron->loadModels();
                auto state = nemotron->makeStreamState();
                EXPECT_EQ(nemotron->transcribeChunk(testsupport::nemotronChunk({10}), state), " hello") << hubAddress;
            } catch (const std::exception& error) {
                ADD_FAILURE() << hubAddress << ": " << error.what();
            }
        }
    }
}

TEST(NemotronMirror, AnErrorAnswerIsAFailedDownloadAndStoresNothing) {
    struct Case {
        std::string path;
        int status;
    };
    // Two kinds of request can fail, that for a file and that for a folder's listing. Both must
    // surface as downloadFailed with the HTTP status in the text. The cache is empty at the start,
    // so there is no local model set to fall back on.
    const std::vector<Case> cases{
        {FakeModelHub::filePath(nemotrontest::repository, folder + "/tokenizer.json"), 500},
        {FakeModelHub::filePath(nemotrontest::repository, folder + "/tokenizer.json"), 404},
        {FakeModelHub::listingPath(nemotrontest::repository, folder + "/joint.mlmodelc"), 503},
    };
    for (const auto& c : cases) {
        nemotrontest::ServedRepository served;
        served.hub.respond(c.path, c.status, R"({"error": "nope"})");
        try {
            NemotronModelMirror(served.settings()).ensureModelsDownloaded();
            ADD_FAILURE() << "expected a failed download for " << c.path;
        } catch (const TranscriberError& error) {
            EXPECT_EQ(error.errorCase(), TranscriberError::Case::downloadFailed);
            EXPECT_THAT(error.what(), testing::HasSubstr("HTTP " + std::to_string(c.status)));
        }
        // This holds in the listing row too, where tokenizer.json itself could have been fetched:
        // the run ends with the failed listing before that file is stored.
        EXPECT_FALSE(fs::exists(served.cache / "tokenizer.json")) << c.path;
        for (const auto& file : cachedFiles(served.cache)) {
            // A failed fetch must not leave a file with .download in its name behind in the cache.
            EXPECT_EQ(file.find(".download"), std::string::npos) << file;
        }
    }
}

TEST(NemotronMirror, ListedPathsStayInsideTheCache) {
    // The remote folder maps to the cache folder, so folder + "/../escape.bin" would end up beside
    // the cache, as would the variant that goes through sub. The others use an absolute path,
    // backslashes as separators, and a path outside the remote folder.
    const std::vector<std::string> unsafe{folder + "/../escape.bin", folder + "/sub/../../escape.bin",
                                          "/tmp/escape.bin", folder + "/a\\..\\escape.bin", "other/escape.bin"};
    for (const auto& path : unsafe) {
        nemotrontest::ServedRepository served;
        std::string escaped;
        // A backslash has to be doubled inside a JSON string: a\..\escape.bin is sent as
        // a\\..\\escape.bin. Sent singly, it would make the listing invalid JSON, and the path
        // check would not be reached.
        for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        served.hub.respond(FakeModelHub::listingPath(nemotrontest::repository, folder), 200,
                           R"([{"type": "file", "path": ")" + escaped + R"("}])");
        EXPECT_THROW(NemotronModelMirror(served.settings()).ensureModelsDownloaded(), TranscriberError) << path;
        // The path is refused while the listing is read, before any file is requested, so nothing
        // has been written when the error is thrown.
        EXPECT_EQ(fileRequests(served.hub), 0u) << path;
        EXPECT_FALSE(fs::exists(served.cache.parent_path() / "escape.bin")) << path;
        EXPECT_FALSE(fs::exists(served.folder / "escape.bin")) << path;
    }
}

}  // namespace
