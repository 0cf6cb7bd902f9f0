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
#include <cstdio>
#include <cstring>
#include <limits>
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

// The private folder of the program's own in `folder`, made when missing; none when it cannot be
// made or is not this user's alone.
std::optional<fs::path> privateFolderIn(const fs::path& folder) {
    std::error_code error;
    const fs::path own = fs::absolute(folder, error) / SingleInstance::socketFolderName;
    if (error || (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)) return std::nullopt;
    if (!isOwnFolder(own, true)) return std::nullopt;
    return own;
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
    if (error) return std::nullopt;
    if (isOwnFolder(folder, false)) return folder / SingleInstance::socketFileName;
    // A folder that others may write to (a umask of 002 leaves it open to the group).
    if (const auto own = privateFolderIn(folder)) return *own / SingleInstance::socketFileName;
    return std::nullopt;
}

// The lock file, opened for writing; -1 with `problem` set when it cannot be opened or is not a
// regular file (a named pipe takes the lock but not the holder's address, so later starts could
// not reach it), and then `kind` says what it is.
int openLockFile(const fs::path& path, std::string& problem, std::string& kind) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0) {
        problem = "cannot open " + path.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        problem = "cannot read " + path.string() + ": " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        kind = S_ISFIFO(status.st_mode)                             ? "a named pipe"
               : S_ISSOCK(status.st_mode)                           ? "a socket"
               : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                                                                    : "something else";
        problem = path.string() + " is " + kind + ", not a regular file: later starts cannot reach this one";
    } else {
        return file;
    }
    ::close(file);
    return -1;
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

// Whether the peer has closed its end. An asking start only shuts down its writing, so this is
// the hang-up of both directions, not the end of its request.
bool peerClosed(int socket) {
    pollfd state{socket, 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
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

// The largest process id this system hands out.
long long largestProcessID() {
    long long largest = std::numeric_limits<pid_t>::max();
    if (FILE* limit = std::fopen("/proc/sys/kernel/pid_max", "re")) {
        long long read = 0;
        if (std::fscanf(limit, "%lld", &read) == 1 && read > 0 && read <= largest) largest = read;
        std::fclose(limit);
    }
    return largest;
}

std::optional<pid_t> writtenProcess(int file) {
    const std::string text = writtenText(file);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // A number past the range is no process (cut to a pid_t it would name another one).
    if (end == text.c_str() || errno == ERANGE || value <= 0 || value > largestProcessID()) return std::nullopt;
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

// Connects without waiting: a holder whose queue of waiting starts is full (it is busy, or
// stopped) refuses at once instead of keeping this start in `connect`. -1 with `why` set.
int connectTo(const fs::path& path, std::string& why) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    const bool connected = withAddress(
        path, [socket](const sockaddr* address, socklen_t length) { return ::connect(socket, address, length) == 0; });
    if (!connected) {
        // No one listens there any more (refused, or the socket gone): the holder has begun to quit,
        // which needs no other words than an unanswered start's.
        if (errno == ECONNREFUSED || errno == ENOENT)
            why.clear();
        else
            why = errno == EAGAIN ? "its queue of waiting starts is full: it is busy or stopped"
                                  : "cannot connect to " + path.string() + ": " + std::strerror(errno);
    } else if (!sameUser(socket)) {
        why = "another user's process listens at " + path.string();
    } else {
        // The request and its answer have bounds of their own (ask).
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
        return socket;
    }
    ::close(socket);
    return -1;
}

}  // namespace

SingleInstance::SingleInstance(const fs::path& folder) : folder_(folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    lockPath_ = folder / lockFileName;
    std::string kind;
    int file = openLockFile(lockPath_, problem_, kind);
    // A named pipe (or another non-file) at the lock's name cannot hold the holder's address, so
    // every start would run on its own: the lock goes into the program's private folder instead,
    // where every later start finds it too.
    if (const auto own = file < 0 && !kind.empty() ? privateFolderIn(folder) : std::nullopt) {
        std::string standInProblem, standInKind;
        file = openLockFile(*own / lockFileName, standInProblem, standInKind);
        if (file >= 0) {
            problem_.clear();
            standIn_ = LockStandIn{lockPath_, kind, *own / lockFileName};
            lockPath_ = standIn_->lock;
        }
    }
    if (file < 0) return;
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
            problem_ = "cannot lock " + lockPath_.string() + ": " + std::strerror(refused);
            ::close(file);
            return;
        }
        if (const auto socket = writtenSocket(file)) {
            connection_ = connectTo(*socket, unreachable_);
            if (connection_ >= 0) {
                unreachable_.clear();
                break;
            }
        } else {
            unreachable_ = "it has not written where it listens";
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
    unreachable_.clear();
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
    std::string problem, kind;
    const int file = openLockFile(lockPath_, problem, kind);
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
    bool connecting = false;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == listener_)
            connecting = true;
        else
            read(events[i].data.fd, handle);
    }
    if (connecting) accept(handle);
}

void InstanceRequests::read(int connection, const std::function<bool(const std::string&)>& handle) {
    auto found = peers_.find(connection);
    if (found == peers_.end()) return;
    std::string& received = found->second.received;
    for (;;) {
        char buffer[longestRequest];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) break;  // ended (or failed) before its line break: not a request
        received.append(buffer, static_cast<size_t>(got));
        if (const size_t end = received.find('\n'); end != std::string::npos) {
            // A start that gave up waiting (on a holder that was stopped, say) has ended since:
            // its request is not acted on long after.
            if (peerClosed(connection)) break;
            const std::string request = received.substr(0, end);
            const bool taken = !request.empty() && handle(request);
            (void)!::send(connection, taken ? "ok\n" : "no\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        if (received.size() > longestRequest) break;
    }
    drop(connection);
}

void InstanceRequests::accept(const std::function<bool(const std::string&)>& handle) {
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
        epoll_event watched{};
        watched.events = EPOLLIN | EPOLLRDHUP;
        watched.data.fd = connection;
        if (::epoll_ctl(poller_, EPOLL_CTL_ADD, connection, &watched) != 0) {
            ::close(connection);
            continue;
        }
        peers_[connection] = Peer{{}, std::chrono::steady_clock::now()};
        // Read at once: an asking start writes its line right after connecting, so only peers
        // that have not sent a whole line stay pending.
        read(connection, handle);
        if (peers_.size() > maximumPending) {
            auto oldest = peers_.begin();
            for (auto peer = peers_.begin(); peer != peers_.end(); ++peer)
                if (peer->second.since < oldest->second.since) oldest = peer;
            // Its line may have come since it was accepted.
            const int connection = oldest->first;
            read(connection, handle);
            if (peers_.count(connection)) drop(connection);
        }
    }
}

}  // namespace platform
