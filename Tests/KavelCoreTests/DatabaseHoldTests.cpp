#include "KavelCore/DatabaseHold.h"

#include "StoreTestSupport.h"

namespace {

using namespace kaveltest;

std::filesystem::path companion(const std::filesystem::path& file, const char* suffix) {
    return file.string() + suffix;
}

TEST_F(StoreTest, AHoldKeepsTheLogBetweenCallsAndLeavesTheOtherProgramFree) {
    auto store = migratedStore();
    {
        kavel::DatabaseHold hold(store);
        store.insertDictation("kept in the log", 2, "", utc(2026, 3, 1), utc(2026, 3, 1, 0, 0, 2));
        // The store's own connection has closed, but it was not the last one: the log stays.
        EXPECT_TRUE(std::filesystem::exists(companion(file(), "-wal")));

        // The idle hold takes no lock and holds no snapshot: another program writes at once, and a
        // full checkpoint (which waits for every reader) completes.
        RawDatabase other(file());
        other.exec("BEGIN IMMEDIATE; INSERT INTO dictations (timestamp) VALUES ('2026-03-02T00:00:00Z'); COMMIT;");
        EXPECT_EQ(other.scalar("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
        EXPECT_EQ(store.recentDictations(10).size(), 2u);
    }
    // With the hold gone, the last connection to close folds the log into the file and removes it.
    EXPECT_FALSE(std::filesystem::exists(companion(file(), "-wal")));
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT raw_text FROM dictations WHERE id = 1"), "kept in the log");
}

TEST_F(StoreTest, AHoldOverAPathThatIsNoDatabaseFailsLikeTheStore) {
    std::filesystem::create_directories(file());
    kavel::DictationStore store(file());
    expectKavelDBError([&] { kavel::DatabaseHold hold(store); }, SQLITE_CANTOPEN);
}

}  // namespace
