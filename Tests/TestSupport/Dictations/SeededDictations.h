#pragma once
// A dictation database with a regular history: `count` rows, oldest first, each written as
// DictationStore::insertDictation writes one (timestamp and end at the row's end, the start
// `durationSeconds` earlier, the word count of its text), all in one transaction so that a
// hundred thousand rows take a moment rather than a hundred thousand commits.
//
//   testsupport::seedDictations(folder / "kavel.db",
//       {.count = 120, .newestEnd = now, .spacing = std::chrono::hours(6), .durationSeconds = 3,
//        .text = [](int i) { return "dictation " + std::to_string(i + 1); }});
//
// The file is migrated first; rows already in it stay. Throws std::runtime_error on a database failure.
// Thread-safety: one call per file at a time.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

struct DictationSeries {
    int count = 0;
    /// The end of the newest row; each older one ends `spacing` before its successor.
    std::chrono::system_clock::time_point newestEnd;
    std::chrono::seconds spacing{0};
    double durationSeconds = 0;
    /// The text of the row at `index` (0 is the oldest).
    std::function<std::string(int index)> text;
};

void seedDictations(const std::filesystem::path& database, const DictationSeries& series);

}  // namespace testsupport
