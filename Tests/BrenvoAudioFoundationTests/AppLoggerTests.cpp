/*
 * Checks what a logger sends to standard error and to the recorded platform log, when it picks up
 * its subsystem, which integers map to a level, and where a message about a failed write goes. The
 * tests work on process-wide state: the two standard descriptors and the default subsystem. They
 * put that state back by hand, so they must not run side by side in one process.
 */
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Log/UnifiedLog.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

using brenvo::AppLogger;
using testing::MatchesRegex;

TEST(AppLogger, SeriousLevelsWriteOneConsoleLineEachAndQuietLevelsNone) {
    testsupport::LogRecorder recorded;
    const AppLogger logger("DownloadUtils");
    testsupport::CapturedStream err(STDERR_FILENO);
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.warning("two\nlines");
    logger.error("e");
    logger.fault("f");
    const std::string text = err.finish();

    // Only the first time stamp is matched field by field; the others are held to twelve digits,
    // colons or dots, the length of HH:MM:SS.mmm. The line break inside the warning is written as
    // it stands.
    EXPECT_THAT(text,
                MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] \\[WARN\\] \\[BrenvoAudio\\.DownloadUtils\\] "
                             "two\nlines\n"
                             "\\[[0-9:.]{12}\\] \\[ERROR\\] \\[BrenvoAudio\\.DownloadUtils\\] e\n"
                             "\\[[0-9:.]{12}\\] \\[FAULT\\] \\[BrenvoAudio\\.DownloadUtils\\] f\n"));
    using T = platform::LogType;
    std::vector<T> types;
    for (const auto& e : recorded.entries()) types.push_back(e.type);
    // Warning and error are both recorded as T::error, so only the console text tells them apart.
    EXPECT_EQ(types, (std::vector<T>{T::debug, T::info, T::defaultType, T::error, T::error, T::fault}));
}

TEST(AppLogger, KeepsTheSubsystemItWasMadeWith) {
    const std::string original = AppLogger::defaultSubsystem;
    const AppLogger before("X");
    // The default is read when a logger is constructed: "before" keeps the old value although the
    // default changes while it lives.
    AppLogger::defaultSubsystem = "com.example.other";
    const AppLogger after("X");
    AppLogger::defaultSubsystem = original;
    EXPECT_EQ(before.subsystem(), "com.brenvoinference");
    EXPECT_EQ(after.subsystem(), "com.example.other");
    EXPECT_EQ(AppLogger("com.brenvoaudio.tts", "Kokoro").subsystem(), "com.brenvoaudio.tts");
}

TEST(AppLogger, LevelsFromRawValues) {
    EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_FALSE(AppLogger::levelFromRawValue(6).has_value());
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1).has_value());
}

TEST(AppLogger, ClosedStandardErrorFallsBackToStandardOutput) {
    // Capturing has to start before descriptor 2 is closed. A descriptor opened later would take
    // the lowest free number, 2, and the write would no longer fail.
    testsupport::CapturedStream out(STDOUT_FILENO);
    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    AppLogger("X").error("lost");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(out.finish(), "Failed to write to stderr: Bad file descriptor\n");
}
