// The running program's end of the single-instance socket on the real Qt main loop, as the program
// wires it: peers that connect and send nothing, send half a line, or connect again and again do
// not hold the main loop up (a timer set meanwhile fires while they wait), and a later start still
// hands over, once.
#include "KavelNativeApp/Desktop/LaterStartListener.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/UnixSocketPeer.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;

class LaterStartListenerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }
    void SetUp() override {
        if (!QCoreApplication::instance()) GTEST_SKIP() << "needs the test X server (scripts/with-services)";
    }
};

}  // namespace

TEST_F(LaterStartListenerTest, SilentHalfSentAndReconnectingPeersDoNotHoldTheMainLoopAndALaterStartHandsOver) {
    testsupport::TemporaryDirectory root;
    platform::SingleInstance holder(root / "support");
    ASSERT_EQ(holder.problem(), "");
    int opened = 0;
    kavel::app::LaterStartListener listener(holder.releaseListener(), [&](const std::string& request) {
        if (request != "open") return false;
        ++opened;
        return true;
    });

    // Only a hang runs this long.
    constexpr auto generously = std::chrono::seconds(30);
    std::atomic<bool> done = false;
    std::atomic<bool> answered = false;
    std::atomic<bool> answeredAfterTheirEnds = false;
    std::promise<void> ticked;
    bool tickedWhilePeersWait = false;
    QObject mainLoop;  // goes first: what is still due on it is dropped with it
    std::thread peers([&] {
        std::vector<int> kept;
        for (int i = 0; i < 8; ++i) kept.push_back(testsupport::connectToUnixSocket(holder.socketPath()));  // silent
        for (int i = 0; i < 4; ++i) {
            const int halfSent = testsupport::connectToUnixSocket(holder.socketPath());
            (void)!::send(halfSent, "open", 4, MSG_NOSIGNAL);  // no line break
            kept.push_back(halfSent);
        }
        {
            platform::SingleInstance later(root / "support");
            answered = later.runningElsewhere() && later.ask("open", generously);
        }
        // A timer set on the main loop now fires while the silent and half-sent peers still wait.
        QMetaObject::invokeMethod(
            &mainLoop, [&] { QTimer::singleShot(10, &mainLoop, [&] { ticked.set_value(); }); }, Qt::QueuedConnection);
        tickedWhilePeersWait = ticked.get_future().wait_for(generously) == std::future_status::ready;
        // One that connects again and again, sending nothing; it does not wait when the holder's
        // queue of connections is full.
        for (int i = 0; i < 500; ++i) {
            const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, holder.socketPath().c_str(), sizeof address.sun_path - 1);
            (void)::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(peer);
        }
        // The half-sent peers end without their line break; a start after them all is the only other
        // request.
        for (const int peer : kept)
            if (peer >= 0) ::close(peer);
        {
            platform::SingleInstance later(root / "support");
            answeredAfterTheirEnds = later.runningElsewhere() && later.ask("open", generously);
        }
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + 4 * generously;
    while (!done && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    peers.join();

    EXPECT_TRUE(answered);
    EXPECT_TRUE(tickedWhilePeersWait) << "the main loop was held up";
    EXPECT_TRUE(answeredAfterTheirEnds);
    EXPECT_EQ(opened, 2) << "only the later starts' whole lines are requests";
}
