// A second process for the notification tests.
//   NotifyProbe post <name>                       post once, exit 0
//   NotifyProbe post-data-changed                 KavelNotifications::postDataDidChange(), exit 0
//   NotifyProbe observe <name> <ready> <ms>       subscribe, create <ready>, wait for one post:
//   NotifyProbe observe-data-changed <ready> <ms>   prints "received" and exits 0; 2 on timeout;
//                                                   3 when there is no bus
#include "KavelCore/KavelNotifications.h"
#include "Platform/Notify/DistributedNotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Subscribes through make, waits for one post and returns the process exit code. The handler
// refers to the mutex, condition and flag declared here; the observer is declared after them and
// is therefore destroyed before them.
int observe(std::unique_ptr<platform::DistributedNotificationObserver> (*make)(const std::string&,
                                                                               std::function<void()>),
            const std::string& name, const std::string& readyFile, int timeoutMs) {
    std::mutex mutex;
    std::condition_variable arrived;
    bool received = false;
    auto observer = make(name, [&] {
        std::lock_guard lock(mutex);
        received = true;
        arrived.notify_all();
    });
    // Leaving before the ready file exists lets the starting process tell a missing bus from a
    // slow start.
    if (!observer->isConnected()) return 3;
    // Written only once the subscription stands, because a post sent earlier would be missed. The
    // temporary stream closes at the end of the statement.
    std::ofstream(readyFile) << "ready\n";
    std::unique_lock lock(mutex);
    // The flag is checked before sleeping, so a post that arrives between the ready file and this
    // wait is not lost.
    if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received; })) return 2;
    std::printf("received\n");
    return 0;
}

// Gives the constructor the function pointer shape that observe() takes.
std::unique_ptr<platform::DistributedNotificationObserver> makePlain(const std::string& name,
                                                                     std::function<void()> handler) {
    return std::make_unique<platform::DistributedNotificationObserver>(name, std::move(handler));
}

// The name is ignored because observeDataDidChange() takes only a handler; main passes an empty
// one.
std::unique_ptr<platform::DistributedNotificationObserver> makeDataChanged(const std::string&,
                                                                           std::function<void()> handler) {
    return kavel::KavelNotifications::observeDataDidChange(std::move(handler));
}

}  // namespace

// argc includes the program name, so "post <name>" needs 3. A known command with the wrong number
// of arguments falls through to the usage message and 64, which differs from the codes observe()
// returns.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "post" && argc == 3) {
        platform::postDistributedNotification(argv[2]);
        return 0;
    }
    if (command == "post-data-changed" && argc == 2) {
        kavel::KavelNotifications::postDataDidChange();
        return 0;
    }
    if (command == "observe" && argc == 5) return observe(makePlain, argv[2], argv[3], std::stoi(argv[4]));
    if (command == "observe-data-changed" && argc == 4)
        return observe(makeDataChanged, "", argv[2], std::stoi(argv[3]));
    std::fprintf(stderr, "usage: NotifyProbe post|post-data-changed|observe|observe-data-changed ...\n");
    return 64;
}
