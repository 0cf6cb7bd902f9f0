// One program per folder: the holder, a later claim handing its request over, a holder killed
// outright, a holder that stopped answering (it quits), peers that send nothing or half a line,
// another user's process, and a folder where no lock can be made. A lock is held per open file, so
// two claims in one process behave as two processes do; the killed holder and the other user's
// process are child processes.
#include "Platform/Core/SingleInstance.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/UnixSocketPeer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Only a hang runs this long.
constexpr std::chrono::seconds generously{30};

// Serves as the program does, whenever the socket is readable, until `done`: a request arrives
// whenever the asking thread gets to send it. False when `done` never came.
bool serveUntil(InstanceRequests& requests, const std::function<bool(const std::string&)>& handle,
                const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + generously;
    for (;;) {
        requests.serve(handle);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd readable{requests.descriptor(), POLLIN, 0};
        ::poll(&readable, 1, 100);
    }
}

}  // namespace

TEST(SingleInstance, ALaterClaimHandsItsRequestToTheHolderAndAnotherFolderIsApart) {
    testsupport::TemporaryDirectory root;
    SingleInstance holder(root / "support");
    ASSERT_FALSE(holder.runningElsewhere());
    ASSERT_EQ(holder.problem(), "");
    InstanceRequests requests(holder.releaseListener());
    ASSERT_GE(requests.descriptor(), 0);

    SingleInstance later(root / "support");
    ASSERT_TRUE(later.runningElsewhere());
    EXPECT_EQ(later.runningProcess(), ::getpid());
    std::vector<std::string> heard;
    std::thread serving([&] {
        serveUntil(
            requests,
            [&](const std::string& request) {
                heard.push_back(request);
                return request == "open";
            },
            [&] { return !heard.empty(); });
    });
    EXPECT_TRUE(later.ask("open", generously));
    serving.join();
    EXPECT_EQ(heard, std::vector<std::string>{"open"});

    // A request the holder does not take is answered so.
    SingleInstance unknown(root / "support");
    bool refused = false;
    std::thread refusing([&] {
        serveUntil(
            requests,
            [&](const std::string&) {
                refused = true;
                return false;
            },
            [&] { return refused; });
    });
    EXPECT_FALSE(unknown.ask("close", generously));
    refusing.join();
    EXPECT_TRUE(refused);

    SingleInstance elsewhere(root / "other");
    EXPECT_FALSE(elsewhere.runningElsewhere());
    EXPECT_EQ(elsewhere.problem(), "");
}

TEST(SingleInstance, AHolderKilledOutrightLeavesNothingThatBlocksTheNextClaim) {
    testsupport::TemporaryDirectory root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance holder(root / "support");
        const char answer = holder.runningElsewhere() ? 'n' : 'y';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    {
        SingleInstance blocked(root / "support");
        EXPECT_TRUE(blocked.runningElsewhere());
        EXPECT_EQ(blocked.runningProcess(), child);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(fs::exists(root / "support" / SingleInstance::lockFileName));
    SingleInstance next(root / "support");
    EXPECT_FALSE(next.runningElsewhere());
    EXPECT_EQ(next.problem(), "");
    InstanceRequests requests(next.releaseListener());
    EXPECT_GE(requests.descriptor(), 0) << "the killed holder's name is still taken";
}

TEST(SingleInstance, WithoutALockFileTheProgramRunsOnItsOwnAndSaysWhy) {
    testsupport::TemporaryDirectory root;
    fs::create_directories(root / "support" / SingleInstance::lockFileName);  // a folder in its place
    SingleInstance instance(root / "support");
    EXPECT_FALSE(instance.runningElsewhere());
    EXPECT_NE(instance.problem().find("cannot open"), std::string::npos) << instance.problem();
    EXPECT_EQ(instance.releaseListener(), -1);
}

// The holder begins to quit and closes its end: a later start gets no answer and waits for the
// holder to end, then holds the instance itself and answers the next start.
TEST(SingleInstance, AStartThatFindsTheHolderQuittingWaitsForItToEndAndThenTakesOver) {
    testsupport::TemporaryDirectory root;
    auto holder = std::make_unique<SingleInstance>(root / "support");
    auto requests = std::make_unique<InstanceRequests>(holder->releaseListener());
    requests->close();

    SingleInstance later(root / "support");
    ASSERT_TRUE(later.runningElsewhere());
    EXPECT_FALSE(later.ask("open", std::chrono::seconds(2)));
    EXPECT_FALSE(later.waitForRunningToEnd(std::chrono::milliseconds(200))) << "the holder still runs";
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        requests.reset();
        holder.reset();
    });
    EXPECT_TRUE(later.waitForRunningToEnd(std::chrono::seconds(10)));
    ending.join();
    EXPECT_FALSE(later.runningElsewhere());
    EXPECT_EQ(later.problem(), "");

    InstanceRequests answering(later.releaseListener());
    SingleInstance third(root / "support");
    ASSERT_TRUE(third.runningElsewhere());
    EXPECT_EQ(third.runningProcess(), ::getpid());
    bool answered = false;
    std::thread serving([&] {
        serveUntil(
            answering,
            [&](const std::string& request) {
                answered = true;
                return request == "open";
            },
            [&] { return answered; });
    });
    EXPECT_TRUE(third.ask("open", generously));
    serving.join();
}

// "open" without its line break is no request, however long it waits or when its peer ends; a
// silent peer holds nothing up; a whole line that arrives in pieces is one request.
TEST(SingleInstance, OnlyAWholeLineIsARequestAndServingNeverWaitsForAPeer) {
    testsupport::TemporaryDirectory root;
    SingleInstance holder(root / "support");
    ASSERT_EQ(holder.problem(), "");
    InstanceRequests requests(holder.releaseListener());
    std::vector<std::string> heard;
    const int silent = testsupport::connectToUnixSocket(holder.socketPath());
    const int halfSent = testsupport::connectToUnixSocket(holder.socketPath());
    const int ended = testsupport::connectToUnixSocket(holder.socketPath());
    ASSERT_GE(silent, 0);
    // Serving runs on its own thread while the silent peer stays connected; a serve that waits
    // for a peer is let go, by the peers ending, only once twice the serving bound has passed.
    const auto serveWhilePeersWait = [&](const std::function<bool()>& done) {
        auto serving = std::async(std::launch::async, [&] {
            return serveUntil(
                requests,
                [&](const std::string& request) {
                    heard.push_back(request);
                    return true;
                },
                done);
        });
        if (serving.wait_for(2 * generously) == std::future_status::ready) return serving.get();
        for (const int peer : {silent, halfSent, ended}) ::shutdown(peer, SHUT_RDWR);
        serving.wait();
        return false;
    };
    const auto closedByHolder = [](int peer) {
        pollfd readable{peer, POLLIN, 0};
        return ::poll(&readable, 1, 0) == 1;
    };

    ASSERT_EQ(::send(halfSent, "op", 2, MSG_NOSIGNAL), 2);
    ASSERT_EQ(::send(ended, "open", 4, MSG_NOSIGNAL), 4);
    ::shutdown(ended, SHUT_WR);
    EXPECT_TRUE(serveWhilePeersWait([&] { return closedByHolder(ended); })) << "serving waited for a peer";
    EXPECT_THAT(heard, testing::IsEmpty());
    char answer[8] = {};
    EXPECT_EQ(::recv(ended, answer, sizeof answer, MSG_DONTWAIT), 0) << "closed unanswered";

    ASSERT_EQ(::send(halfSent, "en\n", 3, MSG_NOSIGNAL), 3);
    EXPECT_TRUE(serveWhilePeersWait([&] { return !heard.empty(); })) << "serving waited for a peer";
    EXPECT_EQ(heard, std::vector<std::string>{"open"});
    EXPECT_EQ(::recv(halfSent, answer, sizeof answer, MSG_DONTWAIT), 3);
    EXPECT_STREQ(answer, "ok\n");
    ::close(silent);
    ::close(halfSent);
    ::close(ended);
}

// A holder that is busy or stopped takes no connection, and its queue fills up: a later start
// neither waits in `connect` nor hangs, and says why it could not hand over.
TEST(SingleInstance, ALaterStartFindingTheHoldersQueueFullEndsWithinItsBoundAndSaysWhy) {
    testsupport::TemporaryDirectory root;
    auto holder = std::make_unique<SingleInstance>(root / "support");
    ASSERT_EQ(holder->problem(), "");
    std::vector<int> queued;
    for (int peer; (peer = testsupport::connectToUnixSocketAtOnce(holder->socketPath())) >= 0 && queued.size() < 1000;)
        queued.push_back(peer);
    ASSERT_GE(queued.size(), 1u);
    ASSERT_LT(queued.size(), 1000u) << "the queue never filled";

    auto later = std::async(std::launch::async, [&] { return std::make_unique<SingleInstance>(root / "support"); });
    const bool ended = later.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) holder.reset();  // lets a start stuck in connect go, so the test can end
    const auto claim = later.get();
    ASSERT_TRUE(ended) << "the later start hung in connect";
    EXPECT_TRUE(claim->runningElsewhere());
    EXPECT_EQ(claim->runningProcess(), ::getpid());
    EXPECT_THAT(claim->unreachable(), testing::HasSubstr("its queue of waiting starts is full"));
    EXPECT_FALSE(claim->ask("open", std::chrono::milliseconds(100)));
    for (const int peer : queued) ::close(peer);
}

// Twenty starts connect while the holder is busy, and the first of them has sent its whole "open":
// the holder reads every peer it accepts before it drops any, so that request is heard and taken.
TEST(SingleInstance, AWholeRequestAmongTwentyPeersConnectingAtOnceIsHeard) {
    for (const size_t asking : {size_t{0}, size_t{3}, size_t{19}}) {
        SCOPED_TRACE("the asking peer is number " + std::to_string(asking));
        testsupport::TemporaryDirectory root;
        SingleInstance holder(root / "support");
        ASSERT_EQ(holder.problem(), "");
        InstanceRequests requests(holder.releaseListener());
        std::vector<std::string> heard;
        const auto serve = [&] {
            requests.serve([&](const std::string& request) {
                heard.push_back(request);
                return request == "open";
            });
        };
        std::vector<int> peers;
        while (peers.size() < 20) {
            const int peer = testsupport::connectToUnixSocketAtOnce(holder.socketPath());
            if (peer < 0) {
                serve();  // the queue is full: the holder gets to it now
                continue;
            }
            if (peers.size() == asking) {
                ASSERT_EQ(::send(peer, "open\n", 5, MSG_NOSIGNAL), 5);
            }
            peers.push_back(peer);
        }
        serve();
        EXPECT_EQ(heard, std::vector<std::string>{"open"});
        char answer[8] = {};
        pollfd readable{peers[asking], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "no answer";
        EXPECT_EQ(::recv(peers[asking], answer, sizeof answer, 0), 3);
        EXPECT_STREQ(answer, "ok\n");
        for (const int peer : peers) ::close(peer);
    }
}

// A start gives up on a holder that does not serve (it is stopped, or busy) and ends. Its request
// still waits in the socket when the holder serves again, and is not acted on: only the start that
// still waits for its answer is heard.
TEST(SingleInstance, TheRequestOfAStartThatGaveUpIsNotActedOnWhenTheHolderServesAgain) {
    testsupport::TemporaryDirectory root;
    SingleInstance holder(root / "support");
    ASSERT_EQ(holder.problem(), "");
    InstanceRequests requests(holder.releaseListener());
    {
        SingleInstance gaveUp(root / "support");
        ASSERT_TRUE(gaveUp.runningElsewhere());
        EXPECT_FALSE(gaveUp.ask("open", std::chrono::milliseconds(100)));
        EXPECT_FALSE(gaveUp.waitForRunningToEnd(std::chrono::milliseconds(100)));
    }
    SingleInstance waiting(root / "support");
    ASSERT_TRUE(waiting.runningElsewhere());
    std::vector<std::string> heard;
    std::atomic<bool> answered{false};
    std::thread serving([&] {
        serveUntil(
            requests,
            [&](const std::string& request) {
                heard.push_back(request);
                return request == "open";
            },
            [&] { return answered.load(); });
    });
    EXPECT_TRUE(waiting.ask("open", generously));
    answered = true;
    serving.join();
    EXPECT_EQ(heard, std::vector<std::string>{"open"}) << "a request of the start that gave up was acted on";
}

// A named pipe (or another non-file) where the lock file belongs cannot be the lock: a lock file in
// the program's private folder stands in for it, so a later start still finds the holder and hands
// its request over, and both say what they found.
TEST(SingleInstance, ANamedPipeAtTheLockGivesWayToALockInThePrivateFolderAndOneProgramRuns) {
    testsupport::TemporaryDirectory root;
    fs::create_directories(root / "support");
    const fs::path lock = root / "support" / SingleInstance::lockFileName;
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    SingleInstance first(root / "support");
    ASSERT_FALSE(first.runningElsewhere());
    EXPECT_EQ(first.problem(), "");
    InstanceRequests requests(first.releaseListener());
    ASSERT_GE(requests.descriptor(), 0);

    SingleInstance second(root / "support");
    ASSERT_TRUE(second.runningElsewhere()) << second.problem();
    EXPECT_EQ(second.runningProcess(), ::getpid());
    bool heard = false;
    std::thread serving([&] {
        serveUntil(
            requests,
            [&](const std::string& request) {
                heard = true;
                return request == "open";
            },
            [&] { return heard; });
    });
    EXPECT_TRUE(second.ask("open", generously));
    serving.join();

    const fs::path standIn = root / "support" / SingleInstance::socketFolderName / SingleInstance::lockFileName;
    for (const SingleInstance* instance : {&first, &second}) {
        ASSERT_TRUE(instance->standIn().has_value());
        EXPECT_EQ(instance->standIn()->refused, lock);
        EXPECT_EQ(instance->standIn()->kind, "a named pipe");
        EXPECT_EQ(instance->standIn()->lock, standIn);
    }
    EXPECT_TRUE(fs::is_fifo(lock)) << "the pipe is not the program's to remove";
    EXPECT_TRUE(fs::is_regular_file(standIn));
    struct stat folder {};
    ASSERT_EQ(::lstat(standIn.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// Without a runtime folder, a support folder that the group may write to (a umask of 002) gets
// a private folder of the program's own for the socket, and a later start still hands over.
TEST(SingleInstance, AGroupWritableFolderWithoutARuntimeFolderListensInAPrivateFolderOfItsOwn) {
    testsupport::TemporaryDirectory root;
    testsupport::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    const fs::path support = root / "support";
    fs::create_directories(support);
    ASSERT_EQ(::chmod(support.c_str(), 0775), 0);
    SingleInstance holder(support);
    ASSERT_FALSE(holder.runningElsewhere());
    EXPECT_EQ(holder.problem(), "");
    const fs::path folder = support / SingleInstance::socketFolderName;
    EXPECT_EQ(holder.socketPath(), folder / SingleInstance::socketFileName);
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    InstanceRequests requests(holder.releaseListener());

    SingleInstance later(support);
    ASSERT_TRUE(later.runningElsewhere());
    bool served = false;
    std::thread serving([&] {
        serveUntil(
            requests,
            [&](const std::string& request) {
                served = true;
                return request == "open";
            },
            [&] { return served; });
    });
    EXPECT_TRUE(later.ask("open", generously));
    serving.join();

    // A folder of that name that is not private (or not a folder) is not used.
    testsupport::TemporaryDirectory other;
    fs::create_directories(other / "support" / SingleInstance::socketFolderName);
    ::chmod((other / "support").c_str(), 0775);
    ::chmod((other / "support" / SingleInstance::socketFolderName).c_str(), 0775);
    SingleInstance open(other / "support");
    EXPECT_THAT(open.problem(), testing::HasSubstr("no folder that only this user can write to"));
}

// The holder's process id as the lock file gives it: a number past the range of process ids names
// no process (cut to a pid_t, 2^32 + 1 would be "process 1").
TEST(SingleInstance, AProcessIdPastThePidRangeNamesNoProcess) {
    for (const std::string written : {"4294967297\n", "99999999999999999999999\n", "4194305\n"}) {
        SCOPED_TRACE(written);
        testsupport::TemporaryDirectory root;
        fs::create_directories(root / "support");
        const int lock =
            ::open((root / "support" / SingleInstance::lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        ASSERT_EQ(::pwrite(lock, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
        SingleInstance later(root / "support");
        EXPECT_TRUE(later.runningElsewhere());
        EXPECT_EQ(later.runningProcess(), std::nullopt);
        EXPECT_EQ(later.unreachable(), "it has not written where it listens");
        ::close(lock);
    }
}

namespace {

// What a process of another user (nobody) manages against the instance's names: it binds the
// abstract name that an earlier build derived from the lock file, then tries to bind each of
// `sockets`, and answers "ok" to whoever connects to what it bound. Its report (one letter per
// name: upper case for taken) comes through `report`.
pid_t squatAsAnotherUser(const std::string& abstractName, const std::vector<fs::path>& sockets, int report) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(3);
    std::vector<pollfd> bound;
    std::string said;
    const auto take = [&](const sockaddr_un& address, socklen_t length, char letter) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool took =
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(listener, 8) == 0;
        said += took ? static_cast<char>(letter - 'a' + 'A') : letter;
        if (took) bound.push_back({listener, POLLIN, 0});
    };
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    std::memcpy(abstract.sun_path + 1, abstractName.data(), abstractName.size());
    take(abstract, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size()), 'a');
    for (const auto& socket : sockets) {
        sockaddr_un path{};
        path.sun_family = AF_UNIX;
        std::strncpy(path.sun_path, socket.c_str(), sizeof path.sun_path - 1);
        take(path, sizeof path, 'f');
    }
    (void)!::write(report, said.data(), said.size());
    for (;;) {
        if (::poll(bound.data(), bound.size(), -1) <= 0) continue;
        for (const auto& listener : bound) {
            if (!(listener.revents & POLLIN)) continue;
            const int peer = ::accept(listener.fd, nullptr, nullptr);
            if (peer >= 0) (void)!::send(peer, "ok\n", 3, MSG_NOSIGNAL);
            if (peer >= 0) ::close(peer);
        }
    }
}

// Connects to `socket` as nobody and asks for "open": 'c' when it connected, 'n' when it could not.
char askAsAnotherUser(const fs::path& socket) {
    int report[2];
    if (::pipe(report) != 0) return '?';
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const int peer = testsupport::connectToUnixSocket(socket);
        const char said = peer >= 0 ? 'c' : 'n';
        if (peer >= 0) (void)!::send(peer, "open\n", 5, MSG_NOSIGNAL);
        (void)!::write(report[1], &said, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char said = '?';
    (void)!::read(report[0], &said, 1);
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

struct RuntimeFolderCase {
    const char* name;
    // The value of XDG_RUNTIME_DIR under the test's root ("" unsets it), and that folder's mode.
    const char* runtimeFolder;
    mode_t mode;
    bool socketInRuntimeFolder;
};

class SingleInstanceOtherUser : public testing::TestWithParam<RuntimeFolderCase> {};

}  // namespace

// Another local user starts first and binds every name it can find. Its process can neither take
// the name this user's program listens on nor answer in its place, and a later start of this user
// still reaches the holder. The runtime folder is used only when it is this user's alone.
TEST_P(SingleInstanceOtherUser, CanNeitherTakeNorAnswerTheNameAndALaterStartStillHandsOver) {
    if (::getuid() != 0) GTEST_SKIP() << "runs a process as another user: needs root";
    testsupport::TemporaryDirectory root;
    ::chmod(root.path().c_str(), 0755);  // as a home folder is: others may look, not write
    const fs::path support = root / "support";
    fs::create_directories(support);
    ::chmod(support.c_str(), 0755);
    testsupport::ScopedEnvironment environment;
    fs::path expectedSocket = support / SingleInstance::socketFileName;
    const std::string folderName = GetParam().runtimeFolder;
    // The lock file exists before anyone starts, so its identity (and the names made of it) is known.
    const int lockFile = ::open((support / SingleInstance::lockFileName).c_str(), O_RDWR | O_CREAT, 0600);
    struct stat identity {};
    ASSERT_EQ(::fstat(lockFile, &identity), 0);
    ::close(lockFile);
    const std::string identityName = std::to_string(identity.st_dev) + "-" + std::to_string(identity.st_ino);
    if (folderName.empty()) {
        environment.unset("XDG_RUNTIME_DIR");
    } else {
        const fs::path folder = root / folderName;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), GetParam().mode);
        environment.set("XDG_RUNTIME_DIR", folder.string());
        if (GetParam().socketInRuntimeFolder) expectedSocket = folder / ("kavel-" + identityName + ".socket");
    }
    const fs::path runtimeSocket =
        folderName.empty() ? expectedSocket : root / folderName / ("kavel-" + identityName + ".socket");

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t squatter =
        squatAsAnotherUser("kavel-instance-0-" + identityName, {expectedSocket, runtimeSocket}, report[1]);
    ::close(report[1]);
    char said[3] = {};
    ASSERT_EQ(::read(report[0], said, 3), 3);
    ::close(report[0]);
    EXPECT_EQ(said[1], 'f') << "the other user bound the socket this user listens on";

    {
        SingleInstance holder(support);
        EXPECT_FALSE(holder.runningElsewhere());
        EXPECT_EQ(holder.problem(), "");
        EXPECT_EQ(holder.socketPath(), expectedSocket);
        InstanceRequests requests(holder.releaseListener());
        std::vector<std::string> heard;
        const auto serve = [&] {
            requests.serve([&](const std::string& request) {
                heard.push_back(request);
                return true;
            });
        };

        EXPECT_EQ(askAsAnotherUser(holder.socketPath()), 'n');
        serve();
        EXPECT_THAT(heard, testing::IsEmpty());

        SingleInstance later(support);
        ASSERT_TRUE(later.runningElsewhere());
        std::thread serving([&] {
            serveUntil(
                requests,
                [&](const std::string& request) {
                    heard.push_back(request);
                    return true;
                },
                [&] { return !heard.empty(); });
        });
        EXPECT_TRUE(later.ask("open", generously));
        serving.join();
        EXPECT_EQ(heard, std::vector<std::string>{"open"});
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, SingleInstanceOtherUser,
                         testing::Values(RuntimeFolderCase{"OwnRuntimeFolder", "runtime", 0700, true},
                                         RuntimeFolderCase{"NoRuntimeFolder", "", 0, false},
                                         RuntimeFolderCase{"SharedRuntimeFolderIsNotUsed", "shared", 01777, false}),
                         [](const testing::TestParamInfo<RuntimeFolderCase>& info) {
                             return std::string(info.param.name);
                         });
