/*
 * Tests the settings store against real files in a temporary folder and an in-memory keyring. The
 * typical path is to write a text at config.json, load it, save a changed copy and look at the
 * file again. A save with one argument writes the whole record, while a save with a second
 * argument, the record the change started from, merges only what differs into the file. The store
 * remembers what it last read, so the order of loads, edits and saves inside a test matters. The
 * last tests cover hotkey labels, summary routes and the marker files of downloaded models.
 */
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

using kavel::app::AppConfig;
using kavel::app::ConfigStore;
using kavel::app::HotkeyConfig;
using nlohmann::json;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A store with its own folder and keyring. The store is declared last because its initialiser uses
// both members above it. Tests make a new fixture per case, since settings remembered from one
// text would otherwise show up when the next one cannot be read.
struct StoreFixture {
    testsupport::TemporaryDirectory dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    ConfigStore store{dir / "support/config.json", secrets};

    AppConfig loadText(const std::string& text) {
        writeFile(store.configURL(), text);
        return store.load();
    }
    json fileJSON() const { return json::parse(readFile(store.configURL())); }
};

void expectAllDefaults(const AppConfig& c) {
    const AppConfig d;
    for (auto key : AppConfig::allKeys()) {
        // Every AppConfig gets its default word with a fresh id, so two default records differ in
        // this key; the word is checked by its parts below.
        if (key == AppConfig::CodingKeys::customWords) continue;
        EXPECT_EQ(c.jsonValue(key), d.jsonValue(key)) << AppConfig::keyName(key);
    }
    ASSERT_EQ(c.customWords.size(), 1u);
    EXPECT_EQ(c.customWords[0].word, "cavel");
    EXPECT_EQ(c.customWords[0].replacement, "kavel");
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(c.customWords[0].id.size(), 36u);
}

const char* kWordA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* kWordB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace

/// The files beside config.json whose names say that they could not be read.
std::vector<std::filesystem::path> unreadableCopies(const StoreFixture& f) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(f.store.configURL().parent_path()))
        if (entry.path().filename().string().starts_with("config.json.unreadable-")) copies.push_back(entry.path());
    // Directory iteration has no fixed order. Sorting puts a plain name before the same name with
    // a suffix, which lets tests index the copies.
    std::sort(copies.begin(), copies.end());
    return copies;
}

// The arrays sit inside the outer object, so the text is depth + 1 levels deep: nested(63) has 64
// levels and nested(65) has 66.
std::string nested(size_t depth) {
    return "{\"user_name\": \"Ada\", \"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(ConfigStore, UnreadableFilesAreKeptAsideGiveEveryDefaultAndTheNextSaveWritesAWholeFile) {
    const std::string trailingComma = R"({"user_name": "Ada", "custom_words": [],})";
    // Two of these, the array and the bare string, are valid JSON but not an object, and they are
    // treated the same as broken text.
    for (const std::string& text : {std::string(), std::string("{not json"), std::string("[1, 2]"),
                                    std::string("\"text\""), trailingComma, nested(4081)}) {
        // The deeply nested text is more than 8000 characters long, so the trace shows just its
        // start.
        SCOPED_TRACE(text.substr(0, 40));
        StoreFixture f;
        std::vector<ConfigStore::UnreadableFile> told;
        f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { told.push_back(file); };
        AppConfig config = f.loadText(text);
        expectAllDefaults(config);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].copy.parent_path(), f.store.configURL().parent_path());
        EXPECT_TRUE(told[0].copy.filename().string().starts_with("config.json.unreadable-")) << told[0].copy;
        EXPECT_EQ(unreadableCopies(f), std::vector<std::filesystem::path>{told[0].copy});
        EXPECT_EQ(readFile(told[0].copy), text);
        // The file is moved and not copied, so nothing is left at config.json until the save below
        // writes it.
        EXPECT_FALSE(std::filesystem::exists(f.store.configURL()));
        f.store.save(config);
        json written = f.fileJSON();
        EXPECT_EQ(written.size(), AppConfig::keyCount - 4);  // no optionals, no API keys
        EXPECT_EQ(readFile(told[0].copy), text) << "the save leaves the copy as it was";
        // The save finds no file to read, so it has nothing further to report.
        EXPECT_EQ(told.size(), 1u);
    }
    // A file that is not there is no unreadable file: the defaults are the same, but there is no
    // report and no copy.
    StoreFixture missing;
    bool told = false;
    missing.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile&) { told = true; };
    expectAllDefaults(missing.store.load());
    EXPECT_FALSE(std::filesystem::exists(missing.store.configURL())) << "loading never creates the file";
    EXPECT_FALSE(told);
    EXPECT_TRUE(unreadableCopies(missing).empty());
}

// The reason names where the text stops being JSON, never the text (a key may be in it).
TEST(ConfigStore, TheReasonSaysWhyAndShowsNoneOfTheFile) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"{\n  \"openai_api_key\": \"sk-secret\",\n}", "not valid JSON at line 3, column 1"},
        {"{\"openai_api_key\": \"sk-secret", "not valid JSON at line 1, column 29"},
        {"[\"sk-secret\"]", "not a JSON object"},
        {nested(65), "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        std::string reason;
        f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { reason = file.reason; };
        f.loadText(c.text);
        EXPECT_EQ(reason, c.reason) << c.text;
    }
    StoreFixture within;
    bool told = false;
    within.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile&) { told = true; };
    // nested(63) is exactly 64 levels deep with the outer object, the deepest text that the limit
    // in the reason above allows.
    EXPECT_EQ(within.loadText(nested(63)).userName, "Ada") << "at the depth limit the file is read";
    EXPECT_FALSE(told);
}

// A file broken while the program runs (a hand edit) is kept aside by the save that finds it, and
// a copy of the same day keeps its name: the next one gets another.
TEST(ConfigStore, ASaveThatFindsAnUnreadableFileKeepsItAsideAndNeverReplacesAnEarlierCopy) {
    StoreFixture f;
    // This record is both the base of the merged saves below and the source of the name that they
    // write back.
    const AppConfig loaded = f.loadText(R"({"user_name": "Ada"})");
    for (const std::string text : {R"({"user_name": "Ada",})", R"({"user_name": "Bo",})"}) {
        // Each round breaks the file again, the second time over the good one that the first save
        // wrote.
        writeFile(f.store.configURL(), text);
        AppConfig changed = loaded;
        changed.darkMode = true;
        const AppConfig merged = f.store.save(changed, loaded);
        // In the second round the broken text says "Bo", yet "Ada" is written, because nothing is
        // taken from a file that does not parse.
        EXPECT_EQ(merged.userName, "Ada") << "the writer's own record stands for the unreadable file";
        EXPECT_EQ(f.fileJSON()["user_name"], "Ada");
        EXPECT_EQ(f.fileJSON()["dark_mode"], true);
    }
    const auto copies = unreadableCopies(f);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(readFile(copies[0]), R"({"user_name": "Ada",})");
    EXPECT_EQ(readFile(copies[1]), R"({"user_name": "Bo",})");
    // Both copies are made from the same base name, so the second gets "-2" and the first keeps
    // its content.
    EXPECT_EQ(copies[1].string(), copies[0].string() + "-2");
}

// A hand edit that breaks the file while the program runs: the store goes on from the settings it
// read, and the next save on a load (the pill's drag) writes those with its change, keys of
// another version and numbers as written too.
TEST(ConfigStore, AFileBrokenWhileRunningLeavesTheSettingsReadAndTheNextSaveWritesThemWithTheChange) {
    StoreFixture f;
    const std::string good = R"({"user_name": "Ada", "has_completed_onboarding": true, "custom_words": [],
                                 "a_later_count": 123456789012345678901234567890})";
    // This good load is what the store falls back on later. Without it the broken file would give
    // the defaults, as in the tests above.
    f.loadText(good);
    std::vector<ConfigStore::UnreadableFile> told;
    f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { told.push_back(file); };
    writeFile(f.store.configURL(), R"({"user_name": "Ada", "has_completed_onboarding": true,})");
    // The first load finds the broken file and moves it aside; the second finds no file at all.
    // Both must give the remembered settings, and only the first reports anything.
    for (int load = 0; load < 2; ++load) {
        const AppConfig loaded = f.store.load();
        EXPECT_EQ(loaded.userName, "Ada");
        EXPECT_TRUE(loaded.hasCompletedOnboarding);
        // An empty list tells the remembered settings from the defaults, which hold one word.
        EXPECT_TRUE(loaded.customWords.empty());
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(unreadableCopies(f), std::vector<std::filesystem::path>{told[0].copy});

    const AppConfig base = f.store.load();
    AppConfig moved = base;
    moved.indicatorOrigin = kavel::app::CGPointCodable{310, 200};
    // There is no file to merge into at this point, so the save must start from the remembered
    // content. The digits checked below are not part of AppConfig and can come only from there.
    const AppConfig merged = f.store.save(moved, base);
    EXPECT_EQ(merged.userName, "Ada");
    const json written = f.fileJSON();
    EXPECT_EQ(written["user_name"], "Ada");
    EXPECT_EQ(written["has_completed_onboarding"], true);
    EXPECT_EQ(written["custom_words"], json::array());
    EXPECT_EQ(written["indicator_origin"], (json{{"x", 310.0}, {"y", 200.0}}));
    EXPECT_NE(readFile(f.store.configURL()).find("\"a_later_count\": 123456789012345678901234567890,"),
              std::string::npos);
}

// Without a free descriptor the file cannot be opened, which says nothing of the file: it stays,
// and the store goes on from the settings it read. Run in a child, whose descriptors the test
// fills; the child's findings come back through a pipe opened before.
TEST(ConfigStore, AFileThatCannotBeOpenedForWantOfADescriptorStaysAndTheSettingsReadGoOn) {
    StoreFixture f;
    const std::string good = R"({"user_name": "Ada", "has_completed_onboarding": true})";
    writeFile(f.store.configURL(), good);
    int findings[2];
    // Opened before the fork so that both processes hold it, and before the child uses up its
    // descriptors.
    ASSERT_EQ(::pipe(findings), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(findings[0]);
        // A failed expectation in the child would not count in the parent's result, so the child
        // collects plain lines and the parent compares them in one go.
        std::string said;
        const auto say = [&](const std::string& line) { said += line + "\n"; };
        // This line must not appear in the expected text, which shows that the open failure was
        // not reported as an unreadable file.
        f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { say("told: " + file.reason); };
        // Read while descriptors are still free, so that the store has settings to go on from.
        const AppConfig before = f.store.load();
        rlimit few{};
        ::getrlimit(RLIMIT_NOFILE, &few);
        // A low soft limit keeps the filling loop short. It is capped by the hard limit because
        // setrlimit refuses a soft limit above it.
        few.rlim_cur = std::min<rlim_t>(few.rlim_max, 64);
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> filled;
        // Opens until a call fails. The errno of that last call is checked next, since any other
        // error than EMFILE would mean that the table is not full.
        for (int spare; (spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filled.push_back(spare);
        if (errno != EMFILE) say("filling the descriptors ended with " + std::string(std::strerror(errno)));
        const AppConfig during = f.store.load();
        say("during: " + during.userName + (during.hasCompletedOnboarding ? " onboarded" : ""));
        AppConfig moved = during;
        moved.indicatorOrigin = kavel::app::CGPointCodable{310, 200};
        // The save returns the record but cannot read the file it would merge into. It leaves that
        // file alone, as the parent checks at the end.
        say("saved: " + f.store.save(moved, during).userName);
        // With descriptors free again the next load can open the file. The pipe's end is not in
        // this list, so the findings can still be written.
        for (const int spare : filled) ::close(spare);
        say("after: " + f.store.load().userName + " from " + before.userName);
        ::_exit(::write(findings[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(findings[1]);
    std::string said;
    char buffer[512];
    // read returns 0 only when no write end is open any more. That is why the parent closes its
    // own end first; otherwise this loop would wait forever after the child is gone.
    for (ssize_t got; (got = ::read(findings[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    ::close(findings[0]);
    int status = 0;
    // Waits for this child alone, so that none is left behind and its exit status can be checked.
    // The child leaves through _exit, which runs no destructors and so does not remove the folder
    // that the parent still looks at.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "during: Ada onboarded\nsaved: Ada\nafter: Ada from Ada\n");
    EXPECT_TRUE(unreadableCopies(f).empty()) << "a good file is not moved aside";
    EXPECT_EQ(readFile(f.store.configURL()), good) << "no save replaced the file it could not read";
}

// The rare inputs: a number past a double's range is kept as written, as a number past 64 bits
// is; anything but white space after the value (a NUL too, where a C reader stops) makes the
// whole file unreadable; of a repeated name, the member read (the last) is written back.
TEST(ConfigStore, RareInputsAreKeptAsWrittenOrTheWholeFileIsUnreadable) {
    // Texts with a NUL are built with an explicit length, as a plain literal would end at it. The
    // 40 is 20 characters for the first object, 1 for the NUL and 19 for the second object; the
    // NUL is therefore at column 21.
    const struct {
        const char* name;
        std::string text;
        std::string reason;             // empty: the file is read ("Ada")
        std::vector<std::string> kept;  // in the file a merged save writes
    } cases[] = {
        {"numbers past a double's range",
         R"({"user_name": "Ada", "a_later_limit": 1e400, "a_later_list": [-1E+999, 2.50, "1e400"]})",
         "",
         {"\"a_later_limit\": 1e400,", "-1E+999,", "2.50,", "\"1e400\"\n"}},
        {"a known key past a double's range",
         R"({"user_name": "Ada", "idle_timeout": 1e400})",
         "",
         {"\"idle_timeout\": 1e400,"}},
        {"white space after the value", "{\"user_name\": \"Ada\"}\n \t\r\n", "", {}},
        {"text after the value",
         R"({"user_name": "Ada"} {"user_name": "Bo"})",
         "not valid JSON at line 1, column 22",
         {}},
        {"a NUL and text after the value",
         std::string("{\"user_name\": \"Ada\"}\0{\"user_name\": \"Bo\"}", 40),
         "not valid JSON at line 1, column 21",
         {}},
        {"a NUL at the end", std::string("{\"user_name\": \"Ada\"}\n\0", 22), "not valid JSON at line 2, column 1", {}},
        {"repeated names",
         R"({"user_name": "Bo", "user_name": "Ada", "a_later_float": 1.50, "a_later_float": 1.5000,
             "a_later_plain": 2.50, "a_later_plain": 2.5, "a_later_object": {"v": 1.0e1}, "a_later_object": {"v": 10.00}})",
         "",
         {"\"a_later_float\": 1.5000,", "\"a_later_plain\": 2.5,", "\"v\": 10.00\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        std::vector<ConfigStore::UnreadableFile> told;
        f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { told.push_back(file); };
        const AppConfig loaded = f.loadText(c.text);
        // For an unreadable text the name must be the empty default, so not even a complete object
        // before the stray text is used.
        if (!c.reason.empty()) {
            EXPECT_EQ(told.size(), 1u);
            EXPECT_EQ(loaded.userName, "");
            // The copy is looked up through the report, so without one there is nothing to index.
            if (told.empty()) continue;
            EXPECT_EQ(told[0].reason, c.reason);
            EXPECT_EQ(readFile(told[0].copy), c.text) << "kept byte for byte";
            continue;
        }
        EXPECT_TRUE(told.empty());
        // In the case of repeated names "Bo" comes first and "Ada" last, so this also shows that
        // the last member wins.
        EXPECT_EQ(loaded.userName, "Ada");
        AppConfig changed = loaded;
        changed.darkMode = true;
        // The merged save changes one key. A known key with a value that could not be read, such
        // as an idle_timeout of 1e400, has not changed between the two records and so keeps its
        // text.
        f.store.save(changed, loaded);
        const std::string text = readFile(f.store.configURL());
        for (const std::string& part : std::vector<std::string>{"\"dark_mode\": true,", "\"user_name\": \"Ada\""})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        // The parts include the comma or line end after a number, so that a number with other
        // trailing digits does not match: "1.5000," is not found in "1.50,".
        for (const std::string& part : c.kept) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        // The file the save wrote reads back the same.
        const AppConfig again = f.store.load();
        f.store.save(again, again);
        EXPECT_EQ(readFile(f.store.configURL()), text);
    }
}

// A named pipe at config.json is not waited on: it is kept aside like any file that cannot be read.
TEST(ConfigStore, ANamedPipeAtTheFileIsNotReadAndIsKeptAside) {
    StoreFixture f;
    // mkfifo does not create missing folders, so the support folder has to exist first.
    f.store.ensureDirectory();
    ASSERT_EQ(::mkfifo(f.store.configURL().c_str(), 0600), 0);
    std::string reason;
    f.store.onUnreadableFile = [&](const ConfigStore::UnreadableFile& file) { reason = file.reason; };
    expectAllDefaults(f.store.load());
    EXPECT_EQ(reason, "not a regular file");
    ASSERT_EQ(unreadableCopies(f).size(), 1u);
    struct stat info {};
    ASSERT_EQ(::lstat(unreadableCopies(f)[0].c_str(), &info), 0);
    // The pipe itself was renamed. Its content must not be read here either, because opening a
    // pipe without a writer blocks.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(ConfigStore, EmptyObjectGivesDefaultsWithAFreshWordIdEachTime) {
    StoreFixture f;
    AppConfig a = f.loadText("{}");
    AppConfig b = f.store.load();
    expectAllDefaults(a);
    // The default word is made anew by each load even though the file did not change in between.
    EXPECT_NE(a.customWords[0].id, b.customWords[0].id);
}

// The hover's loads reuse what the last load read while the file is as it was; an old file (the
// stamp only counts files written a while ago) changed in any way is read again.
TEST(ConfigStore, AnOldFileChangedInAnyWayIsReadAgain) {
    StoreFixture f;
    // One hour back puts the file well outside the time in which a recent write makes the stamp
    // uncertain.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    auto writeOld = [&](const std::string& text) {
        writeFile(f.store.configURL(), text);
        std::filesystem::last_write_time(f.store.configURL(), old);
    };
    writeOld(R"({"user_name": "Ana"})");
    EXPECT_EQ(f.store.load().userName, "Ana");
    // Nothing changed since the load before, so this is the load that may reuse what was read.
    EXPECT_EQ(f.store.load().userName, "Ana");
    {  // in place, same size, the modification time set back to the same value
        std::fstream file(f.store.configURL(), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 15 is the first letter of the name: the brace, the quoted key, the colon, the
        // space and the opening quote take up 0 to 14. "Bob" is as long as "Ana", so the size
        // stays the same.
        file.seekp(15);
        file << "Bob";
    }
    // With size and modification time both as before, a check of those two alone would miss the
    // edit and still give "Ana".
    std::filesystem::last_write_time(f.store.configURL(), old);
    EXPECT_EQ(f.store.load().userName, "Bob");
    writeOld(R"({"user_name": "Cy!"})");  // rewritten in place, same size and time
    EXPECT_EQ(f.store.load().userName, "Cy!");
    const std::filesystem::path renamed = f.store.configURL().string() + ".new";
    writeFile(renamed, R"({"user_name": "Eve"})");  // a new file put in its place, as editors save
    std::filesystem::last_write_time(renamed, old);
    // The rename puts another file at the same path, again with the same size and time as the one
    // it replaces.
    std::filesystem::rename(renamed, f.store.configURL());
    EXPECT_EQ(f.store.load().userName, "Eve");
    AppConfig saved = f.store.load();
    saved.userName = "Dee";
    f.store.save(saved);
    // The store's own save must also replace what was remembered, or this load would still give
    // "Eve".
    EXPECT_EQ(f.store.load().userName, "Dee");
    writeOld("{}");
    EXPECT_NE(f.store.load().customWords.at(0).id, f.store.load().customWords.at(0).id)
        << "a missing key's default is made at each load";
    std::filesystem::remove(f.store.configURL());
    EXPECT_EQ(f.store.load().userName, AppConfig().userName);
}

TEST(ConfigStore, EachKeyIsReadOnItsOwn) {
    // Pairs a whole file text with the checks on the record read from it. The texts mix bad values
    // with good ones to show that one bad key does not spoil the others.
    struct Case {
        const char* json;
        std::function<void(const AppConfig&)> check;
    };
    const std::vector<Case> cases = {
        {R"({"auto_paste": "yes", "dark_mode": true})",
         [](const AppConfig& c) {
             // The text "yes" is no boolean, so auto_paste keeps its default of true while
             // dark_mode beside it is read.
             EXPECT_TRUE(c.autoPaste);
             EXPECT_TRUE(c.darkMode);
         }},
        {R"({"dashboard_window_frame": null})", [](const AppConfig& c) { EXPECT_FALSE(c.dashboardWindowFrame); }},
        {R"({"dashboard_window_frame": {"x": 1, "y": 2, "width": 3}})",
         [](const AppConfig& c) { EXPECT_FALSE(c.dashboardWindowFrame); }},
        {R"({"dashboard_window_frame": {"x": 1, "y": 2, "width": 3, "height": 4.5}})",
         [](const AppConfig& c) {
             // All four numbers are needed. The case above without a height gives no frame at all,
             // not one with a zero in it.
             EXPECT_EQ(c.dashboardWindowFrame, (kavel::app::WindowFrame{1, 2, 3, 4.5}));
         }},
        {R"({"dictation_hotkey": {"keyCode": 58}})",
         [](const AppConfig& c) {
             // The label is missing, so the whole hotkey falls back to its default; code 58 is not
             // combined with the label "Fn".
             EXPECT_EQ(c.dictationHotkey, (HotkeyConfig{63, "Fn"}));
         }},
        {R"({"dictation_hotkey": {"keyCode": 70000, "label": "X"}})",
         [](const AppConfig& c) {
             // Here the label is fine but the code 70000 is refused, and again the pair is
             // replaced as a whole.
             EXPECT_EQ(c.dictationHotkey, (HotkeyConfig{63, "Fn"}));
         }},
        {R"({"dictation_hotkey": {"keyCode": 58, "label": "Left Option"}, "stt_model": 5})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.dictationHotkey, (HotkeyConfig{58, "Left Option"}));
             // The number 5 is not a model name, so the default stays, while the hotkey from the
             // same file is used.
             EXPECT_EQ(c.sttModel, "ggml-small.en");
         }},
        {R"({"custom_words": []})", [](const AppConfig& c) { EXPECT_TRUE(c.customWords.empty()); }},
        {R"({"custom_words": {"id": "x"}})", [](const AppConfig& c) { EXPECT_EQ(c.customWords[0].word, "cavel"); }},
        {R"({"indicator_origin": [120, 40]})",
         [](const AppConfig& c) {
             // A point may be written as an array of two numbers or, as in the next case, as an
             // object with x and y. Saves write the object form.
             EXPECT_EQ(c.indicatorOrigin, (kavel::app::CGPointCodable{120, 40}));
         }},
        {R"({"indicator_origin": {"x": 120, "y": 40.5}})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.indicatorOrigin, (kavel::app::CGPointCodable{120, 40.5}));
         }},
        {R"({"indicator_origin": [120]})", [](const AppConfig& c) { EXPECT_FALSE(c.indicatorOrigin); }},
        {R"({"indicator_origin": [120, "y"]})", [](const AppConfig& c) { EXPECT_FALSE(c.indicatorOrigin); }},
        {R"({"idle_timeout": 30, "max_hold_duration_seconds": 12.5})",
         [](const AppConfig& c) {
             // A whole number is accepted where a fraction is possible.
             EXPECT_EQ(c.idleTimeout, 30.0);
             EXPECT_EQ(c.maxHoldDurationSeconds, 12.5);
         }},
        {R"({"user_name": "Ana", "has_completed_onboarding": 1, "unknown_key": 3})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.userName, "Ana");
             // The number 1 does not count as true.
             EXPECT_FALSE(c.hasCompletedOnboarding);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        StoreFixture f;
        testCase.check(f.loadText(testCase.json));
    }
}

TEST(ConfigStore, OneBadCustomWordIsSkippedAndTheDictionarySurvivesTheNextSave) {
    // Four entries go in: a good one with a null replacement, one without an id, one whose id is
    // no UUID, and a good one with a lower-case id. The first and the last remain, in their order.
    StoreFixture f;
    AppConfig config = f.loadText(std::string(R"({"custom_words": [)") + R"({"id": ")" + kWordA +
                                  R"(", "word": "kubectl", "replacement": null},)" + R"({"word": "no id"},)" +
                                  R"({"id": "not-a-uuid", "word": "x"},)" + R"({"id": ")" + kWordB +
                                  R"(", "word": "Brenvo", "replacement": "Brenvo AI"}]})");
    ASSERT_EQ(config.customWords.size(), 2u);
    EXPECT_EQ(config.customWords[0].word, "kubectl");
    EXPECT_EQ(config.customWords[0].replacement, std::nullopt);
    EXPECT_EQ(config.customWords[1].id, "7C9E6679-7425-40DE-944B-E07FC1F90AE7") << "ids are written upper-case";
    f.store.save(config);
    json words = f.fileJSON()["custom_words"];
    ASSERT_EQ(words.size(), 2u);
    // A null replacement is read as absent and then left out of the file, not written back as
    // null.
    EXPECT_FALSE(words[0].contains("replacement"));
    EXPECT_EQ(words[1],
              (json{{"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}, {"word", "Brenvo"}, {"replacement", "Brenvo AI"}}));
}

TEST(ConfigStore, SavesKeepKeysOfOtherVersionsAndValuesNoSaveChanged) {
    // A newer version's key and a value this one cannot read: a merged save of one changed key (the
    // indicator's drag, the start's normalisation) and a whole save both leave them as they were.
    const char* file = R"({"a_later_setting": {"kept": [1, 2]}, "idle_timeout": "300", "dark_mode": true})";
    for (const bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "merged save" : "whole save");
        StoreFixture f;
        const AppConfig loaded = f.loadText(file);
        // The text "300" is not taken for a number, so the record holds the default of 120 while
        // the file still says "300".
        EXPECT_EQ(loaded.idleTimeout, 120.0);
        AppConfig changed = loaded;
        changed.indicatorOrigin = kavel::app::CGPointCodable{120, 40};
        if (merged) {
            // The two records differ in the indicator's origin alone, so that is the one key this
            // save has to write.
            const AppConfig result = f.store.save(changed, loaded);
            EXPECT_EQ(result.indicatorOrigin, changed.indicatorOrigin);
            EXPECT_TRUE(result.darkMode);
        } else {
            f.store.save(changed);
        }
        const json written = f.fileJSON();
        EXPECT_EQ(written["a_later_setting"], (json{{"kept", {1, 2}}}));
        EXPECT_EQ(written["indicator_origin"], (json{{"x", 120.0}, {"y", 40.0}}));
        EXPECT_EQ(written["dark_mode"], true);
        // The merged save sees 120 in both records and leaves the text "300"; the whole save
        // replaces it with the 120 it holds. The unknown key survives both.
        EXPECT_EQ(written["idle_timeout"], merged ? json("300") : json(120.0)) << "a whole save writes every key";
    }
}

// Numbers a double cannot hold as written, in keys another version wrote, come back digit for digit.
TEST(ConfigStore, NumbersOfUnknownKeysKeepTheirDigitsThroughEverySave) {
    const char* file = R"({"a_later_count": 123456789012345678901234567890,
                           "a_later_list": [1, -98765432109876543210987654321, {"exact": 0.1000000000000000055511151231257827}],
                           "a_later_float": 1E+2, "a_later_plain": 2.5, "idle_timeout": 150.0})";
    for (const bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "merged save" : "whole save");
        StoreFixture f;
        const AppConfig loaded = f.loadText(file);
        // A known key among the unusual numbers is still read as an ordinary double.
        EXPECT_EQ(loaded.idleTimeout, 150.0);
        AppConfig changed = loaded;
        changed.darkMode = true;
        if (merged)
            f.store.save(changed, loaded);
        else
            f.store.save(changed);
        const std::string text = readFile(f.store.configURL());
        EXPECT_NE(text.find("\"a_later_count\": 123456789012345678901234567890,"), std::string::npos) << text;
        EXPECT_NE(text.find("-98765432109876543210987654321,"), std::string::npos) << text;
        EXPECT_NE(text.find("\"exact\": 0.1000000000000000055511151231257827\n"), std::string::npos) << text;
        // Written as 1E+2 and not as 100.0, so the spelling of a number is kept as well as its
        // value.
        EXPECT_NE(text.find("\"a_later_float\": 1E+2,"), std::string::npos) << text;
        EXPECT_NE(text.find("\"a_later_plain\": 2.5,"), std::string::npos) << text;
        EXPECT_EQ(f.fileJSON()["dark_mode"], true);
        EXPECT_EQ(f.fileJSON()["idle_timeout"], 150.0);
        // And once more: the file the save wrote reads back the same.
        const AppConfig again = f.store.load();
        // Saving a record against itself changes no key, so any difference in the file would come
        // from reading and writing alone.
        f.store.save(again, again);
        EXPECT_EQ(readFile(f.store.configURL()), text);
    }
}

TEST(ConfigStore, SavedFileIsPrivateSortedPrettyAndOmitsAbsentValues) {
    StoreFixture f;
    AppConfig config;
    config.indicatorOrigin = kavel::app::CGPointCodable{120, 40};
    config.openAIAPIKey = "sk-test";
    f.store.save(config);
    const std::string text = readFile(f.store.configURL());
    EXPECT_NE(text.find("\n  \"auto_paste\": true,\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dashboard_window_frame"), std::string::npos);
    // The key went to the keyring of the fixture, so neither its name nor its value may be found
    // in the file.
    EXPECT_EQ(text.find("openai_api_key"), std::string::npos);
    EXPECT_EQ(text.find("sk-test"), std::string::npos);
    EXPECT_EQ(f.fileJSON()["indicator_origin"], (json{{"x", 120.0}, {"y", 40.0}}));
    std::vector<std::string> order;
    const json written = f.fileJSON();
    // nlohmann::json iterates an object in key order. If each key is also found further on in the
    // text than the one before, the file itself is sorted.
    for (auto it = written.begin(); it != written.end(); ++it) order.push_back(it.key());
    size_t previous = 0;
    for (const std::string& key : order) {
        size_t at = text.find("\"" + key + "\"");
        // The first key passes against 0 because the opening brace takes that offset.
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    struct stat info {};
    ASSERT_EQ(stat(f.store.configURL().c_str(), &info), 0);
    // Reading and writing for the owner alone, since the file can hold API keys when the keyring
    // refuses them.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(ConfigStore, KeysInTheFileMoveToTheKeyringAndReadsAreCached) {
    StoreFixture f;
    AppConfig config = f.loadText(R"({"openai_api_key": "sk-file", "user_name": "Ana"})");
    EXPECT_TRUE(f.store.loadedAPIKeysFromFile());
    EXPECT_EQ(config.openAIAPIKey, "sk-file");
    // The load itself copies the key to the keyring, before any save. The save below then drops it
    // from the file, so the key is stored in at least one place throughout.
    EXPECT_EQ((f.secrets->items[{"com.kavel.app.api-keys", "openai_api_key"}]), "sk-file");
    f.store.save(config);
    EXPECT_FALSE(f.fileJSON().contains("openai_api_key"));
    const int readsBefore = f.secrets->reads;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.store.load().openAIAPIKey, "sk-file");
    // The flag tells about the latest load: by now the file holds no keys, so it is false again.
    EXPECT_FALSE(f.store.loadedAPIKeysFromFile());
    EXPECT_EQ(f.secrets->reads, readsBefore) << "the keyring is asked once per session, not per load";
}

TEST(ConfigStore, UnreadableKeyringNeverDeletesAndRefusedKeysStayInThePrivateFile) {
    StoreFixture f;
    f.secrets->items[{"com.kavel.app.api-keys", "openrouter_api_key"}] = "or-stored";
    // From here a read of the keyring fails, which must not be confused with a key that is not
    // there.
    f.secrets->unreadable = true;
    AppConfig config = f.loadText("{}");
    EXPECT_EQ(config.openRouterAPIKey, "");
    f.store.save(config);
    f.store.save(config, config);
    // The record holds an empty key because it could not be read, and saving an empty key normally
    // deletes the stored one, as the end of this test shows. Neither the whole nor the merged save
    // may do so here.
    EXPECT_EQ(f.secrets->removals, 0);
    f.secrets->unreadable = false;
    EXPECT_EQ(f.store.load().openRouterAPIKey, "or-stored") << "the next load asks again";

    // Now the keyring can be read but takes no new values. The key is kept in the file until a
    // later save finds the keyring writable, and only then removed from it.
    f.secrets->unwritable = true;
    AppConfig withKey = f.store.load();
    withKey.openAIAPIKey = "sk-new";
    f.store.save(withKey);
    EXPECT_EQ(f.fileJSON()["openai_api_key"], "sk-new");
    f.secrets->unwritable = false;
    f.store.save(withKey);
    EXPECT_FALSE(f.fileJSON().contains("openai_api_key"));
    EXPECT_EQ((f.secrets->items[{"com.kavel.app.api-keys", "openai_api_key"}]), "sk-new");

    AppConfig removed = f.store.load();
    // This time the keyring was readable and the key known, so an empty value means that the user
    // removed it and the stored item goes.
    removed.openAIAPIKey = "";
    f.store.save(removed);
    EXPECT_EQ(f.secrets->items.count({"com.kavel.app.api-keys", "openai_api_key"}), 0u);
}

TEST(Models, HotkeyLabelsAndSummaryRoutes) {
    // Codes without a label give nullopt and not an empty text, so callers can tell that such a
    // key has no name here.
    EXPECT_EQ(HotkeyConfig::labelFor(57), std::nullopt);
    EXPECT_EQ(HotkeyConfig::labelFor(53), std::nullopt);
    EXPECT_EQ(HotkeyConfig::labelFor(63), "Fn");
    EXPECT_EQ(HotkeyConfig::labelFor(54), "Right Cmd");
    EXPECT_EQ(HotkeyConfig::labelFor(62), "Right Ctrl");
    using Route = kavel::app::MeetingSummaryBackendOption;
    // An unknown or empty name falls back to the OpenAI route, so resolve gives a usable route for
    // these too.
    EXPECT_EQ(Route::resolve("OpenRouter"), (Route{"openai", "OpenAI"}));
    EXPECT_EQ(Route::resolve(""), (Route{"openai", "OpenAI"}));
    EXPECT_EQ(Route::resolve("chatgpt"), (Route{"chatgpt", "ChatGPT"}));
    EXPECT_EQ(AppConfig::codingKey("custom_words"), AppConfig::CodingKeys::customWords);
    // Key names are matched exactly, with their case.
    EXPECT_EQ(AppConfig::codingKey("Custom_Words"), std::nullopt);
}

// Sets just the two fields the tests below depend on and leaves the others at their defaults.
kavel::app::BackendOption option(std::string backend, std::string model) {
    kavel::app::BackendOption o;
    o.backend = std::move(backend);
    o.model = std::move(model);
    return o;
}

TEST(Models, IsDownloadedLooksForTheMarkerFiles) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment env;
    // The marker files are looked up below HOME, so models installed on the machine that runs the
    // test play no part.
    env.set("HOME", home.path().string());
    using kavel::app::BackendOption;
    BackendOption parakeet = option("brenvoaudio", "BrenvoInference/parakeet-tdt-0.6b-v2-coreml");
    EXPECT_FALSE(parakeet.isDownloaded()) << "no models folder";
    const auto models = home / "Library/Application Support/BrenvoAudio/Models";
    // A neighbouring version does not count: the folder must carry the name that follows the slash
    // in the model.
    std::filesystem::create_directories(models / "parakeet-tdt-0.6b-v3-coreml");
    EXPECT_FALSE(parakeet.isDownloaded());
    std::filesystem::create_directories(models / "parakeet-tdt-0.6b-v2-coreml");
    // An empty folder is enough for this backend; its content is not looked at.
    EXPECT_TRUE(parakeet.isDownloaded());

    BackendOption whisper = option("whisper", "ggml-large-v3-turbo");
    EXPECT_FALSE(whisper.isDownloaded());
    writeFile(home / ".cache/kavel/models/ggml-large-v3-turbo.bin", "x");
    EXPECT_TRUE(whisper.isDownloaded());
    // The extension may be part of the model name or left out, and both forms find the same file.
    whisper.model = "ggml-large-v3-turbo.bin";
    EXPECT_TRUE(whisper.isDownloaded());

    // The offered option is a file of the whisper table.
    EXPECT_FALSE(BackendOption::offered().isDownloaded());
    // A file whose name merely begins like the offered model's must not match; the whole name is
    // compared.
    writeFile(home / ".cache/kavel/models/ggml-small.en-q5_1.bin", "x");
    EXPECT_FALSE(BackendOption::offered().isDownloaded());  // the model offered before
    writeFile(home / ".cache/kavel/models/ggml-small.en.bin", "x");
    EXPECT_TRUE(BackendOption::offered().isDownloaded());

    BackendOption qwen = option("qwen", "");
    EXPECT_FALSE(qwen.isDownloaded());
    // This backend is recognised by one file inside its folder, and the option's empty model name
    // does not matter.
    writeFile(models / "qwen3-asr-0.6b-coreml/f32/vocab.json", "{}");
    EXPECT_TRUE(qwen.isDownloaded());

    BackendOption nemotron = option("nemotron", "");
    EXPECT_FALSE(nemotron.isDownloaded());
    // Here the marker is a folder under the cache, and creating it empty is enough.
    std::filesystem::create_directories(home / ".cache/kavel/models/nemotron-560ms/encoder/encoder_int8.mlmodelc");
    EXPECT_TRUE(nemotron.isDownloaded());
    // A backend that is not known counts as not downloaded, even with the markers of the others in
    // place.
    EXPECT_FALSE(option("other", "").isDownloaded());
}
