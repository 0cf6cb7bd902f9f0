#pragma once
// One running program per folder and user. The first start takes an exclusive lock on a file in
// the folder and listens for the requests of later starts; a later start finds the lock taken and
// hands its request to the running program instead of becoming a second copy of it. The kernel
// drops the lock and the listening name with the process that holds them, so a crashed or killed
// run never blocks the next start and leaves nothing to clean up. The listening name lives in the
// abstract socket namespace (no file beside the lock, no path-length limit) and is derived from
// the lock file's identity; each end checks that the other runs as the same user.
//
//   platform::SingleInstance instance(supportFolder);
//   if (instance.runningElsewhere()) {
//       const bool answered = instance.ask("open", std::chrono::seconds(5));
//       return 0;                                     // the running program does the work
//   }
//   platform::InstanceRequests requests(instance.releaseListener());   // kept by the program
//   // whenever requests.descriptor() is readable:
//   requests.serve([](const std::string& request) { return request == "open"; });
//
// Thread-safety: each object is used by one thread at a time.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class SingleInstance {
public:
    /// The name of the lock file in the folder.
    static constexpr const char* lockFileName = "Kavel.lock";

    /// Takes the instance for `folder` (created when missing), or finds the program that holds it.
    /// A start that coincides with another's waits a moment for the other to listen.
    explicit SingleInstance(const std::filesystem::path& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Another process holds the instance: this one should hand over and end.
    bool runningElsewhere() const { return lock_ < 0 && problem_.empty(); }
    /// Why this process could not take part (an unwritable folder, say): it then runs on its own
    /// and this says why; empty otherwise. Also set when the lock is held but the name to listen
    /// on is taken, so later starts cannot reach this one.
    const std::string& problem() const { return problem_; }
    /// The process that holds the instance, as it wrote itself into the lock file.
    std::optional<pid_t> runningProcess() const { return runningProcess_; }

    /// Sends one request line to the running program and waits up to `wait` for its answer; true
    /// when it took the request. Not answered in time, the request still waits for it.
    bool ask(const std::string& request, std::chrono::milliseconds wait);

    /// The listening socket, handed over (-1 when none); the lock stays with this object, which
    /// must live as long as the program runs.
    int releaseListener();

private:
    int lock_ = -1;
    int listener_ = -1;
    int connection_ = -1;
    std::string problem_;
    std::optional<pid_t> runningProcess_;
};

/// The running program's end: answers the requests that later starts send.
class InstanceRequests {
public:
    explicit InstanceRequests(int listener);
    ~InstanceRequests();
    InstanceRequests(const InstanceRequests&) = delete;
    InstanceRequests& operator=(const InstanceRequests&) = delete;

    /// Readable when a request waits (-1 when there is no listener).
    int descriptor() const { return listener_; }
    /// Takes every waiting request, hands each line to `handle` and answers whether it was taken.
    /// Connections of other users are closed unheard.
    void serve(const std::function<bool(const std::string& request)>& handle);

private:
    int listener_ = -1;
};

}  // namespace platform
