#include "StoreTestSupport.h"
#include "TestSupport/HangBound.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kaveltest;

// True while thread `tid` of this process sleeps in the kernel, as SQLite's busy wait does between
// its tries ("running" reads as no number).
bool sleepsInTheKernel(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return syscall >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

TEST_F(StoreTest, ConcurrentWriteWaitsForTheOtherWritersShortTransaction) {
    auto store = migratedStore();
    store.insertMeeting("m", std::nullopt, {}, {}, "", "old", std::nullopt, std::nullopt);

    RawDatabase other(file());
    other.exec("BEGIN IMMEDIATE; INSERT INTO dictations (timestamp) VALUES ('2026-03-01T00:00:00Z');");
    // Readers are not blocked by the open write (write-ahead log).
    EXPECT_EQ(store.meeting(1)->formattedNotes, "old");

    std::atomic<bool> committing{false};
    const pid_t writer = ::gettid();
    std::thread finisher([&] {
        // The lock goes once the write has met it and waits (30 s at most, for a write that never does).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!sleepsInTheKernel(writer) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        committing = true;  // set before the lock goes: a write that returns earlier did not wait
        other.exec("COMMIT");
    });
    store.updateMeetingNotes(1, "new");         // meets the lock, waits, then writes
    const bool waitedForTheOther = committing;  // read as the write returns, before the join
    finisher.join();
    EXPECT_TRUE(waitedForTheOther);
    // Both writes landed: the other connection's row and this store's update.
    EXPECT_EQ(store.meeting(1)->formattedNotes, "new");
    const auto dictations = store.recentDictations(10);
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].timestamp, "2026-03-01T00:00:00Z");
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

    // The same with statistics kept, whose connection then takes the store's writes.
    EXPECT_EQ(impatient.dictationStats().totalSessions, 0);
    other.exec("BEGIN IMMEDIATE; UPDATE meetings SET title = 'held';");
    expectKavelDBError([&] { impatient.updateMeetingNotes(1, "new"); }, SQLITE_BUSY);
    expectKavelDBError([&] { impatient.insertDictation("lost?", 1, "", {}, {}); }, SQLITE_BUSY);
    other.exec("ROLLBACK");
    EXPECT_EQ(impatient.meeting(1)->formattedNotes, "old");
    EXPECT_EQ(impatient.dictationStats().totalSessions, 0);
    impatient.updateMeetingNotes(1, "new");
    EXPECT_EQ(impatient.meeting(1)->formattedNotes, "new");
}

// The writers below wait for each other's locks as long as the others keep writing, which on a
// busy machine under a sanitizer may take seconds: their stores wait as only a hang outlasts.
const kavel::DictationStoreConfig onlyAHangOutwaits{
    std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::hangBound)};

// Runs `writes`, failing the test with the error of a write that did not land.
void landsEveryWrite(const std::function<void()>& writes) {
    try {
        writes();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "a write was lost: " << error.what();
    }
}

std::multiset<std::string> storedTexts(const kavel::DictationStore& store) {
    std::multiset<std::string> found;
    for (const auto& row : store.recentDictations(-1)) found.insert(row.rawText);
    return found;
}

std::multiset<std::string> storedTitles(const kavel::DictationStore& store) {
    std::multiset<std::string> found;
    for (const auto& row : store.recentMeetings(1000)) found.insert(row.title);
    return found;
}

std::multiset<std::string> numberedTexts(const std::vector<std::string>& prefixes, int count) {
    std::multiset<std::string> all;
    for (const auto& prefix : prefixes)
        for (int i = 0; i < count; ++i) all.insert(numbered(prefix, i));
    return all;
}

TEST_F(StoreTest, ConcurrentWritersFromTwoThreadsLoseNothing) {
    migratedStore();
    const kavel::DictationStore first(file(), onlyAHangOutwaits);
    const kavel::DictationStore second(file(), onlyAHangOutwaits);
    auto writer = [](const kavel::DictationStore& store, const std::string& tag) {
        landsEveryWrite([&] {
            for (int i = 0; i < 150; ++i) store.insertDictation(numbered(tag, i), 1, "", {}, {});
        });
    };
    std::thread a(writer, std::cref(first), "a");
    std::thread b([&] {
        landsEveryWrite([&] {
            for (int i = 0; i < 150; ++i) {
                second.insertMeeting(numbered("b", i), std::nullopt, {}, {}, "x", "", std::nullopt, std::nullopt);
            }
        });
    });
    writer(second, "c");
    a.join();
    b.join();
    EXPECT_EQ(storedTexts(first), numberedTexts({"a", "c"}, 150));
    EXPECT_EQ(storedTitles(first), numberedTexts({"b"}, 150));
    EXPECT_EQ(first.dictationStats().totalSessions, 300);
    EXPECT_EQ(first.meetingStats().totalMeetings, 150);
}

// One store whose kept statistics take its dictation and meeting writes from two threads at once,
// beside another store writing dictations: the totals it follows are those of the file.
TEST_F(StoreTest, ConcurrentWritersThroughKeptStatisticsLoseNothing) {
    migratedStore();
    const kavel::DictationStore first(file(), onlyAHangOutwaits);
    const kavel::DictationStore second(file(), onlyAHangOutwaits);
    EXPECT_EQ(second.dictationStats().totalSessions, 0);
    std::thread a([&] {
        landsEveryWrite([&] {
            for (int i = 0; i < 100; ++i) first.insertDictation(numbered("a", i), 1, "", {}, {});
        });
    });
    std::thread b([&] {
        landsEveryWrite([&] {
            for (int i = 0; i < 100; ++i) {
                second.insertMeeting(numbered("b", i), std::nullopt, {}, {}, "x", "", std::nullopt, std::nullopt);
                second.updateMeetingNotes(i + 1, "notes");
            }
        });
    });
    landsEveryWrite([&] {
        for (int i = 0; i < 100; ++i) {
            second.insertDictation(numbered("c", i), 1, "", {}, {});
            if (i % 10 == 0) {
                EXPECT_GE(second.dictationStats().totalSessions, i + 1);
            }
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(storedTexts(second), numberedTexts({"a", "c"}, 100));
    EXPECT_EQ(storedTitles(second), numberedTexts({"b"}, 100));
    for (const auto& meeting : second.recentMeetings(1000)) EXPECT_EQ(meeting.formattedNotes, "notes") << meeting.title;
    EXPECT_EQ(second.dictationStats().totalSessions, 200);
    EXPECT_EQ(second.dictationStats().totalWords, 200);
    EXPECT_EQ(second.meetingStats().totalMeetings, 100);
    EXPECT_EQ(kavel::DictationStore(file()).dictationStats(), second.dictationStats());
}

}  // namespace
