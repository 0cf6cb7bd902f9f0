#include "Platform/Notify/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform {

void postDistributedNotification(std::string_view name) noexcept {
    try {
        const std::string text(name);
        sd_bus* bus = nullptr;
        // No session bus (no address, daemon gone): the post quietly goes nowhere.
        if (sd_bus_open_user(&bus) < 0) return;
        sd_bus_emit_signal(bus, distributedNotificationPath, distributedNotificationInterface,
                           distributedNotificationMember, "s", text.c_str());
        sd_bus_flush(bus);
        sd_bus_flush_close_unref(bus);
    } catch (...) {
        // Posting never fails the caller.
    }
}

struct DistributedNotificationObserver::Connection {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;

    ~Connection() {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    // Every observer sees every post on the bus; each keeps only its own name.
    static int onPosted(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* posted = nullptr;
        if (sd_bus_message_read(message, "s", &posted) < 0 || posted == nullptr) return 0;
        auto* observer = static_cast<DistributedNotificationObserver*>(userdata);
        if (observer->name_ != posted) return 0;
        try {
            observer->handler_();
        } catch (...) {
            // A failing handler must not end the observer thread.
        }
        return 0;
    }
};

DistributedNotificationObserver::DistributedNotificationObserver(std::string name, std::function<void()> handler)
    : name_(std::move(name)), handler_(std::move(handler)) {
    auto connection = std::make_unique<Connection>();
    if (sd_bus_open_user(&connection->bus) < 0) {
        connection->bus = nullptr;
        return;
    }
    // Synchronous AddMatch: once it returns, the bus routes every later post to us.
    if (sd_bus_match_signal(connection->bus, &connection->slot, nullptr, distributedNotificationPath,
                            distributedNotificationInterface, distributedNotificationMember, &Connection::onPosted,
                            this) < 0) {
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    connection_ = std::move(connection);
    connected_ = true;
    thread_ = std::thread([this] { run(); });
}

DistributedNotificationObserver::~DistributedNotificationObserver() {
    stopping_ = true;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    connection_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DistributedNotificationObserver::run() {
    sd_bus* bus = connection_->bus;
    while (!stopping_) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return;  // the bus went away: no more notifications
        if (processed > 0) continue;

        int timeoutMs = -1;
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
            const std::uint64_t waitMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
            timeoutMs = waitMs > INT_MAX ? INT_MAX : int(waitMs);
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) return;
        pollfd fds[2] = {{sd_bus_get_fd(bus), short(events), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
    }
}

}  // namespace platform
