// The test X server admits only the clients of its own run. A display number is handed out again
// as soon as another X server of the machine lets it go, and clients left pointed at it (a
// screenshot tool, a window probe) once grabbed the run's server and stalled its tray host; any
// local process could also type into the programs under test.
#include "Platform/Core/Environment.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

testsupport::ProcessResult describeDisplay(std::map<std::string, std::optional<std::string>> environment) {
    testsupport::ProcessOptions options;
    options.clearEnvironment = true;
    options.environment = std::move(environment);
    return testsupport::runProcess("/usr/bin/timeout", {"30", "/usr/bin/xdpyinfo", "-queryExtensions"}, options);
}

}  // namespace

TEST(TestDisplayAccess, AClientOfTheRunIsAdmittedAndOneOutsideItIsRefused) {
    ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
    const auto display = platform::environmentValue("DISPLAY");
    const auto authority = platform::environmentValue("XAUTHORITY");
    ASSERT_TRUE(display && authority) << "the test X server is started with an authorization file";
    testsupport::TemporaryDirectory home;

    auto inside = describeDisplay({{"DISPLAY", display}, {"XAUTHORITY", authority}, {"HOME", home.path().string()}});
    EXPECT_EQ(inside.status, 0) << inside.standardError;

    // The same user's process without the run's cookie: no authority file, or one of its own.
    auto withoutCookie = describeDisplay({{"DISPLAY", display}, {"HOME", home.path().string()}});
    EXPECT_NE(withoutCookie.status, 0);
    EXPECT_NE(withoutCookie.standardError.find("unable to open display"), std::string::npos)
        << withoutCookie.standardError;
}
