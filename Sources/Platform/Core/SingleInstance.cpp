#include "Platform/Core/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A name in the abstract namespace (leading zero byte): of this user and of the lock file itself,
// so two folders never share one and a folder reached through another path still finds its own.
sockaddr_un addressFor(const struct stat& lockFile, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "kavel-instance-" + std::to_string(::getuid()) + "-" +
                             std::to_string(static_cast<unsigned long long>(lockFile.st_dev)) + "-" +
                             std::to_string(static_cast<unsigned long long>(lockFile.st_ino));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

bool sameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Reads up to the first line break (or the end) within `wait`; what came.
std::string readLine(int socket, std::chrono::milliseconds wait) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (line.size() < 256 && line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[256];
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

std::optional<pid_t> writtenProcess(int file) {
    char text[32] = {};
    const ssize_t got = ::pread(file, text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

}  // namespace

SingleInstance::SingleInstance(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path path = folder / lockFileName;
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat identity {};
    if (file < 0 || ::fstat(file, &identity) != 0) {
        problem_ = "cannot open " + path.string() + ": " + std::strerror(errno);
        if (file >= 0) ::close(file);
        return;
    }
    socklen_t length = 0;
    const sockaddr_un address = addressFor(identity, length);

    // The holder listens right after it takes the lock; a start that comes in between, or while
    // the holder ends, tries again for a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
            lock_ = file;
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Only the log of a later start reads it: a failed write changes nothing else.
            if (::ftruncate(file, 0) == 0) (void)!::pwrite(file, pid.data(), pid.size(), 0);
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                ::listen(listener_, 8) != 0) {
                problem_ = std::string("cannot listen for later starts: ") + std::strerror(errno);
                if (listener_ >= 0) ::close(listener_);
                listener_ = -1;
            }
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            problem_ = "cannot lock " + path.string() + ": " + std::strerror(errno);
            ::close(file);
            return;
        }
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            sameUser(socket)) {
            connection_ = socket;
            break;
        }
        if (socket >= 0) ::close(socket);
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runningProcess_ = writtenProcess(file);
    ::close(file);
}

SingleInstance::~SingleInstance() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    if (lock_ >= 0) ::close(lock_);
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

int SingleInstance::releaseListener() {
    const int listener = listener_;
    listener_ = -1;
    return listener;
}

InstanceRequests::InstanceRequests(int listener) : listener_(listener) {}

InstanceRequests::~InstanceRequests() {
    if (listener_ >= 0) ::close(listener_);
}

void InstanceRequests::serve(const std::function<bool(const std::string&)>& handle) {
    if (listener_ < 0) return;
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waits (the listener does not block)
        }
        if (sameUser(connection)) {
            // The asking start writes its line right after connecting.
            const std::string request = readLine(connection, std::chrono::milliseconds(500));
            const bool taken = !request.empty() && handle(request);
            sendAll(connection, taken ? "ok\n" : "no\n");
        }
        ::close(connection);
    }
}

}  // namespace platform
