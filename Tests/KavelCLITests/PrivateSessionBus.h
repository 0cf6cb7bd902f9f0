#pragma once
// A D-Bus session bus of the test's own (dbus-daemon --session), so that posts made by other
// suites running at the same time never reach this test's observers.
#include <sys/types.h>
#include <string>

namespace clitest {

class PrivateSessionBus {
public:
    PrivateSessionBus();   // starts the daemon and waits for its address
    ~PrivateSessionBus();  // stops it
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    /// The bus address (empty when the daemon could not be started).
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace clitest
