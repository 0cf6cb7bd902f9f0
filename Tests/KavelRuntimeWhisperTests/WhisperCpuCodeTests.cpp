// GGML's CPU code, chosen when the backend loads its first model: the kind with the widest vectors
// this CPU has, a kind a test names instead, and files of the build that are missing or broken.
// The code is loaded once a process, so each case runs in a process of its own (this program
// started anew, as gtest's thread-safe death tests do), which reports one line on its standard
// error.
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kavel::app::TemporaryWav;
using kavel::app::WhisperCppTranscriber;
using kavel::app::WhisperCpuCode;
namespace fs = std::filesystem;

namespace {

const fs::path libraryFolder = fs::path(KAVEL_WHISPER_PREFIX) / "lib";

/// The widest vectors, in bits, that this CPU has and GGML's CPU code uses, read from the kernel's
/// flags (AVX-512 counts with the five parts GGML needs).
int widestVectorsOfThisCpu() {
    std::ifstream cpuInfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(cpuInfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        flags.insert(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        break;
    }
    const auto has = [&](std::initializer_list<const char*> names) {
        return std::ranges::all_of(names, [&](const char* name) { return flags.contains(name); });
    };
    if (has({"avx512f", "avx512cd", "avx512vl", "avx512dq", "avx512bw"})) return 512;
    if (has({"avx"})) return 256;
    return 128;
}

/// The widest vectors the loaded code uses, from GGML's names of its instructions.
int widestVectorsOf(const WhisperCpuCode& code) {
    const auto uses = [&](const char* name) { return std::ranges::count(code.features(), name) > 0; };
    if (uses("AVX512")) return 512;
    if (uses("AVX") || uses("AVX2")) return 256;
    return 128;
}

/// What a dictation's model (the tiny one, speaking) makes of 3 s of audio on the loaded code,
/// through the backend as the program loads it.
std::string dictatedWords() {
    testsupport::TemporaryDirectory models;
    testsupport::writeWhisperModel(models / "ggml-small.en.bin",
                                   testsupport::WhisperModelShape{.textContext = 64}.speaking(3));
    const fs::path wav = models / "dictation.wav";
    const auto bytes = TemporaryWav::encode(std::vector<float>(48000, 0.1f));
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    WhisperCppTranscriber whisper({.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models.path()});
    whisper.loadModel("ggml-small.en");
    return whisper.transcribe(wav).text;
}

/// Ends a process of its own with its one line of report.
[[noreturn]] void report(const std::string& line) {
    std::fprintf(stderr, "\nreport: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

std::string escaped(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

/// A copy of the libraries, which the loader takes before the program's own run path.
void copyLibraries(const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(libraryFolder))
        if (!entry.is_directory())
            fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::copy_symlinks);
}

const std::string tenWords = "word1 word2 word3 word4 word5 word6 word7 word8 word9 word10";

class WhisperCpuCodeTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(WhisperCpuCodeTest, TheBackendRunsTheKindWithTheWidestVectorsThisCpuHas) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the vector widths here are those of x86-64";
#endif
    const int widest = widestVectorsOfThisCpu();
    EXPECT_EXIT(
        {
            testsupport::LogRecorder log;
            const std::string words = dictatedWords();
            const WhisperCpuCode& code = WhisperCpuCode::load();
            int lines = 0;
            for (const auto& entry : log.entries())
                if (entry.message.rfind("[whisper.cpp] CPU code: " + code.kind() + " (", 0) == 0) ++lines;
            const bool tiled = std::ranges::count(code.features(), "LLAMAFILE") > 0;
            report("vectors " + std::to_string(widestVectorsOf(code)) + ", lines " + std::to_string(lines) +
                   ", tiled " + std::to_string(tiled) + ", file " + code.file().parent_path().string() + ", words " +
                   words);
        },
        testing::ExitedWithCode(0),
        "report: vectors " + std::to_string(widest) + ", lines 1, tiled 1, file " +
            escaped(fs::canonical(libraryFolder).string()) + ", words " + tenWords + "\n");
}

TEST_F(WhisperCpuCodeTest, AKindNamedInsteadTranscribesTheSameWords) {
    // The AVX2 code of the build before, and the lowest there is, which needs no more than x86-64 itself.
    struct Case {
        std::string kind;
        int vectors;
    };
#if defined(__x86_64__)
    const std::vector<Case> cases = {{"haswell", 256}, {"x64", 128}};
#else
    const std::vector<Case> cases = {{WhisperCpuCode::kinds().front(), 128}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EXIT(
            {
                const WhisperCpuCode& code = WhisperCpuCode::load(c.kind);
                const std::string words = dictatedWords();
                report("kind " + WhisperCpuCode::load().kind() + ", vectors " + std::to_string(widestVectorsOf(code)) +
                       ", words " + words);
            },
            testing::ExitedWithCode(0),
            "report: kind " + escaped(c.kind) + ", vectors " + std::to_string(c.vectors) + ", words " + tenWords +
                "\n");
    }
}

TEST_F(WhisperCpuCodeTest, AMissingOrBrokenFileIsAnErrorThatNamesItAndKeepsTheModel) {
    // A copy of the libraries with one file of CPU code gone or broken: the first kind by name, as
    // every file is checked, not only the one this CPU picks.
    const std::string kind = WhisperCpuCode::kinds().front();
    const std::string file = "libggml-cpu-" + kind + ".so";
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {{"missing", file + " is missing from "}, {"broken", file + " does not load: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryDirectory libraries;
        copyLibraries(libraries.path());
        fs::remove(libraries / file);
        if (c.name == "broken") std::ofstream(libraries / file) << "not a library";
        testsupport::ScopedEnvironment environment;
        environment.set("LD_LIBRARY_PATH", libraries.path().string());
        EXPECT_EXIT(
            {
                testsupport::TemporaryDirectory models;
                testsupport::writeTinyWhisperModel(models / "ggml-small.en.bin");
                WhisperCppTranscriber whisper({.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models.path()});
                std::string error = "none";
                try {
                    whisper.loadModel("ggml-small.en");
                } catch (const WhisperCppTranscriber::TranscriberError& failure) {
                    error = failure.what();
                }
                report("folder " + WhisperCpuCode::folder().string() + ", model kept " +
                       std::to_string(fs::exists(models / "ggml-small.en.bin")) + ", " + error);
            },
            testing::ExitedWithCode(0),
            "report: folder " + escaped(fs::canonical(libraries.path()).string()) +
                ", model kept 1, Model load failed: whisper\\.cpp's CPU code " + escaped(c.error));
    }
}

TEST_F(WhisperCpuCodeTest, AMissingFileIsFoundBeforeAnyModelIsFetched) {
    // The offered model is not in the cache and its stand-in is: a model the CPU code could not run
    // is never fetched, and the stand-in stays.
    const std::string file = "libggml-cpu-" + WhisperCpuCode::kinds().front() + ".so";
    testsupport::TemporaryDirectory libraries;
    copyLibraries(libraries.path());
    fs::remove(libraries / file);
    testsupport::ScopedEnvironment environment;
    environment.set("LD_LIBRARY_PATH", libraries.path().string());
    EXPECT_EXIT(
        {
            testsupport::TemporaryDirectory models;
            testsupport::TemporaryDirectory served;
            testsupport::writeTinyWhisperModel(models / "ggml-small.en-q5_1.bin");
            testsupport::writeTinyWhisperModel(served / "ggml-small.en.bin");
            testsupport::FakeModelHub hub;
            hub.serveRepository("ggerganov/whisper.cpp", served.path());
            WhisperCppTranscriber whisper({.hubAddress = hub.baseURL(), .modelsDirectory = models.path()});
            std::string error = "none";
            try {
                whisper.loadModelOrStandIn("ggml-small.en", {"ggml-small.en-q5_1"});
            } catch (const WhisperCppTranscriber::TranscriberError& failure) {
                error = failure.what();
            }
            report("requests " + std::to_string(hub.requests().size()) + ", stand-in kept " +
                   std::to_string(fs::exists(models / "ggml-small.en-q5_1.bin")) + ", " + error);
        },
        testing::ExitedWithCode(0),
        "report: requests 0, stand-in kept 1, Model load failed: whisper\\.cpp's CPU code " + escaped(file) +
            " is missing from ");
}

TEST_F(WhisperCpuCodeTest, GgmlsOwnLinesGoToTheProgramsLogNotToStandardError) {
    // On standard error only the backend's own lines ("[whisper.cpp] CPU code: …"); GGML's line of
    // the loaded code and whisper.cpp's of the model are in the program's log.
    EXPECT_EXIT(
        {
            testsupport::LogRecorder log;
            dictatedWords();
            const auto logged = [&](const std::string& prefix) {
                return std::to_string(std::ranges::count_if(log.entries(), [&](const platform::LogEntry& entry) {
                    return entry.subsystem == "com.kavel.app" && entry.message.starts_with(prefix);
                }));
            };
            report("logged " + logged("load_backend: loaded CPU backend from ") + ", " +
                   logged("whisper_model_load: n_vocab"));
        },
        testing::ExitedWithCode(0), testing::Truly([](const std::string& standardError) {
            std::istringstream lines(standardError);
            bool reported = false;
            for (std::string line; std::getline(lines, line);) {
                if (line == "report: logged 1, 1")
                    reported = true;
                else if (!line.empty() && !line.starts_with("[whisper.cpp] ") && !line.starts_with("report: "))
                    return false;
            }
            return reported;
        }));
}
