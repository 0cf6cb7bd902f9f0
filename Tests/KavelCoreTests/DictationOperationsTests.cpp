/*
 * Runs the store's dictation calls against a real SQLite file: insert, paging, date bounds, lookup
 * by id, delete and clear. Most tests write through a store from migratedStore() and read back
 * through the same store. Where the stored columns matter, or a row or trigger has to be planted,
 * a RawDatabase opens the same file as a second connection. Expected ids rest on insertion order,
 * with the first row of a fresh file getting id 1.
 */
#include "StoreTestSupport.h"

namespace {

using namespace kaveltest;

std::vector<std::int64_t> idsOf(const std::vector<kavel::DictationRecord>& records) {
    std::vector<std::int64_t> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

TEST_F(StoreTest, InsertStoresTheEndAsTimestampAndCountsWords) {
    auto store = migratedStore();
    // The end lies 900 ms past 09:15:30 and is still stored as 09:15:30Z, so fractions are cut,
    // not rounded. The double space and the newline each separate words once, which gives 5.
    store.insertDictation("one two  three\nfour five", 4.5, "ctx", utc(2026, 3, 1, 9, 15, 0),
                          utc(2026, 3, 1, 9, 15, 30) + std::chrono::milliseconds(900));
    const auto records = store.recentDictations(10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0],
              (kavel::DictationRecord{1, "2026-03-01T09:15:30Z", 4.5, "one two  three\nfour five", "ctx", 5}));

    RawDatabase db(file());
    EXPECT_EQ(db.column("SELECT source || '|' || started_at || '|' || ended_at || '|' || word_count FROM dictations"),
              (std::vector<std::string>{"dictation|2026-03-01T09:15:00Z|2026-03-01T09:15:30Z|5"}));
    EXPECT_EQ(store.dictation(1), records[0]);
}

TEST_F(StoreTest, NullColumnsReadAsEmptyAndZero) {
    auto store = migratedStore();
    // Only the timestamp is given, so the row carries none of the values an insert through the
    // store would supply. Reading it must still yield a complete record.
    RawDatabase(file()).exec("INSERT INTO dictations (timestamp) VALUES ('2026-03-01T00:00:00Z')");
    EXPECT_EQ(store.dictation(1), (kavel::DictationRecord{1, "2026-03-01T00:00:00Z", 0, "", "", 0}));
}

TEST_F(StoreTest, PagesAreNewestInsertFirstWithLimitAndOffset) {
    auto store = migratedStore();
    // Every row shares one end time, so the timestamp cannot decide the order and the ids must.
    const auto sameEnd = utc(2026, 3, 1, 12);
    for (int i = 0; i < 120; ++i) store.insertDictation(numbered("w", i + 1), 1, "", sameEnd, sameEnd);

    const auto first = store.recentDictations(50, 0);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front().id, 120);
    EXPECT_EQ(first.back().id, 71);
    // Offset 50 skips ids 120 to 71, so the second page runs from 70 down to 21 with no overlap
    // and no gap.
    const auto second = store.recentDictations(50, 50);
    EXPECT_EQ(second.front().id, 70);
    EXPECT_EQ(second.back().id, 21);
    EXPECT_TRUE(store.recentDictations(0).empty());
    EXPECT_EQ(store.recentDictations(-1, 100).size(), 20u);  // negative limit: everything after the offset
}

TEST_F(StoreTest, DateBoundsCompareAsTextInclusively) {
    auto store = migratedStore();
    // Rows a to d get ids 1 to 4 in time order. Row a ends one second before the bound used below
    // and row b exactly on it, which shows that both bounds include equality.
    store.insertDictation("a", 1, "", {}, utc(2026, 2, 28, 23, 59, 59));
    store.insertDictation("b", 1, "", {}, utc(2026, 3, 1, 0, 0, 0));
    store.insertDictation("c", 1, "", {}, utc(2026, 3, 1, 0, 0, 1));
    store.insertDictation("d", 1, "", {}, utc(2026, 3, 2, 8, 0, 0));

    const std::string lower = "2026-03-01T00:00:00Z";
    EXPECT_EQ(idsOf(store.recentDictations(10, 0, lower)), (std::vector<std::int64_t>{4, 3, 2}));
    EXPECT_EQ(idsOf(store.recentDictations(10, 0, std::nullopt, lower)), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(idsOf(store.recentDictations(10, 0, lower, "2026-03-01T23:59:59Z")), (std::vector<std::int64_t>{3, 2}));
    // Limit and offset count within the filtered rows: the bounds leave 3 and 2, and skipping one
    // leaves 2.
    EXPECT_EQ(idsOf(store.recentDictations(1, 1, lower, "2026-03-01T23:59:59Z")), (std::vector<std::int64_t>{2}));

    // Bounds are values, never SQL: quotes and comment markers only compare as text.
    EXPECT_EQ(idsOf(store.recentDictations(10, 0, "2026-03-01T00:00:00Z' OR '1'='1")),
              (std::vector<std::int64_t>{4, 3}));
    // Text starting with 9 sorts after the 2026 timestamps, so this upper bound keeps all four
    // rows. In the lower bound before it, row b's timestamp is a proper prefix of the bound and
    // sorts below it, which is why only 4 and 3 remained.
    EXPECT_EQ(store.recentDictations(10, 0, std::nullopt, "9999'; DROP TABLE dictations; --").size(), 4u);
    EXPECT_EQ(store.recentDictations(10).size(), 4u);
}

TEST_F(StoreTest, ValuesWithQuotesAndNulStoreUnchanged) {
    auto store = migratedStore();
    // The explicit length of 36 covers 31 characters, the NUL and the 4 of "tail". Without it the
    // string would end at the NUL and the test would prove nothing about the rest.
    const std::string text = std::string("it's \"quoted\"; DROP TABLE x; --\0tail", 36);
    // The end precedes the start and the duration is negative. The duration is stored as passed,
    // neither derived from the two times nor clamped.
    store.insertDictation(text, -2, "app's", utc(2026, 3, 2), utc(2026, 3, 1));
    const auto record = store.dictation(1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rawText, text);
    EXPECT_EQ(record->appContext, "app's");
    EXPECT_EQ(record->durationSeconds, -2);
}

TEST_F(StoreTest, DeleteAndClearDictations) {
    auto store = migratedStore();
    for (int i = 0; i < 3; ++i) store.insertDictation("x", 1, "", {}, {});
    store.deleteDictation(2);
    store.deleteDictation(99);  // no such row: no error
    EXPECT_EQ(store.dictation(2), std::nullopt);
    EXPECT_EQ(idsOf(store.recentDictations(10)), (std::vector<std::int64_t>{3, 1}));

    store.clearDictations();
    EXPECT_TRUE(store.recentDictations(10).empty());
    store.insertDictation("after", 1, "", {}, {});
    // SQLite restarts a plain rowid at 1 once a table is empty, so getting 4 here shows that the
    // highest id used survives the clear.
    EXPECT_EQ(store.recentDictations(10).at(0).id, 4);  // ids are never reused
}

TEST_F(StoreTest, OutOfRangeLimitsAreRejectedBeforeTheFileIsTouched) {
    // The parent folder does not exist and the store is not migrated, so any attempt to open the
    // file would give a different error or leave a trace on disk.
    kavel::DictationStore store(folder_ / "never" / "kavel.db");
    expectKavelDBError([&] { store.recentDictations(std::int64_t(1) << 31); }, SQLITE_RANGE);
    // The limits fit 32 bits signed: 2147483648 is one above the range and -2147483649 one below
    // it.
    expectKavelDBError([&] { store.recentDictations(10, -(std::int64_t(1) << 31) - 1); }, SQLITE_RANGE);
    expectKavelDBError([&] { store.recentMeetings(std::int64_t(1) << 40); }, SQLITE_RANGE);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "never"));
}

TEST_F(StoreTest, FailedWritesReportTheDatabaseError) {
    auto store = migratedStore();
    RawDatabase db(file());
    db.exec(
        "CREATE TRIGGER no_inserts BEFORE INSERT ON dictations BEGIN SELECT RAISE(ABORT, 'inserts blocked'); END;"
        "CREATE TRIGGER no_deletes BEFORE DELETE ON dictations BEGIN SELECT RAISE(ABORT, 'deletes blocked'); END;"
        "INSERT INTO meetings (title, start_time) VALUES ('m', 't');");
    EXPECT_EQ(expectKavelDBError([&] { store.insertDictation("a", 1, "", {}, {}); }, SQLITE_CONSTRAINT),
              "inserts blocked");
    // A row trigger on delete fires only when there is a row to delete, so inserts must work again
    // before the two delete failures can be provoked.
    db.exec("DROP TRIGGER no_inserts");
    store.insertDictation("a", 1, "", {}, {});
    EXPECT_EQ(expectKavelDBError([&] { store.deleteDictation(1); }, SQLITE_CONSTRAINT), "deletes blocked");
    expectKavelDBError([&] { store.clearDictations(); }, SQLITE_CONSTRAINT);
    EXPECT_EQ(store.recentDictations(10).size(), 1u);
}

}  // namespace
