// `meetings update-notes` tells a running app to reload: the data-changed signal on a real bus.
#include "CLIHarness.h"
#include "KavelCore/KavelNotifications.h"
#include "PrivateSessionBus.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using clitest::Invocation;

TEST(UpdateNotesNotification, PostedAfterASuccessfulWriteOnly) {
    clitest::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
    testsupport::ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

    std::mutex mutex;
    std::condition_variable changed;
    int posts = 0;
    auto observer = kavel::KavelNotifications::observeDataDidChange([&] {
        std::lock_guard lock(mutex);
        ++posts;
        changed.notify_all();
    });
    ASSERT_TRUE(observer->isConnected());

    testsupport::TemporaryDirectory home;
    testsupport::TemporaryDirectory data;
    clitest::TestDatabase database(data / "kavel.db");
    database.addMeeting({.id = 1});
    const std::map<std::string, std::optional<std::string>> variables = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"KAVEL_DB_PATH", (data / "kavel.db").string()}};

    // Refused runs write nothing and post nothing.
    EXPECT_EQ(clitest::runCLI(home.path(), Invocation{{"meetings", "update-notes", "1", "--stdin"}, variables, "  \n"})
                  .status,
              1);
    EXPECT_EQ(
        clitest::runCLI(home.path(), Invocation{{"meetings", "update-notes", "2", "--stdin"}, variables, "x"}).status,
        1);
    EXPECT_EQ(clitest::runCLI(home.path(), Invocation{{"meetings", "get", "1"}, variables}).status, 0);

    const auto result =
        clitest::runCLI(home.path(), Invocation{{"meetings", "update-notes", "1", "--stdin"}, variables, "fresh"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return posts > 0; }))
        << "no data-changed signal arrived";
    // The bus delivers in the order it received: a post from the earlier runs would have come first.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(database.storedNotes(1), "fresh");
}

}  // namespace
