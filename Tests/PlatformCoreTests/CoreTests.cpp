/*
 * Tests the small platform helpers one by one: number and date text, ASCII and UTF-8 handling,
 * path checks, file writes, private temporary files, standard folders and the Channel between
 * threads. Most cases are tables of an input and its exact result, with refused inputs beside
 * accepted ones. Locale and environment variables belong to the whole process, so tests that
 * change them do it through helper objects local to the test. The Channel tests run a second
 * thread and join it before they read what it wrote.
 */
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/Channel.h"
#include "Platform/Core/ConfinedPath.h"
#include "Platform/Core/DateFormat.h"
#include "Platform/Core/FileWriting.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/Core/Utf8Validation.h"
#include "TestSupport/CommaLocale.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

// Whole values get ".0" so that they still read as decimals, but a result in exponent form, such
// as 1e+21, gets no suffix.
TEST(NumberFormat, ShortestRoundTripWithWholeValueSuffix) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{16000, "16000.0"}, Case{0.4, "0.4"}, Case{-2, "-2.0"}, Case{1e21, "1e+21"}}) {
        EXPECT_EQ(formatDecimal(c.value), c.text);
    }
    // Widened to double, 0.1f would need about 0.10000000149 to round-trip; the float overload
    // needs only the digits that tell floats apart.
    EXPECT_EQ(formatDecimal(0.1f), "0.1");  // float precision, not the widened double
}

TEST(NumberFormat, IgnoresACommaLocale) {
    testsupport::CommaLocale comma;
    char viaPrintf[16];
    std::snprintf(viaPrintf, sizeof viaPrintf, "%.2f", 0.5);
    ASSERT_STREQ(viaPrintf, "0,50");  // the locale is really in force
    EXPECT_EQ(formatFixed(0.5, 2), "0.50");
    EXPECT_EQ(formatDecimal(0.5), "0.5");
    EXPECT_EQ(formatDecimal(0.25f), "0.25");
}

// 2.5 and -1.25 are exact in binary, so they are true ties and go to the even digit: "2" and
// "-1.2". 1.05 is stored slightly above its written value and goes up to "1.1".
TEST(NumberFormat, FixedRoundsAsPrintfDoes) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    for (const Case& c : {Case{0.1234, 3, "0.123"}, Case{2.5, 0, "2"}, Case{-1.25, 1, "-1.2"}, Case{1.05, 1, "1.1"},
                          Case{12345.0, 2, "12345.00"}, Case{0.0, 1, "0.0"}}) {
        char expected[64];
        // snprintf follows the locale, so this comparison needs a point as decimal sign; a comma
        // locale still in force would break it.
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.text);
        EXPECT_EQ(formatFixed(c.value, c.decimals), expected);
    }
    EXPECT_EQ(formatFixed(std::numeric_limits<double>::infinity(), 2), "inf");
    // 1e308 has 309 digits before the point, then come the point and two decimals: 312 characters,
    // far more than a small fixed buffer holds.
    EXPECT_EQ(formatFixed(1e308, 2).size(), 309u + 3u);
}

TEST(AsciiText, TrimsAndLowerCasesAsciiOnlyLeavingOtherBytesAlone) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // All six ASCII white space characters are trimmed. The no-break space, bytes C2 A0, is not
    // ASCII and stays, and a lone FF passes through although it is not valid UTF-8.
    for (const Case& c : {Case{" \t\r\n\v\fa b\f\v\n\r\t ", "a b"}, Case{"", ""}, Case{" \n\t", ""},
                          Case{"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, Case{" \xFF ", "\xFF"}}) {
        EXPECT_EQ(ascii::trimmed(c.text), c.trimmed) << c.text;
    }
    EXPECT_EQ(ascii::lowercased("Silero-VAD ENGLISH"), "silero-vad english");
    EXPECT_EQ(ascii::lowercased("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the ASCII T changes
}

TEST(Utf8Validation, AcceptsWellFormedTextOnly) {
    // The limits of what is accepted: U+10FFFF is the last code point, and U+FFFE is a
    // noncharacter but still well formed. The string with a NUL needs its explicit length of 3,
    // since a view made from the bare literal would end after "a".
    for (std::string_view valid :
         std::initializer_list<std::string_view>{"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                                 "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBE", std::string_view("a\0b", 3)}) {
        EXPECT_TRUE(isValidUtf8(valid)) << valid;
    }
    // A hex escape takes in every hex digit that follows it, so the character after \x82 in the
    // last case must not be one; "x" ends the escape.
    for (std::string_view invalid : std::initializer_list<std::string_view>{
             "\x80",              // a continuation byte on its own
             "\xC0\xAF",          // overlong "/"
             "\xE0\x80\xAF",      // overlong in three bytes
             "\xF0\x8F\xBF\xBF",  // overlong in four bytes
             "\xED\xA0\x80",      // a surrogate
             "\xF4\x90\x80\x80",  // past U+10FFFF
             "\xF5\x80\x80\x80",  // a lead byte that no scalar has
             "caf\xC3",           // cut off at the end
             "\xE2\x82x",         // cut off before another character
         }) {
        // PrintToString escapes the bytes, which keeps a failure message readable when the input
        // is broken text.
        EXPECT_FALSE(isValidUtf8(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(DateFormat, WritesAndReadsUtcWholeSeconds) {
    const auto moment = std::chrono::system_clock::from_time_t(1797362684);  // 2026-12-15T19:24:44Z
    // The 900 milliseconds are dropped, not rounded up to second 45.
    EXPECT_EQ(formatISO8601(moment + std::chrono::milliseconds(900)), "2026-12-15T19:24:44Z");
    EXPECT_EQ(parseISO8601("2026-12-15T19:24:44Z"), moment);
    // An offset is subtracted to get UTC: 20:24:44 at +01:00 is 19:24:44Z. A time with neither Z
    // nor an offset is refused below, as its moment would be ambiguous.
    EXPECT_EQ(parseISO8601("2026-12-15T20:24:44+01:00"), moment);
    for (const char* bad : {"", "2026-12-15", "2026-12-15T19:24:44", "2026-13-15T19:24:44Z", "x026-12-15T19:24:44Z"}) {
        EXPECT_FALSE(parseISO8601(bad).has_value()) << bad;
    }
}

// Paths are refused, not normalised: "./a" and "a//b" would stay inside the root and still give no
// value. That leaves one accepted spelling for each file.
TEST(ConfinedPath, AcceptsPlainRelativePathsOnly) {
    EXPECT_EQ(confinedPath("/root", "a/b.bin"), fs::path("/root/a/b.bin"));
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "a//b", "./a", "a/"}) {
        EXPECT_FALSE(confinedPath("/root", bad).has_value()) << bad;
    }
}

TEST(FileWriting, WritesAtAnOffsetAndReportsAFailedWriteWithItsPath) {
    testsupport::TemporaryDirectory tmp;
    const fs::path file = testsupport::writeFile(tmp / "f.bin", "abcdef");
    const std::uint8_t patch[] = {'X', 'Y'};
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Offset 2 replaces "cd" and leaves the rest. The file is opened without O_TRUNC, which would
    // have emptied it first.
    writeAllAt(fd, patch, 2, file);
    ::close(fd);
    EXPECT_EQ(testsupport::readFile(file), "abXYef");

    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    try {
        writeAllAt(readOnly, patch, 0, file);
        // Reached only if the write did not throw; without it a silent success would pass the
        // test.
        ADD_FAILURE() << "a write through a read-only descriptor succeeded";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), file);
        EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
    }
    ::close(readOnly);
}

TEST(PrivateFiles, LiveInAPrivateFolderOnDiskWithOwnerOnlyModes) {
    testsupport::TemporaryDirectory tmp;
    testsupport::TemporaryDirectory runtime;  // RAM-backed on desktops: never used for audio
    testsupport::ScopedEnvironment env;
    // Both variables point to real folders, so the checks below show which one is used: the
    // private folder appears under TMPDIR and the runtime folder stays empty.
    env.set("XDG_RUNTIME_DIR", runtime.path().string()).set("TMPDIR", tmp.path().string());
    const fs::path folder = privateTemporaryDirectory();
    // The user id in the name gives each user a folder of their own in a shared temporary
    // directory.
    EXPECT_EQ(folder, tmp / ("kavel-" + std::to_string(::getuid())));
    EXPECT_TRUE(fs::is_empty(runtime.path()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask strips the file type bits that st_mode also carries, leaving the permissions alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    fs::path file;
    {
        file = createPrivateFile(folder, "brenvoaudio-streaming-", ".raw");
        // The removal object ends with the inner block. The path is declared outside it so that
        // the file's absence can be checked afterwards.
        ScopedFileRemoval removal(file);
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Between the prefix and the four characters of ".raw" stand 36 generated ones.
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
    // The link leads to an existing directory, so a check that followed links would accept it and
    // private files would land in "elsewhere".
    EXPECT_THROW(privateTemporaryDirectory(), fs::filesystem_error);

    // A folder left open to others is closed again before use.
    fs::remove(tmp / ("kavel-" + std::to_string(::getuid())));
    fs::create_directory(tmp / ("kavel-" + std::to_string(::getuid())));
    // Set in a separate step because the umask limits the mode a new directory gets. The folder
    // has to come back as 0700 from 0777.
    fs::permissions(tmp / ("kavel-" + std::to_string(::getuid())), fs::perms::all);
    struct stat info {};
    ASSERT_EQ(::stat(privateTemporaryDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The standard parent_path of "/a/b/" is "/a/b", since it only drops the empty last part; here a
// trailing separator must not change the answer. A single relative name gives an empty path, and
// the root is its own container.
TEST(StandardDirectories, ContainingFolderIgnoresTrailingSeparators) {
    for (const char* written : {"/a/b", "/a/b/", "/a/b//"})
        EXPECT_EQ(containingFolder(written), fs::path("/a")) << written;
    EXPECT_EQ(containingFolder("b/"), fs::path(""));
    EXPECT_EQ(containingFolder("/"), fs::path("/"));
}

// Only the returned paths are compared; the test itself creates nothing under this home.
TEST(StandardDirectories, FollowHome) {
    testsupport::ScopedEnvironment env;
    env.set("HOME", "/home/someone");
    EXPECT_EQ(applicationSupportDirectory(), fs::path("/home/someone/Library/Application Support"));
    EXPECT_EQ(cachesDirectory(), fs::path("/home/someone/.cache"));
}

TEST(Channel, ConcurrentProducerDeliversInOrderThenEndsOrRethrows) {
    Channel<int> channel;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) channel.send(i);
        channel.finish();
    });
    // The loop tests whether next() returned a value, not the value itself, so the 0 sent first
    // does not end it. Comparing the count with 100 afterwards catches lost values at the end,
    // which the loop alone would not notice.
    int expected = 0;
    while (auto value = channel.next()) EXPECT_EQ(*value, expected++);
    producer.join();
    EXPECT_EQ(expected, 100);
    // A finished channel refuses further values and reports it through the return value.
    EXPECT_FALSE(channel.send(1));

    Channel<int> failing;
    failing.send(7);
    // The error waits behind what is already queued: 7 comes out first, and only the next call
    // throws.
    failing.finish(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(failing.next(), 7);
    EXPECT_THROW(failing.next(), std::runtime_error);
}

TEST(Channel, ConcurrentCancelWakesABlockedNext) {
    // Repeated so that a stop landing between the consumer's check and its sleep shows up.
    for (int round = 0; round < 200; ++round) {
        Channel<int> channel;
        std::stop_source stop;
        // Starts with a value, so that an empty result can only come from next().
        std::optional<int> received = 1;
        std::thread consumer([&] { received = channel.next(stop.get_token()); });
        // The stop may land before next() is entered, just before it sleeps or during the sleep,
        // and each must end in an empty result. A lost wake-up would show as a join that never
        // returns.
        stop.request_stop();
        consumer.join();
        EXPECT_FALSE(received.has_value());
        EXPECT_FALSE(channel.isFinished());  // cancelling a wait does not end the stream
    }
    Channel<int> channel;
    channel.send(3);
    std::stop_source stopped;
    stopped.request_stop();
    // The stop was requested before the call, yet the queued 3 wins: a stop only ends the wait on
    // an empty channel.
    EXPECT_EQ(channel.next(stopped.get_token()), 3);  // queued values are still handed out
}
