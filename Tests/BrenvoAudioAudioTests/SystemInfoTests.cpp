/*
 * Checks the host summary line, process memory figures, heap trimming, byte-count formatting and
 * edit distance. fakeHost() writes a small tree of system files under a temporary root, and
 * summary() reads its values from there, which makes the expected text fixed apart from the kernel
 * version and architecture. Other tests run against the real process, so they compare bounds or
 * relations instead of fixed numbers. The once-per-process logging test needs a process in which
 * logOnce() has not run before, because it expects exactly one recorded line.
 */
#include "BrenvoAudio/Shared/StringUtils.h"
#include "BrenvoAudio/Shared/SystemInfo.h"
#include "MachTaskSelfWrapper/MachTaskSelfWrapper.h"
#include "Platform/System/ByteCountFormat.h"
#include "Platform/System/HeapTrimmer.h"
#include "Platform/System/TaskInfo.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using brenvo::StringUtils;
using brenvo::SystemInfo;

namespace {

// A host of the test's own making below a root folder.
platform::SystemSettings fakeHost(const testsupport::TemporaryDirectory& root, const std::string& cpuinfo,
                                  const std::optional<std::string>& model) {
    // Passing nullopt leaves the model file out, while an empty string writes an empty file; the
    // chip fallback is tested with both.
    testsupport::writeFile(root / "proc/cpuinfo", cpuinfo);
    if (model) testsupport::writeFile(root / "sys/firmware/devicetree/base/model", *model);
    testsupport::writeFile(root / "etc/os-release",
                           "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    testsupport::writeFile(root / "kavel-sysconf/hw.activecpu", "6");
    testsupport::writeFile(root / "kavel-sysconf/hw.ncpu", "8");
    // This is 16 × 2^30 bytes, which the summary shows as 16 GB.
    testsupport::writeFile(root / "kavel-sysconf/hw.memsize", "17179869184");
    return platform::SystemSettings(root.path());
}

}  // namespace

TEST(SystemInfo, SummaryLineFromTheHostSettings) {
    testsupport::TemporaryDirectory root;
    const auto host = fakeHost(root, "processor\t: 0\nmodel name\t: Example CPU 9000\nflags\t: fpu\n", "Board X");
    // The version is matched as any run without spaces, since it is not among the values that
    // fakeHost() sets.
    EXPECT_THAT(SystemInfo::summary(host),
                testing::MatchesRegex("Linux Version [^ ]+ \\(Debian GNU/Linux 12 \\(bookworm\\)\\), arch=" +
                                      std::string(SystemInfo::architecture) +
                                      ", chip=Example CPU 9000, cores=6/8, mem=16 GB, rosetta=false"));
}

TEST(SystemInfo, ChipFallsBackToTheModelThenToUnknown) {
    testsupport::TemporaryDirectory withModel;
    // The device-tree model ends in a NUL byte, as the kernel writes it.
    EXPECT_THAT(SystemInfo::summary(fakeHost(withModel, "processor\t: 0\n", std::string("Raspberry Pi 4\0junk", 19))),
                testing::HasSubstr(", chip=Raspberry Pi 4, "));
    testsupport::TemporaryDirectory neither;
    EXPECT_THAT(SystemInfo::summary(fakeHost(neither, "processor\t: 0\n", std::nullopt)),
                testing::HasSubstr(", chip=UnknownChip, "));
    testsupport::TemporaryDirectory emptyModel;
    // Both sources exist but hold no text, and an empty value counts as absent just as a missing
    // file does.
    EXPECT_THAT(SystemInfo::summary(fakeHost(emptyModel, "model name\t:\n", std::string(""))),
                testing::HasSubstr(", chip=UnknownChip, "));
}

TEST(SystemInfo, RealHost) {
    const std::string line = SystemInfo::summary();
    EXPECT_THAT(line, testing::StartsWith("Linux Version "));
    EXPECT_THAT(line, testing::HasSubstr(", rosetta=false"));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_THAT(line, testing::HasSubstr(", cores=" + std::to_string(online) + "/"));
    // The two flags must differ, so exactly one of them is true.
    EXPECT_NE(SystemInfo::isAppleSilicon, SystemInfo::isIntelMac);
}

TEST(SystemInfo, ResidentMemoryOfThisProcess) {
    const auto current = SystemInfo::currentResidentMemoryBytes();
    // The peak is read after the current size, so growth between the two calls cannot make it the
    // smaller one.
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 1024u * 1024u);
    EXPECT_GE(*peak, *current);
    EXPECT_EQ(get_current_task_port(), getpid());
    // No process has a negative id, so the lookup gives an empty result.
    EXPECT_FALSE(platform::taskVirtualMemoryInfo(-5));
}

// Freed heap that the allocator keeps goes back once the resident size has grown by more than the
// allowance, and not again before it grows once more.
TEST(HeapTrimmer, HandsKeptFreedHeapBackAfterGrowth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps a heap of its own";
#endif
    const auto resident = [] { return platform::taskVirtualMemoryInfo(getpid())->residentSize; };
    // The allowance is 16 MB, well below the 64 MB that the test allocates, so the growth is sure
    // to count.
    platform::HeapTrimmer trimmer(16 << 20);
    trimmer.trimIfGrown();  // what the process holds now is the base
    // 64 MB in blocks below the allocator's mmap threshold, written, then freed but for the last,
    // which holds the heap's top in place: the frees alone return nothing.
    constexpr std::size_t blockBytes = 64 << 10;
    std::vector<char*> blocks;
    for (int i = 0; i < 1024; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(blockBytes)));
        // Writing makes the pages resident; untouched memory would not show in the resident size.
        std::memset(blocks.back(), 1, blockBytes);
    }
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
    // Measured after the frees, so the drop checked below comes from the trim alone.
    const auto held = resident();
    EXPECT_TRUE(trimmer.trimIfGrown());
    // Half of the 64 MB is demanded, which leaves room for pages that the allocator keeps.
    EXPECT_LT(resident(), held - (32 << 20));
    // The successful trim set a new base, and nothing has grown since.
    EXPECT_FALSE(trimmer.trimIfGrown());
    std::free(blocks.back());
}

TEST(SystemInfo, LogsTheHostLineOncePerProcess) {
    testsupport::LogRecorder log;
    const brenvo::AppLogger first("ModelsA");
    const brenvo::AppLogger second("ModelsB");
    std::thread a([&] { SystemInfo::logOnce(first); });
    std::thread b([&] { SystemInfo::logOnce(second); });
    a.join();
    b.join();
    SystemInfo::logOnce(first);
    // Either thread may win the race, so the lines of both categories are counted together.
    const auto lines = log.messages("ModelsA").size() + log.messages("ModelsB").size();
    EXPECT_EQ(lines, 1u);
    const auto all = log.messages("ModelsA").empty() ? log.messages("ModelsB") : log.messages("ModelsA");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_THAT(all[0], testing::StartsWith("Host environment: Linux Version "));
}

TEST(ByteCountFormat, MemoryStyle) {
    EXPECT_EQ(platform::formatMemoryByteCount(17179869184ull), "16 GB");
    EXPECT_EQ(platform::formatMemoryByteCount(25769803776ull + 536870912ull), "24.5 GB");
    // The value is about 31.3517 × 2^30, so this pins two decimals for gigabytes.
    EXPECT_EQ(platform::formatMemoryByteCount(33663647744ull), "31.35 GB");
    // 1.5 × 1024 bytes shows as a whole number, while the same fraction of megabytes on the next
    // line keeps its decimal.
    EXPECT_EQ(platform::formatMemoryByteCount(1536), "2 KB");
    EXPECT_EQ(platform::formatMemoryByteCount(1572864), "1.5 MB");
    EXPECT_EQ(platform::formatMemoryByteCount(512), "512 bytes");
    EXPECT_EQ(platform::formatMemoryByteCount(1073741824ull * 1024), "1 TB");
}

TEST(StringUtils, LevenshteinDistance) {
    // Three edits: k to s, e to i, and g added at the end.
    EXPECT_EQ(StringUtils::levenshteinDistance("kitten", "sitting"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("abc", ""), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("same", "same"), 0);
    EXPECT_EQ(StringUtils::levenshteinDistance("ab", "ba"), 2);  // no transpositions
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{4, 5}), 2);
}

TEST(StringUtils, ComparesUserPerceivedCharacters) {
    EXPECT_EQ(StringUtils::levenshteinDistance("caf\xC3\xA9", "cafe\xCC\x81"), 0);  // é precomposed vs e + acute
    EXPECT_EQ(StringUtils::levenshteinDistance("cafe", "cafe\xCC\x81"), 1);         // one character differs
    // A family emoji (several code points joined) is one character.
    EXPECT_EQ(StringUtils::levenshteinDistance(
                  "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "x"),
              1);
    // The literal is split because a hex escape takes all the hex digits that follow, and b would
    // be read as part of \x81.
    EXPECT_EQ(StringUtils::graphemeClusters("a\xCC\x81"
                                            "b")
                  .size(),
              2u);
}
