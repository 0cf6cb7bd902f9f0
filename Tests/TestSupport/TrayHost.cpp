#include "TestSupport/TrayHost.h"

#include "Platform/Core/Environment.h"
#include "TestSupport/Subprocess.h"

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// As the service script looks for it: trayer's window is named "panel".
bool trayWindowExists() {
    const auto tree = runProcess("/usr/bin/xwininfo", {"-root", "-tree"});
    return tree.status == 0 && tree.standardOutput.find("\"panel\"") != std::string::npos;
}

}  // namespace

bool trayHostIsUp(double seconds) {
    if (platform::environmentHas("KAVEL_TRAY_UP")) return true;
    if (!platform::environmentHas("DISPLAY")) return false;
    // Only a host that was started can still come up.
    if (!platform::environmentHas("KAVEL_TRAY_STARTED")) return trayWindowExists();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!trayWindowExists()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

bool runsInCI() {
    const auto value = platform::environmentValue("CI");
    return value && !value->empty() && *value != "false" && *value != "0";
}

}  // namespace testsupport
