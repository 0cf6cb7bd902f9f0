#include "StoreTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using namespace kaveltest;

TEST_F(StoreTest, AWriteWaitsForTheOtherWritersShortTransaction) {
    auto store = migratedStore();
    store.insertMeeting("m", std::nullopt, {}, {}, "", "old", std::nullopt, std::nullopt);

    RawDatabase other(file());
    other.exec("BEGIN IMMEDIATE; INSERT INTO dictations (timestamp) VALUES ('2026-03-01T00:00:00Z');");
    // Readers are not blocked by the open write (write-ahead log).
    EXPECT_EQ(store.meeting(1)->formattedNotes, "old");

    std::atomic<bool> committed{false};
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        committed = true;
        other.exec("COMMIT");
    });
    store.updateMeetingNotes(1, "new");  // meets the lock, waits, then writes
    finisher.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(store.meeting(1)->formattedNotes, "new");
    EXPECT_EQ(store.recentDictations(10).size(), 1u);
}

TEST_F(StoreTest, AWriteThatOutwaitsTheTimeoutFailsAsBusy) {
    migratedStore().insertMeeting("m", std::nullopt, {}, {}, "", "old", std::nullopt, std::nullopt);
    kavel::DictationStore impatient(file(), kavel::DictationStoreConfig{std::chrono::milliseconds(100)});
    RawDatabase other(file());
    other.exec("BEGIN IMMEDIATE; UPDATE meetings SET title = 'held';");
    expectKavelDBError([&] { impatient.updateMeetingNotes(1, "new"); }, SQLITE_BUSY);
    expectKavelDBError([&] { impatient.insertDictation("lost?", 1, "", {}, {}); }, SQLITE_BUSY);
    other.exec("ROLLBACK");
    EXPECT_EQ(impatient.meeting(1)->formattedNotes, "old");
}

TEST_F(StoreTest, ConcurrentWritersFromTwoThreadsLoseNothing) {
    migratedStore();
    const kavel::DictationStore first(file());
    const kavel::DictationStore second(file());
    auto writer = [](const kavel::DictationStore& store, const std::string& tag) {
        for (int i = 0; i < 150; ++i) store.insertDictation(numbered(tag, i), 1, "", {}, {});
    };
    std::thread a(writer, std::cref(first), "a");
    std::thread b([&] {
        for (int i = 0; i < 150; ++i) {
            second.insertMeeting(numbered("b", i), std::nullopt, {}, {}, "x", "", std::nullopt, std::nullopt);
        }
    });
    writer(second, "c");
    a.join();
    b.join();
    EXPECT_EQ(first.dictationStats().totalSessions, 300);
    EXPECT_EQ(first.meetingStats().totalMeetings, 150);
}

}  // namespace
