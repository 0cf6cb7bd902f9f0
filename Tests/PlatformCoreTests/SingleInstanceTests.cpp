// One program per folder: the holder, a later claim handing its request over, a holder killed
// outright, and a folder where no lock can be made. A lock is held per open file, so two claims in
// one process behave as two processes do; the killed holder is a child process.
#include "Platform/Core/SingleInstance.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace platform;
namespace fs = std::filesystem;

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
        // The request waits in the socket until the holder looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        requests.serve([&](const std::string& request) {
            heard.push_back(request);
            return request == "open";
        });
    });
    EXPECT_TRUE(later.ask("open", std::chrono::seconds(10)));
    serving.join();
    EXPECT_EQ(heard, std::vector<std::string>{"open"});

    // A request the holder does not take is answered so; one nobody waits for still arrives.
    SingleInstance unknown(root / "support");
    std::thread refusing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        requests.serve([](const std::string&) { return false; });
    });
    EXPECT_FALSE(unknown.ask("close", std::chrono::seconds(10)));
    refusing.join();
    SingleInstance impatient(root / "support");
    EXPECT_FALSE(impatient.ask("open", std::chrono::milliseconds(0)));
    heard.clear();
    requests.serve([&](const std::string& request) {
        heard.push_back(request);
        return true;
    });
    EXPECT_EQ(heard, std::vector<std::string>{"open"});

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
