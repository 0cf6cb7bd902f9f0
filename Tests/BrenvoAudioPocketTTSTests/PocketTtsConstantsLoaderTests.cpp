/*
 * Exercises the constants loader against small repositories written to a temporary folder,
 * checking both the values it returns and the exact error it throws. The load path takes bos_emb,
 * then text_embed_table, then tokenizer.model and stops at the first bad one, so a case about a
 * later file needs the earlier ones valid. Voice prompts go through loadVoice, which cleans the
 * name before building the file name. Cases that cap memory or might block run in gtest death-test
 * children, which report a bool through their exit code, so the parent process keeps its own
 * limits.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Platform/Core/FileError.h"
#include "TestSupport/AddressSpaceLimit.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/PocketTTS/SentencePieceBytes.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using brenvo::PocketTtsConstantsLoader;
using LoadError = PocketTtsConstantsLoader::LoadError;
namespace fs = std::filesystem;

// Value i is (i % 1000) * 0.25 - 3, so a test can work out any element from its index: element 31
// is 4.75. The extra bytes come from a three-byte literal, so extraBytes must not exceed 3; they
// leave a file whose length is not a multiple of four.
void writeFloats(const fs::path& path, std::size_t count, std::size_t extraBytes = 0) {
    fs::create_directories(path.parent_path());
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = float(i % 1000) * 0.25f - 3.0f;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(count * sizeof(float)));
    out.write("\x7f\x7f\x7f", std::streamsize(extraBytes));
}

// Turns a thrown LoadError into a value the caller can compare. An exception of another type
// passes through and fails the test by itself. If nothing is thrown, the failure is recorded and a
// dummy error returned, so the caller's comparisons still run.
LoadError loadFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const LoadError& error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    return LoadError::fileNotFound("");
}

// The two sizes are compared for invalidSize alone; for other cases the defaults of 0 are ignored.
void expectError(const LoadError& error, LoadError::Case errorCase, const std::string& name, int64_t expected = 0,
                 int64_t actual = 0) {
    EXPECT_EQ(error.errorCase(), errorCase);
    EXPECT_EQ(error.name(), name);
    if (errorCase == LoadError::Case::invalidSize) {
        EXPECT_EQ(error.expected(), expected);
        EXPECT_EQ(error.actual(), actual);
    }
}

// Repairs one file at a time: each step leaves the earlier files valid, so the next error shows
// which check comes after. A loader that checked in another order would name a different file
// here.
TEST(PocketTtsConstantsLoader, LoadsTheConstantsInOrderOfTheirChecks) {
    testsupport::TemporaryDirectory repo;
    const fs::path bin = repo / "constants_bin";
    auto load = [&] { PocketTtsConstantsLoader::load(repo.path()); };

    expectError(loadFailure(load), LoadError::Case::fileNotFound, "bos_emb");
    writeFloats(bin / "bos_emb.bin", 33);
    expectError(loadFailure(load), LoadError::Case::invalidSize, "bos_emb", 32, 33);
    writeFloats(bin / "bos_emb.bin", 32, 2);  // 130 bytes: the two extra bytes are ignored
    expectError(loadFailure(load), LoadError::Case::fileNotFound, "text_embed_table");
    // One float short of 4001 * 1024 = 4097024, while the bos_emb case above was one too many: the
    // count must match exactly in both directions.
    writeFloats(bin / "text_embed_table.bin", 4097023);
    expectError(loadFailure(load), LoadError::Case::invalidSize, "text_embed_table", 4097024, 4097023);
    writeFloats(bin / "text_embed_table.bin", 4097024);
    expectError(loadFailure(load), LoadError::Case::fileNotFound, "tokenizer.model");
    testsupport::writeFile(bin / "tokenizer.model", std::string("\x0b", 1));  // wire type 3
    EXPECT_EQ(loadFailure(load).errorCase(), LoadError::Case::tokenizerLoadFailed);

    using namespace pockettts_test;
    // The piece ids follow this order: the word-start mark is 0 and "a" is 1. Encoding "a" puts
    // the mark in front, which gives {0, 1} below.
    const Bytes model = pockettts_test::model({{"\xE2\x96\x81", -1.0f}, {"a", -1.0f}});
    testsupport::writeFile(bin / "tokenizer.model", std::string(model.begin(), model.end()));
    const brenvo::PocketTtsConstantsBundle bundle = PocketTtsConstantsLoader::load(repo.path());
    ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.bosEmbedding[31], 31 * 0.25f - 3.0f);
    ASSERT_EQ(bundle.textEmbedTable.size(), 4097024u);
    // The last element, 4097023 % 1000 = 23, is 23 * 0.25 - 3 = 2.75; reading it shows that the
    // table was filled to its end.
    EXPECT_EQ(bundle.textEmbedTable[4097023], float(4097023 % 1000) * 0.25f - 3.0f);
    EXPECT_EQ(bundle.tokenizer.encode("a"), (std::vector<int64_t>{0, 1}));
}

// A prompt is a whole number of 1024-float frames, from 1 to 250. The files sit on both sides of
// those limits: 250 frames load and 251 do not, and 1023 floats fall short of a single frame.
TEST(PocketTtsConstantsLoader, VoicePrompts) {
    testsupport::TemporaryDirectory repo;
    const fs::path bin = repo / "constants_bin";
    writeFloats(bin / "alba_audio_prompt.bin", 1024);
    writeFloats(bin / "marius_audio_prompt.bin", 250 * 1024);
    writeFloats(bin / "long_audio_prompt.bin", 251 * 1024);
    writeFloats(bin / "empty_audio_prompt.bin", 0);
    writeFloats(bin / "ragged_audio_prompt.bin", 1023, 3);
    writeFloats(bin / "padded_audio_prompt.bin", 250 * 1024, 3);  // the three bytes past the last float are ignored
    writeFloats(bin / "tiny_audio_prompt.bin", 0, 3);
    writeFloats(repo.path().parent_path() / "escape_audio_prompt.bin", 1024);

    const auto alba = PocketTtsConstantsLoader::loadVoice("alba", repo.path());
    EXPECT_EQ(alba.promptLength, 1);
    EXPECT_EQ(alba.audioPrompt.size(), 1024u);
    EXPECT_EQ(alba.audioPrompt[5], 5 * 0.25f - 3.0f);
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("marius", repo.path()).promptLength, 250);
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("padded", repo.path()).promptLength, 250);
    // Blanks, hyphens and separators are dropped, so the name cannot leave "constants_bin".
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("mar-ius", repo.path()).promptLength, 250);
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("al ba", repo.path()).promptLength, 1);
    // Both spellings of "é" read the composed name's file; a letter keeps its marks.
    writeFloats(bin / "ren\u00e9e_audio_prompt.bin", 2 * 1024);
    // The composed letter, the letter with a combining accent, and the composed letter followed by
    // a hyphen all come down to one file name, whose two frames identify it.
    for (const char* voice : {"ren\u00e9e", "rene\u0301e", "ren\u00e9-e"})
        EXPECT_EQ(PocketTtsConstantsLoader::loadVoice(voice, repo.path()).promptLength, 2) << voice;
    // The dot stays because it belongs to the kept letter q, and the underscore is kept too. The
    // accent follows a blank, so it is dropped together with that blank.
    EXPECT_EQ(PocketTtsConstantsLoader::cleanVoiceName("q\u0307_x \u0301!"), "q\u0307_x");

    // The units of the two sizes depend on the failure: too long is given in frames (250 against
    // 251), too short in floats (1024 against 1023). Leftover bytes do not count, so three bytes
    // alone are 0 floats. A name with nothing left after cleaning is reported as it was passed in.
    const struct {
        const char* voice;
        LoadError::Case errorCase;
        const char* name;
        int64_t expected;
        int64_t actual;
    } failures[] = {
        {"long", LoadError::Case::invalidSize, "long_audio_prompt", 250, 251},
        {"empty", LoadError::Case::invalidSize, "empty_audio_prompt", 1024, 0},
        {"ragged", LoadError::Case::invalidSize, "ragged_audio_prompt", 1024, 1023},
        {"tiny", LoadError::Case::invalidSize, "tiny_audio_prompt", 1024, 0},
        {"../escape", LoadError::Case::fileNotFound, "escape_audio_prompt", 0, 0},
        {"Zoë", LoadError::Case::fileNotFound, "Zoë_audio_prompt", 0, 0},
        {"-! ?", LoadError::Case::fileNotFound, "invalid voice name: -! ?", 0, 0},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.voice);
        expectError(loadFailure([&] { PocketTtsConstantsLoader::loadVoice(failure.voice, repo.path()); }),
                    failure.errorCase, failure.name, failure.expected, failure.actual);
    }
}

/// Whether loadVoice refuses an 8 GiB voice file (sparse: it takes no disk) by its size alone.
bool refusesAHugeVoiceUnread() {
    // Must run in a child process, since the address-space limit set below applies to the whole
    // process. The file has to exist before resize_file can extend it.
    testsupport::TemporaryDirectory repo;
    const fs::path file = repo.path() / "constants_bin" / "huge_audio_prompt.bin";
    fs::create_directories(file.parent_path());
    { std::ofstream create(file, std::ios::binary); }
    fs::resize_file(file, 8ull << 30);
    // Reading it whole would need gigabytes: with the cap that fails as std::bad_alloc.
    testsupport::limitAddressSpaceGrowth(2ull << 30);
    try {
        PocketTtsConstantsLoader::loadVoice("huge", repo.path());
    } catch (const LoadError& error) {
        // 8 GiB / 4 bytes / 1024 floats is 2097152 frames. Any other exception, bad_alloc
        // included, ends in false.
        return error.errorCase() == LoadError::Case::invalidSize && error.expected() == 250 &&
               error.actual() == (8ll << 30) / 4 / 1024;
    } catch (...) {
    }
    return false;
}

TEST(PocketTtsConstantsLoader, AVoiceFileIsMeasuredBeforeItIsRead) {
    // In this style the child starts the test program afresh and runs this test again up to the
    // death test, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bool becomes the exit code. _Exit ends the child at once, without static destructors or
    // exit handlers, and the empty pattern accepts whatever was printed to stderr.
    EXPECT_EXIT(std::_Exit(refusesAHugeVoiceUnread() ? 0 : 1), testing::ExitedWithCode(0), "");
}

/// A repository whose constant files are all valid, and whose "alba" voice prompt is one frame.
void writeValidRepository(const fs::path& repo) {
    const fs::path bin = repo / "constants_bin";
    writeFloats(bin / "bos_emb.bin", 32);
    { std::ofstream create(bin / "text_embed_table.bin", std::ios::binary); }
    // The file is 16388096 bytes long, the exact size load expects, but nothing is written; zeros
    // are as good as other values where only the size is checked.
    fs::resize_file(bin / "text_embed_table.bin", 4097024 * sizeof(float));  // sparse: zeros
    const pockettts_test::Bytes model = pockettts_test::model({{"\xE2\x96\x81", -1.0f}, {"a", -1.0f}});
    testsupport::writeFile(bin / "tokenizer.model", std::string(model.begin(), model.end()));
    writeFloats(bin / "alba_audio_prompt.bin", 1024);
}

/// Whether load refuses `file`, an 8 GiB sparse file, by its size alone, with every file before it
/// valid: reading it whole would need gigabytes, which with the cap fails as std::bad_alloc.
bool refusesAHugeConstantFileUnread(const std::string& file, const std::string& name, int64_t expected,
                                    int64_t actual) {
    testsupport::TemporaryDirectory repo;
    writeValidRepository(repo.path());
    const fs::path path = repo / "constants_bin" / file;
    // Replaces the length of a file that is already valid, so load gets past the ones before it
    // and fails at this one. The growth limit comes after the set-up, which needs memory of its
    // own.
    fs::resize_file(path, 8ull << 30);
    testsupport::limitAddressSpaceGrowth(2ull << 30);
    try {
        PocketTtsConstantsLoader::load(repo.path());
    } catch (const LoadError& error) {
        return error.errorCase() == LoadError::Case::invalidSize && error.name() == name &&
               error.expected() == expected && error.actual() == actual;
    } catch (...) {
    }
    return false;
}

TEST(PocketTtsConstantsLoader, EachConstantFileIsReadNoFurtherThanItsFormatAllows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr auto tokenizerBytes = int64_t(PocketTtsConstantsLoader::largestTokenizerBytes);
    constexpr int64_t hugeBytes = int64_t{8} << 30;
    // The two float files report sizes in floats, so 8 GiB appears as 2147483648; the tokenizer
    // has no fixed size and reports its byte limit against the full 8589934592 bytes.
    const struct {
        const char* file;
        const char* name;
        int64_t expected;
        int64_t actual;
    } cases[] = {
        {"bos_emb.bin", "bos_emb", 32, hugeBytes / 4},
        {"text_embed_table.bin", "text_embed_table", 4097024, hugeBytes / 4},
        {"tokenizer.model", "tokenizer.model", tokenizerBytes, hugeBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EXIT(std::_Exit(refusesAHugeConstantFileUnread(c.file, c.name, c.expected, c.actual) ? 0 : 1),
                    testing::ExitedWithCode(0), "");
    }
}

/// Whether `load` fails with a file error naming `file`, in a child that a blocked open or read
/// ends (SIGALRM after the hang bound: the valid files before it take a while on a busy machine)
/// and whose address space may grow by 256 MiB at most.
bool refusedAtOnceNaming(const std::function<void()>& load, const std::string& file) {
    // Armed before the load, because a blocked open would never return to a later check.
    testsupport::endThisChildIfItHangs();
    // Bounds a read that never ends, such as one from /dev/zero: it runs out of memory and yields
    // false instead of filling the machine.
    testsupport::limitAddressSpaceGrowth(256ull << 20);
    try {
        load();
    } catch (const platform::FileError& error) {
        // Both the path and the message must name the file, so a refusal of some other file in the
        // repository does not pass.
        return error.filePath().filename() == file &&
               std::string(error.what()).find("\"" + file + "\" couldn't be opened because it is not a regular file") !=
                   std::string::npos;
    } catch (...) {
    }
    return false;
}

TEST(PocketTtsConstantsLoader, AnythingButARegularFileIsRefusedAtOnceNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto loadConstants = [](const fs::path& repo) { PocketTtsConstantsLoader::load(repo); };
    const struct {
        const char* file;
        std::function<void(const fs::path&)> load;
    } places[] = {
        {"alba_audio_prompt.bin", [](const fs::path& repo) { PocketTtsConstantsLoader::loadVoice("alba", repo); }},
        {"bos_emb.bin", loadConstants},
        {"text_embed_table.bin", loadConstants},
        {"tokenizer.model", loadConstants},
    };
    // Each kind would trip a plain open and read differently: opening the pipe waits for a writer,
    // a folder opens but cannot be read as a file, and the device supplies bytes without end.
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"named pipe nobody writes to", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }},
        {"device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
    };
    testsupport::TemporaryDirectory repo;
    writeValidRepository(repo.path());
    for (const auto& place : places) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(place.file) + " as a " + kind.kind);
            const fs::path file = repo / "constants_bin" / place.file;
            // The valid file is set aside under another name in the same folder and put back after
            // the case, so each combination starts from a repository with only one bad entry.
            const fs::path kept = file.string() + ".kept";
            fs::rename(file, kept);
            kind.make(file);
            EXPECT_EXIT(std::_Exit(refusedAtOnceNaming([&] { place.load(repo.path()); }, place.file) ? 0 : 1),
                        testing::ExitedWithCode(0), "");
            // For the device case this removes the symbolic link, not /dev/zero. The name has to
            // be free before the valid file is moved back.
            fs::remove(file);
            fs::rename(kept, file);
        }
    }
}

}  // namespace
