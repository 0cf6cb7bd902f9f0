// The history and dictionary pages against a real kavel.db and a real config.json: a small
// stand-in of the controller's data operations (paging within date bounds, saving settings).
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "QtTestApplication.h"
#include "TestSupport/Dictations/SeededDictations.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QApplication>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace kavel::views;
namespace app = kavel::app;
using namespace std::chrono_literals;

namespace {

// Holds nothing and reports each write and removal as done, so the real ConfigStore can be used
// without the system's keyring.
struct NoSecrets : platform::SecretStore {
    platform::SecretReadResult read(std::string_view, std::string_view) override { return {}; }
    bool write(std::string_view, std::string_view, std::string_view) override { return true; }
    bool remove(std::string_view, std::string_view) override { return true; }
    std::string lastError() const override { return ""; }
};

// Carries out the model's requests on the real store and file, then puts the result into the
// state, which is where the tests read the rows back. It owns none of the three objects it refers
// to, so they have to outlive it.
struct StoreActions : testsupport::IdleViewActions {
    app::AppState& state;
    kavel::DictationStore& store;
    app::ConfigStore& configStore;
    StoreActions(app::AppState& s, kavel::DictationStore& d, app::ConfigStore& c)
        : state(s), store(d), configStore(c) {}

    // Loads the first page, or the one after the rows already loaded, within the state's date
    // bounds. With 120 rows and pages of 50 the offsets are 0, 50 and 100, and the pages hold 50,
    // 50 and 20 rows.
    void page(bool append) {
        auto size = state.dictationPageSize();
        auto offset = append ? static_cast<int64_t>(state.dictationRows().size()) : 0;
        auto rows = store.recentDictations(size, offset, state.dictationFromDate(), state.dictationToDate());
        // A full page is taken to mean that more may follow. A total of exactly 100 would
        // therefore still report more after the second page, and the third would come back empty.
        state.setHasMoreDictations(static_cast<int64_t>(rows.size()) == size);
        if (append) {
            auto all = state.dictationRows();
            all.insert(all.end(), rows.begin(), rows.end());
            rows = std::move(all);
        }
        state.setDictationRows(std::move(rows));
    }
    // The change is made on a copy, and the file is written before the state is set, so whoever
    // reacts to the state finds the same settings on disk.
    void updateConfig(const std::function<void(app::AppConfig&)>& change) override {
        auto config = state.config();
        change(config);
        configStore.save(config);
        state.setConfig(config);
    }
    void updateDictationHotkey(const app::HotkeyConfig& h) override {
        updateConfig([&](app::AppConfig& c) { c.dictationHotkey = h; });
    }
    // Missing bounds are cleared in the state, not left as they were. The list then starts over
    // from the first page, because an offset counted under the old bounds means nothing under the
    // new ones.
    void filterDictations(std::optional<SystemTime> from, std::optional<SystemTime> to) override {
        state.setDictationFromDate(from ? std::optional(platform::formatISO8601(*from)) : std::nullopt);
        state.setDictationToDate(to ? std::optional(platform::formatISO8601(*to)) : std::nullopt);
        syncAppState();
    }
    void syncAppState() override { page(false); }
    void loadMoreDictations() override { page(true); }
    // Reloading from the first page keeps the loaded rows and the next offset in step with the
    // store after the removal.
    void deleteDictation(int64_t id) override {
        store.deleteDictation(id);
        syncAppState();
    }
};

class StoreBackedPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Pins local time to UTC before the application starts, so day headings and date bounds
        // don't depend on the machine's zone. The C library takes up the new value with tzset.
        setenv("TZ", "UTC", 1);
        tzset();
        kavel::views::viewtests::ensureApplication();
    }
    void SetUp() override {
        // 120 dictations, one every 6 hours back from now: 30 days of history.
        testsupport::seedDictations(store.databaseURL(),
                                    {.count = 120,
                                     .newestEnd = now,
                                     .spacing = std::chrono::hours(6),
                                     .durationSeconds = 3,
                                     .text = [](int index) { return "dictation " + std::to_string(index + 1); }});
        // The state doesn't see the seeded rows by itself; this loads the first page of them.
        actions.syncAppState();
    }

    // Declared first so that it is destroyed last, after the store and the settings that keep
    // their files in it.
    testsupport::TemporaryDirectory directory;
    // One instant for the whole test, shared by the seeded rows and the model's clock. Whole
    // seconds let a computed bound equal a row's timestamp exactly.
    SystemTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    kavel::DictationStore store{directory.path() / "kavel.db"};
    app::ConfigStore configStore{directory.path() / "config.json", std::make_shared<NoSecrets>()};
    app::AppState state;
    StoreActions actions{state, store, configStore};
    ViewModel model{state, actions, [this] { return now; }};
};

}  // namespace

TEST_F(StoreBackedPages, HistoryPagesThroughTheStoreAndFiltersByDate) {
    EXPECT_EQ(state.dictationRows().size(), 50u);
    EXPECT_TRUE(model.history()["hasMore"].toBool());
    EXPECT_EQ(model.history()["groups"].toList().front().toMap()["header"].toString(), "TODAY");
    // The two calls take the list from 50 rows to 100 and then to 120.
    model.loadMore();
    model.loadMore();
    EXPECT_EQ(state.dictationRows().size(), 120u);
    EXPECT_FALSE(model.history()["hasMore"].toBool());
    // The oldest loaded row is 29.75 days old: five filters besides "All time" would need 31 days.
    EXPECT_EQ(model.history()["filters"].toList().size(), 5);

    model.chooseFilter("last2Days");
    // Rows at now, -6 h, …, -48 h: nine, the bound itself included.
    EXPECT_EQ(state.dictationRows().size(), 9u);
    EXPECT_EQ(state.dictationFromDate(), platform::formatISO8601(now - 48h));
    model.chooseFilter("all");
    // Back to one page, not the 120 rows loaded before, since a new filter starts the list over.
    EXPECT_EQ(state.dictationRows().size(), 50u);
    EXPECT_EQ(state.dictationFromDate(), std::nullopt);

    auto newest = state.dictationRows().front().id;
    model.deleteDictation(newest);
    EXPECT_NE(state.dictationRows().front().id, newest);
    // The store is asked as well, because a row missing from the list alone could still be in the
    // database.
    EXPECT_FALSE(store.dictation(newest));
}

TEST_F(StoreBackedPages, DictionaryChangesAreWrittenToConfigJson) {
    model.openDictionaryForm();
    // The spaces around both entries are there to be trimmed: the file is expected to hold the
    // bare words.
    model.setDictionaryDraft(" Brenvo ", " Brenvo Audio ");
    model.addWord();
    // Parses the file anew at each call, so the expectations see what was written to disk and not
    // what the state holds.
    auto read = [&] {
        std::ifstream in(directory.path() / "config.json");
        return nlohmann::json::parse(in);
    };
    auto words = read()["custom_words"];
    // Guards back(), which is undefined on an empty array.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back()["word"], "Brenvo");
    EXPECT_EQ(words.back()["replacement"], "Brenvo Audio");
    model.removeWord(QString::fromStdString(words.back()["id"].get<std::string>()));
    // Kept in a variable because the loop runs over a part of it; a temporary could be gone before
    // the first step.
    auto after = read();
    for (const auto& w : after["custom_words"]) EXPECT_NE(w["word"], "Brenvo");
    model.setSwitch("openDashboardOnLaunch", false);
    EXPECT_EQ(read()["open_dashboard_on_launch"], false);
}
