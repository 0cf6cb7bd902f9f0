// The running program's end of the single-instance socket on the real Qt main loop, as the program
// wires it: peers that connect and send nothing, send half a line, or connect again and again do
// not hold the main loop up (a 10 ms timer's lateness is measured meanwhile), and a later start
// still hands over, once.
#include "KavelNativeApp/Desktop/LaterStartListener.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/UnixSocketPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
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

    // The main loop's lateness: how much later than due each tick of a 10 ms timer comes.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.elapsed();
    qint64 worstLateness = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstLateness = std::max(worstLateness, now - lastTick - 10);
        lastTick = now;
    });
    ticks.start();

    std::atomic<bool> done = false;
    std::atomic<bool> answered = false;
    std::vector<int> kept;
    std::thread peers([&] {
        for (int i = 0; i < 8; ++i) kept.push_back(testsupport::connectToUnixSocket(holder.socketPath()));  // silent
        for (int i = 0; i < 4; ++i) {
            const int halfSent = testsupport::connectToUnixSocket(holder.socketPath());
            (void)!::send(halfSent, "open", 4, MSG_NOSIGNAL);  // no line break
            kept.push_back(halfSent);
        }
        // One that connects again and again, sending nothing, for a second.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            const int peer = testsupport::connectToUnixSocket(holder.socketPath());
            if (peer >= 0) ::close(peer);
        }
        platform::SingleInstance later(root / "support");
        answered = later.runningElsewhere() && later.ask("open", std::chrono::seconds(10));
        // The half-sent peers end without their line break.
        for (const int peer : kept)
            if (peer >= 0) ::close(peer);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    peers.join();
    ticks.stop();

    EXPECT_TRUE(answered);
    EXPECT_EQ(opened, 1) << "only the later start's whole line is a request";
    std::cout << "[later-start] worst main-loop lateness: " << worstLateness << " ms\n";
    EXPECT_LT(worstLateness, 250) << "the main loop was held up";
}
