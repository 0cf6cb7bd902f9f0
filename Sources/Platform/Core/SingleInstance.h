#pragma once
// One running program per folder and user. The first start takes an exclusive lock on a file in
// the folder and listens for the requests of later starts; a later start finds the lock taken and
// hands its request to the running program instead of becoming a second copy of it. The kernel
// drops the lock with the process that holds it, so a crashed or killed run never blocks the next
// start. The listening socket is a file in a folder that only this user can write to (the user's
// `$XDG_RUNTIME_DIR`, else the lock's own folder, else a private folder made in it), so no other
// user can take its name or answer in its place; the holder writes its path into the lock file,
// where later starts read it, and each end checks that the other runs as the same user. A later
// start connects without waiting (a busy holder's queue may be full). Something that is not a
// regular file at the lock's name (a named pipe, say) is not taken for the lock: a lock file in the
// private folder stands in for it, so one program still runs, and `standIn()` says so.
//
//   platform::SingleInstance instance(supportFolder);
//   if (instance.runningElsewhere()) {
//       if (instance.ask("open", std::chrono::seconds(5))) return 0;   // the running program does the work
//       if (!instance.waitForRunningToEnd(std::chrono::seconds(10))) return 1;   // it is quitting
//   }
//   platform::InstanceRequests requests(instance.releaseListener());   // kept by the program
//   // whenever requests.descriptor() is readable:
//   requests.serve([](const std::string& request) { return request == "open"; });
//   requests.close();                                                   // when the program quits
//
// Thread-safety: each object is used by one thread at a time.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

class SingleInstance {
public:
    /// The name of the lock file in the folder.
    static constexpr const char* lockFileName = "Kavel.lock";
    /// The socket's name in the lock's folder, when the runtime folder cannot be used.
    static constexpr const char* socketFileName = "Kavel.socket";
    /// The private folder made in the lock's folder for the socket when others may write to that
    /// folder (a group-writable one, say).
    static constexpr const char* socketFolderName = "Kavel.instance";

    /// What stands at the lock's name instead of a regular file, and the lock used in its place.
    struct LockStandIn {
        std::filesystem::path refused;
        std::string kind;  // "a named pipe", "a device", …
        std::filesystem::path lock;
    };

    /// Takes the instance for `folder` (created when missing), or finds the program that holds it.
    /// A start that coincides with another's waits a moment for the other to listen.
    explicit SingleInstance(const std::filesystem::path& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Another process holds the instance: this one should hand over and end.
    bool runningElsewhere() const { return lock_ < 0 && problem_.empty(); }
    /// Why this process could not take part (an unwritable folder, say): it then runs on its own
    /// and this says why; empty otherwise. Also set when the lock is held but there is no private
    /// place to listen, so later starts cannot reach this one.
    const std::string& problem() const { return problem_; }
    /// The process that holds the instance, as it wrote itself into the lock file.
    std::optional<pid_t> runningProcess() const { return runningProcess_; }
    /// The holder that this start found at first and that ended while it tried to reach it: this
    /// one holds the instance now.
    std::optional<pid_t> previousHolder() const { return previousHolder_; }
    /// Why this start could not reach the holder (running elsewhere, no connection made): a full
    /// queue of waiting starts, say; empty otherwise.
    const std::string& unreachable() const { return unreachable_; }
    /// Set when the lock's name is taken by something that is not a regular file and a lock in
    /// the private folder stands in for it: the user should hear of it, though the program runs as usual.
    const std::optional<LockStandIn>& standIn() const { return standIn_; }
    /// Where this holder listens (empty when it does not).
    const std::filesystem::path& socketPath() const { return socketPath_; }

    /// Sends one request line to the running program and waits up to `wait` for its answer; true
    /// when it took the request. Not answered in time, the request still waits for it.
    bool ask(const std::string& request, std::chrono::milliseconds wait);

    /// For a start whose request was not taken (the running program is quitting): waits up to
    /// `wait` for that program to end and then takes the instance as the first start does. True
    /// when this process holds it now (problem() may still say that it cannot listen).
    bool waitForRunningToEnd(std::chrono::milliseconds wait);

    /// The listening socket, handed over (-1 when none); the lock stays with this object, which
    /// must live as long as the program runs.
    int releaseListener();

private:
    /// Takes the lock on `file` and listens when it is free: 0; otherwise the lock's errno.
    int takeIfFree(int file);

    std::filesystem::path folder_;
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lock_ = -1;
    int listener_ = -1;
    int connection_ = -1;
    std::string problem_;
    std::string unreachable_;
    std::optional<pid_t> runningProcess_;
    std::optional<pid_t> previousHolder_;
    std::optional<LockStandIn> standIn_;
};

/// The running program's end: answers the requests that later starts send, without ever waiting
/// for a peer: what a peer has sent is kept until its line is whole.
class InstanceRequests {
public:
    /// Peers that have not sent a whole line are dropped after this long, and the oldest when
    /// more than `maximumPending` wait (every peer is read as it is accepted, so one whose line
    /// is already there is answered first).
    static constexpr std::chrono::seconds pendingLimit{5};
    static constexpr size_t maximumPending = 16;

    explicit InstanceRequests(int listener);
    ~InstanceRequests();
    InstanceRequests(const InstanceRequests&) = delete;
    InstanceRequests& operator=(const InstanceRequests&) = delete;

    /// Readable when a start connects or a peer has sent something (-1 when there is no listener).
    int descriptor() const { return poller_; }
    /// Does what is ready and returns: takes new connections, reads what the peers sent, and
    /// hands each whole line to `handle`, answering whether it was taken. Connections of other
    /// users, peers that end or overflow before a line break, and peers that closed their end
    /// (they gave up waiting for the answer), are closed unheard.
    void serve(const std::function<bool(const std::string& request)>& handle);
    /// Stops listening and drops every peer: from now on a later start gets no answer here.
    void close();

private:
    struct Peer {
        std::string received;
        std::chrono::steady_clock::time_point since;
    };
    void accept(const std::function<bool(const std::string&)>& handle);
    /// Takes what the peer sent; a whole line is handled and answered, and the peer dropped then,
    /// or when it ended or sent too much.
    void read(int connection, const std::function<bool(const std::string&)>& handle);
    void drop(int connection);

    int listener_ = -1;
    int poller_ = -1;
    std::map<int, Peer> peers_;
};

}  // namespace platform
