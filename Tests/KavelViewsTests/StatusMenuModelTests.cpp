/*
 * Checks the text and layout of the status menu as plain data, with no window system. recentTitle
 * and engineLine shorten single lines, and build puts such lines into the ordered item list with
 * its submenu of recent dictations. Both shorteners count characters as a reader sees them, so the
 * cases use letters and flags made of several bytes or code points.
 */
#include "KavelNativeApp/Views/StatusMenuModel.h"

#include <gtest/gtest.h>

using namespace kavel::views;

// append, not +: GCC 12 warns falsely (-Warray-bounds) on the inlined string sums.
TEST(StatusMenuModel, RecentTitlesCollapseWhiteSpaceAndCutAt54) {
    // White space at the ends is dropped, and each inner run, line breaks and tabs included,
    // becomes one space.
    EXPECT_EQ(StatusMenuModel::recentTitle("  hello   there\n\tworld  "), "hello there world");
    std::string exactly54(54, 'a');
    EXPECT_EQ(StatusMenuModel::recentTitle(exactly54), exactly54);
    // The limit includes the dots: 55 characters are cut to 51 plus "...", which makes 54 again.
    std::string over = std::string(55, 'b');
    EXPECT_EQ(StatusMenuModel::recentTitle(over), std::string(51, 'b').append("..."));
    // The cut is trimmed at its end before the ellipsis.
    std::string spaced = std::string(50, 'c').append(" ").append(10, 'd');
    // The text has 61 characters and its first 51 end in the space, so 50 letters remain before
    // the dots and the title is 53 long.
    EXPECT_EQ(StatusMenuModel::recentTitle(spaced), std::string(50, 'c').append("..."));
    // Characters, not bytes: 55 two-byte letters are cut to 51 of them.
    std::string umlauts;
    for (int i = 0; i < 55; ++i) umlauts += "\u00e4";
    std::string cut;
    for (int i = 0; i < 51; ++i) cut += "\u00e4";
    EXPECT_EQ(StatusMenuModel::recentTitle(umlauts), cut + "...");
}

TEST(StatusMenuModel, RecentTitlesCountUserPerceivedCharacters) {
    auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const std::string flag = "\U0001F1E9\U0001F1EA";  // two code points, one character
    const std::string accented = "e\u0301";           // e + combining acute
    struct Case {
        std::string text, title;
    };
    // Thirty flags are 60 code points and 240 bytes but only 30 characters, so they stay whole;
    // counting code points would cut them. The accented cases meet the same limits as plain
    // letters, 54 whole and 55 cut to 51.
    const Case cases[] = {
        {repeated(flag, 30), repeated(flag, 30)},
        {repeated(accented, 54), repeated(accented, 54)},
        {repeated(accented, 55), repeated(accented, 51).append("...")},
        {repeated(flag, 60), repeated(flag, 51).append("...")},
        // the 51st character keeps its accent
        {std::string(50, 'x').append(accented).append(10, 'y'), std::string(50, 'x').append(accented).append("...")},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusMenuModel::recentTitle(c.text), c.title) << c.text;
}

TEST(StatusMenuModel, ItemsInOrderWithRecentDictations) {
    kavel::DictationRecord record;
    record.rawText = "two  spaces\nand a line";
    auto items = StatusMenuModel::build("Kavel", "Downloading 42%", "Status: Idle", std::vector{record});
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0].title, "Open Kavel");
    EXPECT_EQ(items[0].action, MenuAction::openDashboard);
    EXPECT_EQ(items[1].title, "Speech Engine: Downloading 42%");
    EXPECT_FALSE(items[1].enabled);
    EXPECT_EQ(items[2].kind, MenuItem::Kind::separator);
    ASSERT_EQ(items[3].kind, MenuItem::Kind::submenu);
    ASSERT_EQ(items[3].children.size(), 1u);
    EXPECT_EQ(items[3].children[0].title, "two spaces and a line");
    // The payload keeps the raw text with its double space and line break; only the title is
    // collapsed, so an action that uses the payload gets the dictation unaltered.
    EXPECT_EQ(items[3].children[0].payload, "two  spaces\nand a line");
    EXPECT_EQ(items[5].title, "Check for Updates…");
    EXPECT_EQ(items[6].action, MenuAction::openSettings);
    EXPECT_EQ(items[7].title, "Status: Idle");
    EXPECT_FALSE(items[7].enabled);
    EXPECT_EQ(items[9].action, MenuAction::quit);
}

// A missing list and an empty one look the same in the menu: the submenu stays at index 3 and
// holds a placeholder that can't be chosen.
TEST(StatusMenuModel, EmptyOrFailedListShowsOneDisabledItem) {
    for (const auto& recent :
         {std::optional<std::vector<kavel::DictationRecord>>{},
          std::optional<std::vector<kavel::DictationRecord>>{std::vector<kavel::DictationRecord>{}}}) {
        auto items = StatusMenuModel::build("Kavel", "Ready", "Status: Idle", recent);
        ASSERT_EQ(items[3].children.size(), 1u);
        EXPECT_EQ(items[3].children[0].title, "No transcriptions yet");
        EXPECT_FALSE(items[3].children[0].enabled);
    }
}

// Two steps: an address loses its scheme and the folders between host and file, then a line still
// over 60 characters loses its middle. The prefix "Speech Engine: " counts as 15 of the 60, so a
// title of 45 just fits. A longer line keeps its first 36 characters, one ellipsis and its last
// 23. The 36 are the prefix and 21 of the title, which is exactly "Model download failed"; the 23
// are exactly "/ggml-small.en-q5_1.bin".
TEST(StatusMenuModel, TheEngineLineKeepsAddressesToHostAndFileAndCutsTheMiddleOfLongLines) {
    const auto flags = [](int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += "\U0001F1EB\U0001F1F7";
        return text;
    };
    struct Case {
        std::string title, line;
    };
    const Case cases[] = {
        {"Ready", "Speech Engine: Ready"},
        {"HTTP 500 for http://hub:8/a/b/c.bin", "Speech Engine: HTTP 500 for hub:8/\u2026/c.bin"},
        {"Gone: https://hub/file.bin", "Speech Engine: Gone: hub/file.bin"},
        {"Model download failed: HTTP 404 for https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
         "ggml-small.en-q5_1.bin",
         "Speech Engine: Model download failed\u2026/ggml-small.en-q5_1.bin"},
        // 60 characters stay whole, and a cut never splits a flag
        {std::string(45, 'x'), "Speech Engine: " + std::string(45, 'x')},
        {std::string(30, 'x') + std::string(20, 'y'),
         "Speech Engine: " + std::string(21, 'x') + "\u2026" + std::string(3, 'x') + std::string(20, 'y')},
        {flags(50), "Speech Engine: " + flags(21) + "\u2026" + flags(23)},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusMenuModel::engineLine(c.title), c.line) << c.title;
}
