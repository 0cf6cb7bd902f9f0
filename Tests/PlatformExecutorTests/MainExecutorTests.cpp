/*
 * Checks two executors that run posted blocks, one on a clock that the test moves by hand and one
 * on a thread of its own. The clock tests advance time in steps and compare what ran, and when,
 * with exact values. The loop tests get results back through promises, and wait on the future
 * before reading what a block wrote on the other thread.
 */
#include "Platform/Core/LoopThreadExecutor.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(VirtualClockExecutor, RunsBlocksAtTheirTimesInOrder) {
    testsupport::VirtualClockExecutor main;
    std::vector<std::string> order;
    std::vector<double> times;
    main.postAfter(2.0, [&] {
        order.push_back("late");
        times.push_back(main.elapsedSeconds());
    });
    // Posted after the 2.0 block but due before it, so running in posting order would fail the
    // test.
    main.postAfter(1.0, [&] {
        order.push_back("early");
        times.push_back(main.elapsedSeconds());
        main.post([&] { order.push_back("posted by early"); });
    });
    main.post([&] { order.push_back("now"); });

    main.runUntilIdle();
    EXPECT_EQ(order, std::vector<std::string>{"now"});
    main.advance(0.999);
    EXPECT_EQ(order.size(), 1u);
    // The clock goes from 0.999 to 5.999 and passes both due times in one call. Each block still
    // reads its own due time, 1.0 then 2.0, and the block posted at 1.0 runs before the one due at
    // 2.0.
    main.advance(5.0);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "posted by early", "late"}));
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0}));
    EXPECT_DOUBLE_EQ(main.elapsedSeconds(), 5.999);
}

TEST(VirtualClockExecutor, CancelledBlocksNeverRun) {
    testsupport::VirtualClockExecutor main;
    int fired = 0;
    auto timer = main.postAfter(60.0, [&] { ++fired; });
    EXPECT_EQ(main.pendingCount(), 1);
    timer->cancel();
    // A repeated cancel must change nothing: the pending count stays 0 rather than dropping twice.
    timer->cancel();
    EXPECT_EQ(main.pendingCount(), 0);
    main.advance(120.0);
    EXPECT_EQ(fired, 0);
}

TEST(LoopThreadExecutor, RunsBlocksOnItsThreadAndHonoursCancel) {
    platform::LoopThreadExecutor loop;
    std::promise<bool> onLoop;
    loop.post([&] { onLoop.set_value(loop.isLoopThread()); });
    EXPECT_TRUE(onLoop.get_future().get());
    EXPECT_FALSE(loop.isLoopThread());

    // Set and cancelled from a block on the loop, so the cancel always comes before the block is due;
    // the block after it is due later still.
    bool cancelledRan = false;
    std::promise<void> later;
    loop.post([&] {
        auto cancelled = loop.postAfter(0.01, [&] { cancelledRan = true; });
        cancelled->cancel();
        loop.postAfter(0.02, [&] { later.set_value(); });
    });
    loop.post([] { throw std::runtime_error("a failing block does not end the loop"); });
    // Returns only if the loop still runs timers, and by then the cancelled block's earlier due
    // time has passed.
    later.get_future().get();
    EXPECT_FALSE(cancelledRan);
}

TEST(LoopThreadExecutor, MayBeDestroyedFromOneOfItsOwnBlocks) {
    auto loop = std::make_unique<platform::LoopThreadExecutor>();
    std::promise<void> destroyed;
    loop->post([&] {
        loop.reset();  // its thread finishes this block and ends; it is joined at exit
        destroyed.set_value();
    });
    // The wait orders the reset on the loop's thread before the read of the pointer below.
    destroyed.get_future().get();
    EXPECT_EQ(loop, nullptr);
}

}  // namespace
