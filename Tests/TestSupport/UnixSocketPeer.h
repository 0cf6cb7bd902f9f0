#pragma once
// A client of a unix stream socket, as a later start of the program connects to the running one.
//
//   const int peer = testsupport::connectToUnixSocket(socketPath);   // -1 when nobody listens
//   const int queued = testsupport::connectToUnixSocketAtOnce(socketPath);   // -1 also when its queue is full
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace testsupport {

namespace detail {
inline int connectWithFlags(const std::filesystem::path& path, int extraFlags) {
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(peer);
        return -1;
    }
    return peer;
}
}  // namespace detail

/// A connected socket (the caller closes it), or -1 when the connection is refused.
inline int connectToUnixSocket(const std::filesystem::path& path) {
    return detail::connectWithFlags(path, 0);
}

/// The same without waiting: -1 also when the listener's queue of connections is full.
inline int connectToUnixSocketAtOnce(const std::filesystem::path& path) {
    return detail::connectWithFlags(path, SOCK_NONBLOCK);
}

}  // namespace testsupport
