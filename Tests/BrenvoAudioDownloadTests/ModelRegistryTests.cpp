#include "BrenvoAudio/ModelRegistry.h"

#include "BrenvoAudio/DownloadUtils.h"
#include "HubFixture.h"
#include "TestSupport/CapturedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using brenvo::ModelRegistry;
using testing::HasSubstr;
using testing::Not;
using testsupport::ScopedEnvironment;

TEST(ModelRegistryTests, BaseAddressComesFromTheEnvironmentThenTheDefault) {
    struct Row {
        std::optional<std::string> registry;
        std::optional<std::string> modelRegistry;
        std::string expected;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, "https://huggingface.co"},
        {std::nullopt, "https://mirror.example", "https://mirror.example"},
        {"http://first.example", "https://mirror.example", "http://first.example"},
        {"", "https://mirror.example", ""},
    };
    for (const Row& row : rows) {
        ScopedEnvironment env;
        row.registry ? env.set("REGISTRY_URL", *row.registry) : env.unset("REGISTRY_URL");
        row.modelRegistry ? env.set("MODEL_REGISTRY_URL", *row.modelRegistry) : env.unset("MODEL_REGISTRY_URL");
        EXPECT_EQ(ModelRegistry::baseURL(), row.expected);
    }
}

TEST(ModelRegistryTests, AddressesJoinTheBaseWithoutNormalising) {
    ScopedEnvironment env;
    env.unset("REGISTRY_URL").set("MODEL_REGISTRY_URL", "https://mirror.example");
    const std::string repo = "BrenvoInference/silero-vad-coreml";
    EXPECT_EQ(ModelRegistry::apiModels(repo, "tree/main"), "https://mirror.example/api/models/" + repo + "/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets(repo, "tree/main/x"),
              "https://mirror.example/api/datasets/" + repo + "/tree/main/x");
    EXPECT_EQ(ModelRegistry::resolveModel(repo, "a/b.json"),
              "https://mirror.example/" + repo + "/resolve/main/a/b.json");
    EXPECT_EQ(ModelRegistry::resolveDataset(repo, "a.json"),
              "https://mirror.example/datasets/" + repo + "/resolve/main/a.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase(repo), "https://mirror.example/datasets/" + repo + "/resolve/main");

    env.set("REGISTRY_URL", "http://hub.example/");
    EXPECT_EQ(ModelRegistry::resolveModel("o/r", "f"), "http://hub.example//o/r/resolve/main/f");
}

TEST(ModelRegistryTests, AnAddressThatIsNoURLFailsWithTheWholeText) {
    ScopedEnvironment env;
    env.set("REGISTRY_URL", "http://bad host");
    try {
        ModelRegistry::apiModels("o/r", "tree/main");
        FAIL() << "expected invalidURL";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.text(), "http://bad host/api/models/o/r/tree/main");
        EXPECT_STREQ(error.what(), "Invalid URL construction: http://bad host/api/models/o/r/tree/main");
    }
    EXPECT_THROW(ModelRegistry::resolveModel("o/r", "f"), ModelRegistry::Error);
    EXPECT_THROW(ModelRegistry::apiDatasets("o/r", "f"), ModelRegistry::Error);
    EXPECT_THROW(ModelRegistry::resolveDataset("o/r", "f"), ModelRegistry::Error);
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("o/r"), "http://bad host/datasets/o/r/resolve/main");
}

TEST(ModelRegistryTests, ASetBaseAddressWinsOverTheEnvironmentForGood) {
    // Process-wide and irreversible, so it runs in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScopedEnvironment env;
            env.set("REGISTRY_URL", "http://env.example").set("MODEL_REGISTRY_URL", "http://mirror.example");
            ModelRegistry::setBaseURL("http://custom.example");
            const bool ok =
                ModelRegistry::baseURL() == "http://custom.example" &&
                ModelRegistry::apiModels("o/r", "tree/main") == "http://custom.example/api/models/o/r/tree/main";
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ModelRegistryTests, ProxiesNeedAHostAndAnExplicitPort) {
    {
        ScopedEnvironment env;
        env.unset("https_proxy").unset("http_proxy");
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
    {
        ScopedEnvironment env;
        env.set("https_proxy", "http://user:secret@proxy.example").set("http_proxy", "http://plain.example:3128");
        testsupport::CapturedStream err(STDERR_FILENO);
        const auto settings = ModelRegistry::configureProxySettings();
        const std::string text = err.finish();
        ASSERT_TRUE(settings.has_value());
        EXPECT_FALSE(settings->https.has_value());
        EXPECT_EQ(settings->http, (platform::ProxyEndpoint{"plain.example", 3128}));
        EXPECT_THAT(text,
                    HasSubstr("[WARN] [BrenvoAudio.ModelRegistry] Invalid HTTPS proxy URL: http://proxy.example\n"));
        EXPECT_THAT(text, Not(HasSubstr("secret")));
    }
    {
        ScopedEnvironment env;
        env.set("https_proxy", "http://secure.example:8443").unset("http_proxy");
        testsupport::LogRecorder log;
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->https, (platform::ProxyEndpoint{"secure.example", 8443}));
        EXPECT_FALSE(settings->http.has_value());
        EXPECT_THAT(log.messages("ModelRegistry"), testing::Contains("Configured HTTPS proxy: secure.example:8443"));
    }
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://h:1", "SOCKS"), std::nullopt);
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_EQ(ModelRegistry::parseProxyURL("h:1", "HTTP"), std::nullopt);
    EXPECT_THAT(err.finish(), HasSubstr("Invalid HTTP proxy URL: h:1\n"));
}

TEST(ModelRegistryTests, TokenVariablesWinInOrderEvenWhenEmpty) {
    struct Row {
        std::optional<std::string> hf, hub, api, expected;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "second", "third", "second"},
        {std::nullopt, std::nullopt, "third", "third"},
        {"", "second", "third", ""},
        {"first", "second", "third", "first"},
    };
    for (const Row& row : rows) {
        ScopedEnvironment env;
        row.hf ? env.set("HF_TOKEN", *row.hf) : env.unset("HF_TOKEN");
        row.hub ? env.set("HUGGING_FACE_HUB_TOKEN", *row.hub) : env.unset("HUGGING_FACE_HUB_TOKEN");
        row.api ? env.set("HUGGINGFACEHUB_API_TOKEN", *row.api) : env.unset("HUGGINGFACEHUB_API_TOKEN");
        EXPECT_EQ(brenvo::DownloadUtils::huggingFaceToken(), row.expected);
    }
}

}  // namespace
