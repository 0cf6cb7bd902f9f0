#include "Platform/Core/SingleInstance.h"

#include "Platform/Core/Environment.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr size_t longestRequest = 256;

// A folder where no one but this user can create, rename or remove an entry: owned by the user,
// not a symbolic link, not writable by group or others (with `privateToUser`, not open to them at all).
bool isOwnFolder(const fs::path& folder, bool privateToUser) {
    struct stat status {};
    if (folder.empty() || !folder.is_absolute() || ::lstat(folder.c_str(), &status) != 0) return false;
    const mode_t shut = privateToUser ? 077 : 022;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & shut) == 0;
}

// The user's runtime folder (named after the lock file itself, so two folders never share a
// socket), else the lock's own folder; none when neither is the user's alone.
std::optional<fs::path> socketPathFor(const fs::path& lockFolder, const struct stat& lockFile) {
    if (const auto runtime = environmentValue("XDG_RUNTIME_DIR"); runtime && isOwnFolder(*runtime, true)) {
        return fs::path(*runtime) / ("kavel-" + std::to_string(static_cast<unsigned long long>(lockFile.st_dev)) + "-" +
                                     std::to_string(static_cast<unsigned long long>(lockFile.st_ino)) + ".socket");
    }
    std::error_code error;
    const fs::path folder = fs::absolute(lockFolder, error);
    if (!error && isOwnFolder(folder, false)) return folder / SingleInstance::socketFileName;
    return std::nullopt;
}

// Calls `use` with the socket address of `path`. A path longer than an address holds is reached
// through a descriptor of its folder.
template <class Use>
bool withAddress(const fs::path& path, Use use) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    int folder = -1;
    if (text.size() >= sizeof address.sun_path) {
        folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return false;
        text = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    }
    bool done = false;
    if (text.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, text.data(), text.size());
        done = use(reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1));
    } else {
        errno = ENAMETOOLONG;
    }
    const int saved = errno;
    if (folder >= 0) ::close(folder);
    errno = saved;
    return done;
}

bool sameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// The asking side's read of the answer: up to the first line break (or the end) within `wait`.
std::string readLine(int socket, std::chrono::milliseconds wait) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (line.size() < longestRequest && line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[longestRequest];
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

bool sendAll(int socket, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The lock file holds the holder's process id and, on the next line, where it listens.
std::string writtenText(int file) {
    char text[4096] = {};
    const ssize_t got = ::pread(file, text, sizeof text - 1, 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

std::optional<pid_t> writtenProcess(int file) {
    const std::string text = writtenText(file);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<fs::path> writtenSocket(int file) {
    const std::string text = writtenText(file);
    const size_t first = text.find('\n');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos || second == first + 1) return std::nullopt;
    return fs::path(text.substr(first + 1, second - first - 1));
}

int connectTo(const fs::path& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    const bool connected = withAddress(
        path, [socket](const sockaddr* address, socklen_t length) { return ::connect(socket, address, length) == 0; });
    if (connected && sameUser(socket)) return socket;
    ::close(socket);
    return -1;
}

}  // namespace

SingleInstance::SingleInstance(const fs::path& folder) : folder_(folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path path = folder / lockFileName;
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        problem_ = "cannot open " + path.string() + ": " + std::strerror(errno);
        return;
    }
    // The holder listens right after it takes the lock; a start that comes in between, or while
    // the holder ends, tries again for a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::optional<pid_t> seen;
    for (bool first = true;; first = false) {
        if (!first && !seen) seen = writtenProcess(file);
        const int refused = takeIfFree(file);
        if (refused == 0) {
            if (!first) previousHolder_ = seen;
            return;
        }
        if (refused != EWOULDBLOCK && refused != EINTR) {
            problem_ = "cannot lock " + path.string() + ": " + std::strerror(refused);
            ::close(file);
            return;
        }
        if (const auto socket = writtenSocket(file)) {
            connection_ = connectTo(*socket);
            if (connection_ >= 0) break;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runningProcess_ = writtenProcess(file);
    ::close(file);
}

SingleInstance::~SingleInstance() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    // Still the holder, so the socket is nobody else's: it goes before the lock does.
    if (lock_ >= 0 && !socketPath_.empty()) ::unlink(socketPath_.c_str());
    if (lock_ >= 0) ::close(lock_);
}

int SingleInstance::takeIfFree(int file) {
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) return errno;
    lock_ = file;
    problem_.clear();
    std::string written = std::to_string(::getpid()) + "\n";
    struct stat identity {};
    const auto socket = ::fstat(file, &identity) == 0 ? socketPathFor(folder_, identity) : std::nullopt;
    if (!socket) {
        problem_ = "no folder that only this user can write to (XDG_RUNTIME_DIR or " + folder_.string() +
                   "): later starts cannot reach this one";
    } else {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A socket left there by an earlier run that ended without tidying up; only the holder of
        // the lock listens there, so it is nobody's now.
        struct stat existing {};
        if (::lstat(socket->c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(socket->c_str());
        const bool listening =
            listener_ >= 0 &&
            withAddress(*socket, [this](const sockaddr* address,
                                        socklen_t length) { return ::bind(listener_, address, length) == 0; }) &&
            ::chmod(socket->c_str(), 0600) == 0 && ::listen(listener_, 16) == 0;
        if (listening) {
            socketPath_ = *socket;
            written += socket->string() + "\n";
        } else {
            problem_ = "cannot listen for later starts at " + socket->string() + ": " + std::strerror(errno);
            if (listener_ >= 0) ::close(listener_);
            listener_ = -1;
        }
    }
    // Only later starts read it: a failed write leaves them unable to reach this one, nothing else.
    if (::ftruncate(file, 0) == 0) (void)!::pwrite(file, written.data(), written.size(), 0);
    return 0;
}

bool SingleInstance::ask(const std::string& request, std::chrono::milliseconds wait) {
    if (connection_ < 0) return false;
    const bool sent = sendAll(connection_, request + "\n");
    ::shutdown(connection_, SHUT_WR);
    const bool taken = sent && readLine(connection_, wait) == "ok";
    ::close(connection_);
    connection_ = -1;
    return taken;
}

bool SingleInstance::waitForRunningToEnd(std::chrono::milliseconds wait) {
    if (lock_ >= 0) return true;
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    const fs::path path = folder_ / lockFileName;
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int refused = takeIfFree(file);
        if (refused == 0) return true;
        if ((refused != EWOULDBLOCK && refused != EINTR) || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(file);
    return false;
}

int SingleInstance::releaseListener() {
    const int listener = listener_;
    listener_ = -1;
    return listener;
}

InstanceRequests::InstanceRequests(int listener) : listener_(listener) {
    if (listener_ < 0) return;
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = listener_;
    if (poller_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, listener_, &watched) != 0) close();
}

InstanceRequests::~InstanceRequests() {
    close();
}

void InstanceRequests::close() {
    while (!peers_.empty()) drop(peers_.begin()->first);
    if (poller_ >= 0) ::close(poller_);
    if (listener_ >= 0) ::close(listener_);
    poller_ = -1;
    listener_ = -1;
}

void InstanceRequests::drop(int connection) {
    if (poller_ >= 0) ::epoll_ctl(poller_, EPOLL_CTL_DEL, connection, nullptr);
    ::close(connection);
    peers_.erase(connection);
}

void InstanceRequests::serve(const std::function<bool(const std::string&)>& handle) {
    if (poller_ < 0) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<int> expired;
    for (const auto& [connection, peer] : peers_)
        if (now - peer.since > pendingLimit) expired.push_back(connection);
    for (const int connection : expired) drop(connection);
    epoll_event events[32];
    const int ready = ::epoll_wait(poller_, events, 32, 0);
    std::vector<int> readable;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == listener_)
            accept();
        else
            readable.push_back(events[i].data.fd);
    }
    // New peers are read at once too: an asking start writes its line right after connecting.
    for (const auto& [connection, peer] : peers_)
        if (peer.received.empty()) readable.push_back(connection);
    for (const int connection : readable) {
        auto found = peers_.find(connection);
        if (found == peers_.end()) continue;
        std::string& received = found->second.received;
        bool keep = true;
        for (;;) {
            char buffer[longestRequest];
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                keep = false;  // ended (or failed) before its line break: not a request
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
            if (const size_t end = received.find('\n'); end != std::string::npos) {
                const std::string request = received.substr(0, end);
                const bool taken = !request.empty() && handle(request);
                (void)!::send(connection, taken ? "ok\n" : "no\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
                keep = false;
                break;
            }
            if (received.size() > longestRequest) {
                keep = false;
                break;
            }
        }
        if (!keep && peers_.count(connection)) drop(connection);
    }
}

void InstanceRequests::accept() {
    // A bounded number per call, so a peer that reconnects without end cannot hold the caller.
    for (int taken = 0; taken < 32; ++taken) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waits (the listener does not block)
        }
        if (!sameUser(connection)) {
            ::close(connection);
            continue;
        }
        if (peers_.size() >= maximumPending) {
            auto oldest = peers_.begin();
            for (auto peer = peers_.begin(); peer != peers_.end(); ++peer)
                if (peer->second.since < oldest->second.since) oldest = peer;
            drop(oldest->first);
        }
        epoll_event watched{};
        watched.events = EPOLLIN | EPOLLRDHUP;
        watched.data.fd = connection;
        if (::epoll_ctl(poller_, EPOLL_CTL_ADD, connection, &watched) != 0) {
            ::close(connection);
            continue;
        }
        peers_[connection] = Peer{{}, std::chrono::steady_clock::now()};
    }
}

}  // namespace platform
