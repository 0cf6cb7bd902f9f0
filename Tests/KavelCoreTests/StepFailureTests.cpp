#include "StoreTestSupport.h"

namespace {

using namespace kaveltest;

std::string padded(const std::string& marker) {
    return marker + std::string(120, '.');
}

// A damaged page in the middle of a table: the failing row step must be reported, never turned
// into a shorter list, "no record" or zero statistics.
TEST_F(StoreTest, ADamagedDictationPageIsAnErrorNotAShortList) {
    {
        auto store = migratedStore();
        for (int i = 1; i <= 300; ++i) store.insertDictation(padded(numbered("row-", i) + "-"), 1, "", {}, {});
    }
    corruptPageContaining(file(), "row-150-");
    kavel::DictationStore store(file());

    EXPECT_EQ(store.recentDictations(3).size(), 3u);  // the newest rows sit on intact pages
    expectKavelDBError([&] { store.recentDictations(1000); }, SQLITE_CORRUPT);
    expectKavelDBError([&] { store.dictation(150); }, SQLITE_CORRUPT);
    expectKavelDBError([&] { store.dictationStats(); }, SQLITE_CORRUPT);
    EXPECT_TRUE(store.dictation(300).has_value());
}

TEST_F(StoreTest, ADamagedMeetingOrFolderPageIsAnError) {
    {
        auto store = migratedStore();
        for (int i = 1; i <= 200; ++i) {
            store.insertMeeting(padded(numbered("meeting-", i) + "-"), std::nullopt, {}, {}, "w", "", std::nullopt,
                                std::nullopt);
            store.createFolder(padded(numbered("folder-", i) + "-"));
        }
    }
    corruptPageContaining(file(), "meeting-100-");
    corruptPageContaining(file(), "folder-100-");
    kavel::DictationStore store(file());

    EXPECT_EQ(store.recentMeetings(2).size(), 2u);
    expectKavelDBError([&] { store.recentMeetings(1000); }, SQLITE_CORRUPT);
    expectKavelDBError([&] { store.meeting(100); }, SQLITE_CORRUPT);
    expectKavelDBError([&] { store.meetingStats(); }, SQLITE_CORRUPT);
    expectKavelDBError([&] { store.listFolders(); }, SQLITE_CORRUPT);
}

}  // namespace
