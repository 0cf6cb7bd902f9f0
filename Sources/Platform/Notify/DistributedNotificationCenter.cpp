#include "Platform/Notify/DistributedNotificationCenter.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

namespace platform {

namespace {

// libsystemd is opened on first use rather than linked: loading it and the libraries it pulls in
// would slow the start of every kavel-cli command, though only one of them ever posts.
// Only the declarations of <systemd/sd-bus.h> are used; the calls go through these pointers.
struct SdBus {
    decltype(&sd_bus_open_user) openUser = nullptr;
    decltype(&sd_bus_emit_signal) emitSignal = nullptr;
    decltype(&sd_bus_flush) flush = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
    decltype(&sd_bus_match_signal) matchSignal = nullptr;
    decltype(&sd_bus_slot_unref) slotUnref = nullptr;
    decltype(&sd_bus_message_read) messageRead = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_get_timeout) getTimeout = nullptr;
    decltype(&sd_bus_get_events) getEvents = nullptr;
    decltype(&sd_bus_get_fd) getFd = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, symbol));
    return function != nullptr;
}

// The sd-bus functions, or nullptr when libsystemd (or one of its functions) is missing: then
// there is no bus, as when no session bus runs. The library stays loaded for the process.
const SdBus* sdBus() {
    static std::once_flag once;
    static SdBus api;
    static bool available = false;
    std::call_once(once, [] {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        available =
            resolve(library, "sd_bus_open_user", api.openUser) &&
            resolve(library, "sd_bus_emit_signal", api.emitSignal) && resolve(library, "sd_bus_flush", api.flush) &&
            resolve(library, "sd_bus_flush_close_unref", api.flushCloseUnref) &&
            resolve(library, "sd_bus_match_signal", api.matchSignal) &&
            resolve(library, "sd_bus_slot_unref", api.slotUnref) &&
            resolve(library, "sd_bus_message_read", api.messageRead) &&
            resolve(library, "sd_bus_process", api.process) && resolve(library, "sd_bus_get_timeout", api.getTimeout) &&
            resolve(library, "sd_bus_get_events", api.getEvents) && resolve(library, "sd_bus_get_fd", api.getFd);
        if (!available) ::dlclose(library);
    });
    return available ? &api : nullptr;
}

}  // namespace

void postDistributedNotification(std::string_view name) noexcept {
    try {
        // No libsystemd, no session bus (no address, daemon gone): the post quietly goes nowhere.
        const SdBus* api = sdBus();
        if (api == nullptr) return;
        const std::string text(name);
        sd_bus* bus = nullptr;
        if (api->openUser(&bus) < 0) return;
        api->emitSignal(bus, distributedNotificationPath, distributedNotificationInterface,
                        distributedNotificationMember, "s", text.c_str());
        api->flush(bus);
        api->flushCloseUnref(bus);
    } catch (...) {
        // Posting never fails the caller.
    }
}

struct DistributedNotificationObserver::Connection {
    const SdBus* api = nullptr;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;

    explicit Connection(const SdBus* sdBusApi) : api(sdBusApi) {}

    ~Connection() {
        api->slotUnref(slot);
        api->flushCloseUnref(bus);
    }

    // Every observer sees every post on the bus; each keeps only its own name.
    static int onPosted(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* observer = static_cast<DistributedNotificationObserver*>(userdata);
        const char* posted = nullptr;
        if (observer->connection_->api->messageRead(message, "s", &posted) < 0 || posted == nullptr) return 0;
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
    const SdBus* api = sdBus();
    if (api == nullptr) return;
    auto connection = std::make_unique<Connection>(api);
    if (api->openUser(&connection->bus) < 0) {
        connection->bus = nullptr;
        return;
    }
    // Synchronous AddMatch: once it returns, the bus routes every later post to us.
    if (api->matchSignal(connection->bus, &connection->slot, nullptr, distributedNotificationPath,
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
    const SdBus* api = connection_->api;
    sd_bus* bus = connection_->bus;
    while (!stopping_) {
        const int processed = api->process(bus, nullptr);
        if (processed < 0) return;  // the bus went away: no more notifications
        if (processed > 0) continue;

        int timeoutMs = -1;
        std::uint64_t until = 0;
        if (api->getTimeout(bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
            const std::uint64_t waitMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
            timeoutMs = waitMs > INT_MAX ? INT_MAX : int(waitMs);
        }
        const int events = api->getEvents(bus);
        if (events < 0) return;
        pollfd fds[2] = {{api->getFd(bus), short(events), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
    }
}

}  // namespace platform
