/*
 * Runs the libsecret store and the config store against a real Secret Service, with secret-tool
 * and dbus-send as independent witnesses of what the keyring holds. The first test covers the
 * store alone; the others go through ConfigStore, whose load moves API keys out of the JSON file
 * and whose save writes or removes them. The locked case runs in two processes: the outer one
 * prepares a private session and starts this binary again, and the inner one makes the checks.
 */
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Secrets/LibsecretStore.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using kavel::app::AppConfig;
using kavel::app::ConfigStore;
using platform::SecretReadStatus;
using testsupport::runProcess;

namespace {

void requireKeyring() {
    ASSERT_TRUE(platform::environmentHas("KAVEL_KEYRING_UP"))
        << "needs the test keyring: run under scripts/with-services";
}

// Hands back standard output only, so a failed command shows up as missing text, not as an error.
// `input` becomes the tool's standard input, which is where its store command reads the secret.
std::string secretTool(const std::vector<std::string>& arguments, const std::string& input = "") {
    testsupport::ProcessOptions options;
    options.standardInput = input;
    return runProcess("/usr/bin/secret-tool", arguments, options).standardOutput;
}

// Each test uses its own service name: suites run in parallel on one keyring.
std::string uniqueService(const std::string& name) {
    // A new UUID on each call also keeps items left behind by an earlier run from being found.
    return "com.kavel.test." + name + "." + platform::makeUUID();
}

}  // namespace

// Walks one item through absent, written, overwritten and removed, looking from outside after each
// write. A second item goes the other way, from secret-tool to the store.
TEST(LibsecretStore, ItemsRoundTripWithSecretToolAndAreReplacedInPlace) {
    requireKeyring();
    platform::LibsecretStore keyring;
    const std::string service = uniqueService("roundtrip");
    EXPECT_EQ(keyring.read(service, "a").status, SecretReadStatus::absent);
    ASSERT_TRUE(keyring.write(service, "a", "first value")) << keyring.lastError();
    // The lookup matches on the attributes `service` and `account`, so it also pins the attribute
    // names under which the store files its items.
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "a"}), "first value");
    ASSERT_TRUE(keyring.write(service, "a", "second"));
    // With --all, a second item under the same attributes would be listed too; no trace of "first"
    // means the write replaced the item and did not add one.
    EXPECT_EQ(secretTool({"search", "--all", "service", service, "account", "a"}).find("first"), std::string::npos);
    auto read = keyring.read(service, "a");
    EXPECT_EQ(read.status, SecretReadStatus::found);
    EXPECT_EQ(read.value, "second");

    // An item made by another program under the same two attributes must be readable, whatever its
    // label.
    secretTool({"store", "--label", "other", "service", service, "account", "b"}, "from secret-tool");
    EXPECT_EQ(keyring.read(service, "b").value, "from secret-tool");
    EXPECT_TRUE(keyring.remove(service, "a"));
    EXPECT_TRUE(keyring.remove(service, "a")) << "removing a missing item succeeds";
    EXPECT_EQ(keyring.read(service, "a").status, SecretReadStatus::absent);
}

// Follows one key through two sessions: load copies it to the keyring, save takes it out of the
// file, a new store reads it back, and saving it empty deletes the item.
TEST(ConfigStoreKeyring, ApiKeyMovesFromTheFileIntoTheKeyringAndLeavesTheFile) {
    requireKeyring();
    testsupport::TemporaryDirectory dir;
    const auto path = dir / "config.json";
    testsupport::writeFile(path, R"({"openai_api_key": "sk-moved", "user_name": "Ana"})");
    auto keyring = std::make_shared<platform::LibsecretStore>();
    {
        ConfigStore store(path, keyring);
        AppConfig config = store.load();
        EXPECT_TRUE(store.loadedAPIKeysFromFile());
        EXPECT_EQ(config.openAIAPIKey, "sk-moved");
        // ConfigStore is given no service name, so this test has to use the fixed one instead of a
        // unique one. The check comes before the save: the key must be in the keyring before the
        // file loses it.
        EXPECT_EQ(secretTool({"lookup", "service", "com.kavel.app.api-keys", "account", "openai_api_key"}), "sk-moved");
        store.save(config);
        EXPECT_EQ(testsupport::readFile(path).find("openai_api_key"), std::string::npos);
    }
    // The file no longer holds the key, so a second store can get it only from the keyring, while
    // the user name still comes from the file.
    ConfigStore freshSession(path, keyring);
    AppConfig reloaded = freshSession.load();
    EXPECT_EQ(reloaded.openAIAPIKey, "sk-moved");
    EXPECT_EQ(reloaded.userName, "Ana");
    // An empty key that could be read before means the user cleared it, so save deletes the item.
    // This also leaves nothing behind under the shared service name.
    reloaded.openAIAPIKey = "";
    freshSession.save(reloaded);
    EXPECT_EQ(keyring.get()->read("com.kavel.app.api-keys", "openai_api_key").status, SecretReadStatus::absent);
}

// Locking the shared keyring would disturb the suites running beside this one, so this test runs
// itself again inside a private session with a keyring of its own, which it then locks.
TEST(ConfigStoreKeyring, LockedKeyringIsNeitherReadAsEmptyNorDeleted) {
    // The marker variable tells the two processes apart: without it the test prepares the session
    // and returns, with it the test goes on to the checks below.
    if (!platform::environmentHas("KAVEL_LOCKED_KEYRING_CHILD")) {
        testsupport::ProcessOptions options;
        options.environment = {{"KAVEL_SERVICES_UP", std::nullopt},
                               {"KAVEL_KEYRING_UP", std::nullopt},
                               {"KAVEL_LOCKED_KEYRING_CHILD", "1"}};
        // Stores a key, locks the login collection, then replaces the shell with this test binary
        // through /proc, for example /proc/4321/exe for process 4321. The link holds because this
        // process waits for the result. The steps are joined by &&, so a failed one gives a
        // non-zero status instead of running the checks unlocked.
        const std::string script =
            "secret-tool store --label k service com.kavel.app.api-keys account openrouter_api_key <<<'or-kept' && "
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && "
            "exec /proc/" +
            std::to_string(getpid()) +
            "/exe --gtest_filter=ConfigStoreKeyring.LockedKeyringIsNeitherReadAsEmptyNorDeleted";
        // One literal, not a string sum: GCC 12 warns falsely (-Warray-bounds) on the inlined sum.
        auto result = runProcess(KAVEL_SOURCE_DIR "/scripts/with-services", {"bash", "-c", script}, options);
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        // A filter that matches no test can also end with status 0, so the summary must say that
        // one test passed.
        EXPECT_NE(result.standardOutput.find("[  PASSED  ] 1 test"), std::string::npos) << result.standardOutput;
        return;
    }
    testsupport::TemporaryDirectory dir;
    auto keyring = std::make_shared<platform::LibsecretStore>();
    // Proves that the lock took hold, and that a locked item is told apart from an absent one.
    EXPECT_EQ(keyring->read("com.kavel.app.api-keys", "openrouter_api_key").status, SecretReadStatus::unavailable);
    ConfigStore store(dir / "config.json", keyring);
    AppConfig config = store.load();
    // The locked key loads as an empty string. Saving that config must not count as clearing the
    // key, although an empty value deletes the item in the test above.
    EXPECT_EQ(config.openRouterAPIKey, "");
    store.save(config);
    config.openAIAPIKey = "sk-while-locked";
    store.save(config);
    // The refused key stays in the (private) file; the stored item still exists, locked.
    EXPECT_NE(testsupport::readFile(dir / "config.json").find("sk-while-locked"), std::string::npos);
    // SearchItems returns the paths of unlocked and locked items without revealing secrets, so it
    // can show that the item exists while the collection stays locked.
    const std::string locked =
        runProcess("/usr/bin/dbus-send",
                   {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                    "org.freedesktop.Secret.Service.SearchItems",
                    "dict:string:string:service,com.kavel.app.api-keys,account,openrouter_api_key"})
            .standardOutput;
    EXPECT_NE(locked.find("object path \"/org/freedesktop/secrets/collection/login/"), std::string::npos) << locked;
}
