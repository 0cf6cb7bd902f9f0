#pragma once
// Name-only notifications between the processes of one user, over the D-Bus session bus.
//   platform::postDistributedNotification("com.example.changed");
//   platform::DistributedNotificationObserver observer("com.example.changed", [] { ... });
// A post is a broadcast signal (path "/com/kavel/DistributedNotificationCenter", interface
// "com.kavel.DistributedNotificationCenter", member "Posted", one string argument: the name); an
// observer subscribes with a bus match on that name. No payload, no acknowledgement.
// With no session bus, posting does nothing and reports nothing; an observer stays inert.
// Thread-safety: posting is safe from any thread; each observer calls its handler on its own thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

inline constexpr const char* distributedNotificationPath = "/com/kavel/DistributedNotificationCenter";
inline constexpr const char* distributedNotificationInterface = "com.kavel.DistributedNotificationCenter";
inline constexpr const char* distributedNotificationMember = "Posted";

/// Sends `name` to every observer of the user's session bus. Never throws, never waits for observers.
void postDistributedNotification(std::string_view name) noexcept;

class DistributedNotificationObserver {
public:
    /// Subscribes to `name`. When this returns, the subscription is active on the bus (a post made
    /// afterwards by any process is delivered). `handler` runs on the observer's thread; exceptions
    /// it throws are caught and dropped. Destroy the observer from another thread, never from its
    /// own handler (the destructor joins that thread).
    DistributedNotificationObserver(std::string name, std::function<void()> handler);
    ~DistributedNotificationObserver();
    DistributedNotificationObserver(const DistributedNotificationObserver&) = delete;
    DistributedNotificationObserver& operator=(const DistributedNotificationObserver&) = delete;

    /// False when there was no session bus (or the subscription failed): no handler will ever run.
    bool isConnected() const { return connected_; }
    const std::string& name() const { return name_; }

private:
    struct Connection;
    void run();

    std::string name_;
    std::function<void()> handler_;
    std::unique_ptr<Connection> connection_;
    bool connected_ = false;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform
