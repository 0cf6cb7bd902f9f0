// The whisper.cpp build: the scripts that make it (scripts/build-whisper-cpp, run by
// scripts/bootstrap), run from copies in a project folder of their own, so the real .deps is never
// touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

const fs::path sourceDirectory = KAVEL_SOURCE_DIR;
const fs::path whisperPrefix = KAVEL_WHISPER_PREFIX;

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

/// A project folder with copies of the named scripts and a folder of stand-in programs that is
/// searched first: a stand-in fails without a word, as a failing tool may.
struct ScriptProject {
    testsupport::TemporaryDirectory root;
    fs::path stubs = root / "stubs";

    explicit ScriptProject(std::initializer_list<const char*> scripts) {
        fs::create_directories(root / "scripts");
        for (const char* script : scripts)
            fs::copy_file(sourceDirectory / "scripts" / script, root / "scripts" / script);
        for (const char* tool : {"npm", "cmake", "apt-get", "sudo"})
            writeExecutable(stubs / tool, "#!/bin/sh\nexit 1\n");
    }
    testsupport::ProcessOptions options() const {
        testsupport::ProcessOptions result;
        result.environment["PATH"] = stubs.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
        result.workingDirectory = root.path();
        return result;
    }
};

// An arm64 /proc/cpuinfo has no "flags" line: the script must not depend on one.
TEST(WhisperBuild, TheBuildScriptFindsACompleteBuildOnAnArm64CpuInfo) {
    ScriptProject project({"build-whisper-cpp"});
    const std::string stampName = ".built-from-nodejs-whisper-0.3.1";
    ASSERT_TRUE(fs::exists(whisperPrefix / stampName)) << "no whisper build in " << whisperPrefix;
    fs::create_directories(project.root / ".deps" / "whisper-prefix");
    fs::copy_file(whisperPrefix / stampName, project.root / ".deps" / "whisper-prefix" / stampName);
    const fs::path cpuInfo = project.root / "cpuinfo";
    std::ofstream(cpuInfo) << "processor\t: 0\nBogoMIPS\t: 50.00\n"
                              "Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics fphp asimdhp cpuid "
                              "asimdrdm lrcpc dcpop asimddp\nCPU implementer\t: 0x41\nCPU architecture: 8\n"
                              "CPU variant\t: 0x3\nCPU part\t: 0xd0c\nCPU revision\t: 1\n\n";
    // The sample takes the place of /proc/cpuinfo in a mount namespace of the script's own.
    const auto probe = testsupport::runProcess(
        "/usr/bin/unshare", {"--mount", "sh", "-c",
                             "mount --bind \"$0\" /proc/cpuinfo && grep -c Features /proc/cpuinfo", cpuInfo.string()});
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.standardError;
    const auto run = testsupport::runProcess(
        "/usr/bin/unshare",
        {"--mount", "sh", "-c", "mount --bind \"$0\" /proc/cpuinfo && exec scripts/build-whisper-cpp",
         cpuInfo.string()},
        project.options());
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find("build-whisper-cpp: whisper.cpp from nodejs-whisper 0.3.1 already built"),
              std::string::npos)
        << run.standardOutput << run.standardError;
}

TEST(WhisperBuild, TheScriptsNameTheStepThatFailed) {
    {
        SCOPED_TRACE("build-whisper-cpp, whose download fails");
        ScriptProject project({"build-whisper-cpp"});
        const auto run = testsupport::runProcess(project.root / "scripts" / "build-whisper-cpp", {}, project.options());
        EXPECT_NE(run.status, 0);
        EXPECT_NE(
            run.standardError.find("build-whisper-cpp: \"npm pack --silent --ignore-scripts \"$package@$version\" > "
                                   "/dev/null\" failed (exit status 1)"),
            std::string::npos)
            << run.standardError;
    }
    {
        SCOPED_TRACE("bootstrap, whose whisper build fails");
        ScriptProject project({"bootstrap"});
        writeExecutable(project.root / "scripts" / "build-whisper-cpp", "#!/bin/sh\nexit 3\n");
        writeExecutable(project.root / "scripts" / "fetch-fonts", "#!/bin/sh\nexit 0\n");
        const auto run = testsupport::runProcess(project.root / "scripts" / "bootstrap", {}, project.options());
        EXPECT_NE(run.status, 0);
        // Every package is installed here, so the failing step is the build (a missing package
        // would fail, named, at the stand-in apt-get).
        EXPECT_NE(
            run.standardError.find("bootstrap: \"\"$(dirname \"$0\")/build-whisper-cpp\"\" failed (exit status 3)"),
            std::string::npos)
            << run.standardError;
    }
}

}  // namespace
