// Every kind of hub request goes through the proxy named by http_proxy, with the token, and a
// redirect to another host goes through it too, without the token.
#include "BrenvoAudio/DownloadUtils.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using brenvo::DownloadUtils;
using brenvo::Repo;
using testsupport::FakeModelHub;

// Neither host resolves: only the proxy can answer for them.
const std::string hubHost = "http://model-hub.invalid";
const std::string cdnHost = "http://cdn.invalid";

TEST(HubProxy, EveryHubRequestGoesThroughTheProxy) {
    testsupport::TemporaryDirectory tmp;
    // The fake hub plays the proxy. A client that uses an HTTP proxy sends the absolute URL in its
    // request line, so the counts below look for host plus path. A request that bypassed the proxy
    // would not be recorded here at all.
    FakeModelHub proxy;
    testsupport::ScopedEnvironment env;
    // The unset calls remove values inherited from the shell, which could otherwise name another
    // registry, proxy or token and change what is being tested.
    env.set("REGISTRY_URL", hubHost)
        .unset("MODEL_REGISTRY_URL")
        .set("http_proxy", proxy.baseURL())
        .unset("https_proxy")
        .set("no_proxy", "*")  // ignored: the hub session takes its proxies from its own settings only
        .set("HF_TOKEN", "proxied")
        .unset("HUGGING_FACE_HUB_TOKEN")
        .unset("HUGGINGFACEHUB_API_TOKEN");

    const Repo vad = Repo::vad;
    const std::string remote = vad.remotePath();
    const fs::path hubFolder = tmp / "hub";
    testsupport::writeFile(hubFolder / "silero-vad-unified-256ms-v6.0.0.mlmodelc" / "coremldata.bin", "{}");
    testsupport::writeFile(hubFolder / "silero-vad-unified-256ms-v6.0.0.mlmodelc" / "weights" / "w.bin", "w");
    testsupport::writeFile(hubFolder / "config.json", "{}");
    testsupport::writeFile(hubFolder / "notes.txt", "notes");
    proxy.serveRepository(remote, hubFolder);
    // The target has no host, so this redirect stays on the hub and the follow-up request must
    // still carry the token.
    proxy.redirect(FakeModelHub::filePath(remote, "config.json"), "/elsewhere/config.json");
    proxy.respond("/elsewhere/config.json", 200, "{}");
    // This redirect changes host, so the token must be dropped. The body NOTES differs from the
    // notes in the served folder, which lets the file check below prove that the redirect was
    // followed.
    proxy.redirect(FakeModelHub::filePath(remote, "notes.txt"), cdnHost + "/cdn/notes.txt");
    proxy.respond(cdnHost + "/cdn/notes.txt", 200, "NOTES");
    // One 503 and then the body: the fetch succeeds only if it asks a second time, hence the
    // expected count of 2 for this path.
    proxy.respond("/assets/retried.json", 503, "", 1);
    proxy.respond("/assets/retried.json", 200, "[2]");
    proxy.respond("/assets/plain.json", 200, "[1]");

    const fs::path models = tmp / "Models";
    const fs::path local = models / std::string(vad.folderName());
    DownloadUtils::downloadRepo(vad, models, std::nullopt, [](const brenvo::DownloadProgress&) {});
    EXPECT_EQ(testsupport::readFile(local / "notes.txt"), "NOTES");
    EXPECT_EQ(testsupport::readFile(local / "silero-vad-unified-256ms-v6.0.0.mlmodelc" / "weights" / "w.bin"), "w");
    // Without this the second download would find the files of the first already in place.
    // Starting from nothing is what makes the listings, files and redirects count 2 each.
    fs::remove_all(models);
    DownloadUtils::downloadRepo(vad, models);
    EXPECT_TRUE(fs::exists(local / "config.json"));
    // Swallows whatever the failed first attempt prints to standard error.
    testsupport::CapturedStream quiet(STDERR_FILENO);
    EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(hubHost + "/assets/retried.json", "retried", 2, 0.0).size(), 3u);
    quiet.finish();
    EXPECT_EQ(DownloadUtils::fetchWithAuth(hubHost + "/assets/plain.json").response.statusCode, 200);

    // Listings (root and folder), files, the redirect on the hub, both fetches.
    EXPECT_EQ(proxy.count(hubHost + FakeModelHub::listingPath(remote)), 2u);
    EXPECT_EQ(proxy.count(hubHost + FakeModelHub::listingPath(remote, "silero-vad-unified-256ms-v6.0.0.mlmodelc")), 2u);
    EXPECT_EQ(
        proxy.count(hubHost + FakeModelHub::filePath(remote, "silero-vad-unified-256ms-v6.0.0.mlmodelc/weights/w.bin")),
        2u);
    EXPECT_EQ(proxy.count(hubHost + "/elsewhere/config.json"), 2u);
    EXPECT_EQ(proxy.count(hubHost + "/assets/retried.json"), 2u);
    EXPECT_EQ(proxy.count(hubHost + "/assets/plain.json"), 1u);
    EXPECT_EQ(proxy.count(cdnHost + "/cdn/notes.txt"), 2u);
    for (const auto& request : proxy.requests()) {
        SCOPED_TRACE(request.path);
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        if (request.path.rfind(hubHost + "/", 0) == 0) {
            EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer proxied");
        } else {
            // With the hub ruled out, the cdn is the one host left; a request for anything else
            // fails here.
            EXPECT_EQ(request.path.rfind(cdnHost + "/", 0), 0u) << "a request that is not for the hub or the cdn";
            EXPECT_FALSE(request.header("Authorization").has_value());
        }
    }
}

}  // namespace
