#include "Platform/Core/Channel.h"
#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/DateFormat.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

using namespace platform;
namespace fs = std::filesystem;

TEST(NumberFormat, ShortestRoundTripWithWholeValueSuffix) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{16000, "16000.0"}, Case{0.4, "0.4"}, Case{-2, "-2.0"}, Case{1e21, "1e+21"}}) {
        EXPECT_EQ(formatDecimal(c.value), c.text);
    }
    EXPECT_EQ(formatDecimal(0.1f), "0.1");  // float precision, not the widened double
}

TEST(DateFormat, WritesAndReadsUtcWholeSeconds) {
    const auto moment = std::chrono::system_clock::from_time_t(1797362684);  // 2026-12-15T19:24:44Z
    EXPECT_EQ(formatISO8601(moment + std::chrono::milliseconds(900)), "2026-12-15T19:24:44Z");
    EXPECT_EQ(parseISO8601("2026-12-15T19:24:44Z"), moment);
    EXPECT_EQ(parseISO8601("2026-12-15T20:24:44+01:00"), moment);
    for (const char* bad : {"", "2026-12-15", "2026-12-15T19:24:44", "2026-13-15T19:24:44Z", "x026-12-15T19:24:44Z"}) {
        EXPECT_FALSE(parseISO8601(bad).has_value()) << bad;
    }
}

TEST(ConfinedPath, AcceptsPlainRelativePathsOnly) {
    EXPECT_EQ(confinedPath("/root", "a/b.bin"), fs::path("/root/a/b.bin"));
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "a//b", "./a", "a/"}) {
        EXPECT_FALSE(confinedPath("/root", bad).has_value()) << bad;
    }
}

TEST(PrivateFiles, LiveInAPrivateFolderWithOwnerOnlyModes) {
    testsupport::TemporaryDirectory tmp;
    testsupport::ScopedEnvironment env;
    env.unset("XDG_RUNTIME_DIR").set("TMPDIR", tmp.path().string());
    const fs::path folder = privateTemporaryDirectory();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    fs::path file;
    {
        file = createPrivateFile(folder, "brenvoaudio-streaming-", ".raw");
        ScopedFileRemoval removal(file);
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(file.filename().string().size(), std::string("brenvoaudio-streaming-").size() + 36 + 4);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(PrivateFiles, RefuseASymlinkedFolder) {
    testsupport::TemporaryDirectory tmp;
    testsupport::ScopedEnvironment env;
    env.unset("XDG_RUNTIME_DIR").set("TMPDIR", tmp.path().string());
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / ("kavel-" + std::to_string(::getuid())));
    EXPECT_THROW(privateTemporaryDirectory(), fs::filesystem_error);
}

TEST(StandardDirectories, FollowHome) {
    testsupport::ScopedEnvironment env;
    env.set("HOME", "/home/someone");
    EXPECT_EQ(applicationSupportDirectory(), fs::path("/home/someone/Library/Application Support"));
    EXPECT_EQ(cachesDirectory(), fs::path("/home/someone/.cache"));
}

TEST(Channel, DeliversInOrderThenEndsOrRethrows) {
    Channel<int> channel;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) channel.send(i);
        channel.finish();
    });
    int expected = 0;
    while (auto value = channel.next()) EXPECT_EQ(*value, expected++);
    producer.join();
    EXPECT_EQ(expected, 100);
    EXPECT_FALSE(channel.send(1));

    Channel<int> failing;
    failing.send(7);
    failing.finish(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(failing.next(), 7);
    EXPECT_THROW(failing.next(), std::runtime_error);
}
