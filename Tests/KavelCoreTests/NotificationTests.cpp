/*
 * Checks notifications between processes over the D-Bus session bus, with this process on one side
 * and the probe program on the other. For posts going out, the probe subscribes, creates a ready
 * file, and only then does the test post; for posts coming in, a Collector counts handler calls
 * while the probe posts and exits. Tests that need a bus share a fixture that skips them when no
 * bus address is set. The last test takes the bus away and expects posting and observing to stay
 * quiet.
 */
#include "KavelCore/KavelNotifications.h"
#include "Platform/Core/Environment.h"
#include "Platform/Notify/DistributedNotificationCenter.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The path of the probe executable comes from the build as a macro.
const std::filesystem::path probe = KAVEL_NOTIFY_PROBE;

// Runs the probe in the background; the result arrives when it exits.
std::future<testsupport::ProcessResult> startProbe(std::vector<std::string> arguments) {
    // launch::async starts the process at once instead of at the first get(). The destructor of
    // such a future waits for its task, so a test that returns early still waits for the probe to
    // exit.
    return std::async(std::launch::async,
                      [arguments = std::move(arguments)] { return testsupport::runProcess(probe, arguments); });
}

// Waits until the probe has created the file, for about ten seconds (1000 rounds of 10 ms).
// Waiting on the future serves as the pause and also notices a probe that exits early, for
// instance with 3 when there is no bus. It does not consume the result, so the caller can still
// call get().
bool waitForFile(const std::filesystem::path& path, std::future<testsupport::ProcessResult>& process) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path)) return true;
        if (process.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
    }
    return false;
}

// Names of our own per test, so tests running at the same time on the same bus stay apart.
std::string uniqueName(const char* test) {
    std::string name = "com.kavel.test.";
    name += test;
    name += ".p";
    name += std::to_string(getpid());
    return name;
}

// Counts notifications and lets a test wait for them. The mutex guards the count, as handlers may
// run on another thread than the test. The handler holds a pointer to the collector, so a
// collector must outlive the observer it is given to; the tests declare it first.
class Collector {
public:
    std::function<void()> handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits up to ten seconds for at least this many calls and returns at once if they have
    // already come. More calls also satisfy it, so an exact number needs count().
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!platform::environmentHas("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus; run under scripts/with-services (dbus-run-session)";
        }
    }
    testsupport::TemporaryDirectory folder_;
};

TEST_F(SessionBusTest, AnotherProcessReceivesAPostFromHere) {
    const auto name = uniqueName("toOther");
    const auto ready = folder_ / "ready";
    auto observer = startProbe({"observe", name, ready.string(), "10000"});
    // The message is evaluated only when the assertion fails, and the test then ends, so get() is
    // called once on either path.
    ASSERT_TRUE(waitForFile(ready, observer)) << observer.get().standardError;
    platform::postDistributedNotification(name);
    const auto result = observer.get();
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "received\n");
}

TEST_F(SessionBusTest, APostFromAnotherProcessReachesOnlyObserversOfItsName) {
    const auto name = uniqueName("fromOther");
    const auto otherName = uniqueName("unrelated");
    Collector wanted, unrelated;
    platform::DistributedNotificationObserver observer(name, wanted.handler());
    // Its name merely extends otherName, which is posted below. Names must match in full, so
    // sharing a prefix must not deliver the post.
    platform::DistributedNotificationObserver otherObserver(otherName + ".never", unrelated.handler());
    ASSERT_TRUE(observer.isConnected());

    // Posted in this order by one process, so when the second arrives the first has been seen.
    EXPECT_EQ(testsupport::runProcess(probe, {"post", otherName}).status, 0);
    EXPECT_EQ(testsupport::runProcess(probe, {"post", name}).status, 0);
    ASSERT_TRUE(wanted.waitFor(1));
    // Exactly one: the post under otherName must not have been counted here.
    EXPECT_EQ(wanted.count(), 1);
    EXPECT_EQ(unrelated.count(), 0);
}

TEST_F(SessionBusTest, DataDidChangeTravelsBothWaysBetweenProcesses) {
    EXPECT_EQ(kavel::KavelNotifications::dataDidChange, "com.kavel.dataChanged");

    const auto ready = folder_ / "ready";
    auto observer = startProbe({"observe-data-changed", ready.string(), "10000"});
    ASSERT_TRUE(waitForFile(ready, observer)) << observer.get().standardError;
    kavel::KavelNotifications::postDataDidChange();
    // The probe exits with 0 only after its handler ran; a timeout would give 2.
    EXPECT_EQ(observer.get().status, 0);

    Collector collector;
    const auto here = kavel::KavelNotifications::observeDataDidChange(collector.handler());
    ASSERT_TRUE(here->isConnected());
    const auto poster = testsupport::runProcess(probe, {"post-data-changed"});
    EXPECT_EQ(poster.status, 0);
    EXPECT_EQ(poster.standardError, "");
    EXPECT_TRUE(collector.waitFor(1));
}

TEST_F(SessionBusTest, PostingWithoutObserversDoesNothing) {
    const auto result = testsupport::runProcess(probe, {"post", uniqueName("nobody")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput + result.standardError, "");
}

TEST(NoSessionBusTest, PostingDoesNothingAndObservingStaysInert) {
    testsupport::TemporaryDirectory folder;
    // The address names a socket that does not exist. XDG_RUNTIME_DIR is moved to the same folder,
    // so a bus socket looked for there is not found either.
    const auto missing = "unix:path=" + (folder.path() / "no-bus").string();

    testsupport::ProcessOptions options;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = missing;
    options.environment["XDG_RUNTIME_DIR"] = folder.path().string();
    const auto post = testsupport::runProcess(probe, {"post-data-changed"}, options);
    EXPECT_EQ(post.status, 0);
    EXPECT_EQ(post.standardOutput + post.standardError, "");
    const auto observe =
        testsupport::runProcess(probe, {"observe-data-changed", (folder.path() / "r").string(), "100"}, options);
    EXPECT_EQ(observe.status, 3);  // no bus: not connected

    // The same checks again inside this process, where a failure to connect could throw into the
    // caller instead of ending a probe.
    testsupport::ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", missing).set("XDG_RUNTIME_DIR", folder.path().string());
    kavel::KavelNotifications::postDataDidChange();
    const auto observer = kavel::KavelNotifications::observeDataDidChange([] {});
    EXPECT_FALSE(observer->isConnected());
}

}  // namespace
