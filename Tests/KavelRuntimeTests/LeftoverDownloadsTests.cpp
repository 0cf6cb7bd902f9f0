#include "KavelNativeApp/Runtime/LeftoverDownloads.h"
#include "Platform/Core/PrivateFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

using kavel::app::LeftoverDownloads;
namespace fs = std::filesystem;

namespace {

// A UUID as platform::makeUUID writes it, with the version digit (at 14) and variant digit (at 19)
// given.
std::string uuid(char version, char variant) {
    std::string text = "0C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D4E5";
    text[14] = version;
    text[19] = variant;
    return text;
}

}  // namespace

TEST(LeftoverDownloads, SweepsOnlyTheNamesTheDownloadsMake) {
    testsupport::TemporaryDirectory folder;
    const struct {
        std::string name;
        bool swept;
    } cases[] = {
        // The downloads' own: ".<UUID>.download" and ".<file name>.<UUID>.download", every variant digit.
        {"." + uuid('4', '8') + ".download", true},
        {"." + uuid('4', '9') + ".download", true},
        {".ggml-base.bin." + uuid('4', 'A') + ".download", true},
        {".ggml-base.bin." + uuid('4', 'B') + ".download", true},
        // Other variants (NCS, Microsoft, reserved) and other versions: another program's files.
        {"." + uuid('4', '0') + ".download", false},
        {"." + uuid('4', '7') + ".download", false},
        {".ggml-base.bin." + uuid('4', 'C') + ".download", false},
        {"." + uuid('4', 'D') + ".download", false},
        {"." + uuid('4', 'F') + ".download", false},
        {"." + uuid('1', '8') + ".download", false},
        {".ggml-base.bin." + uuid('7', 'A') + ".download", false},
        // Near misses.
        {"." + std::string("0c1d2e3f-4a5b-4c6d-8e7f-90a1b2c3d4e5") + ".download", false},  // lower case
        {uuid('4', '8') + ".download", false},                                             // not hidden
        {"ggml-base.bin." + uuid('4', '8') + ".download", false},                          // not hidden
        {".ggml-base.bin" + uuid('4', '8') + ".download", false},                          // no dot before it
        {"." + uuid('4', '8') + ".partial", false},
        {"." + uuid('4', '8') + ".download.bak", false},
        {"." + uuid('4', '8').substr(1) + ".download", false},
        {"." + uuid('4', '8') + "0.download", false},
        {"ggml-base.bin", false},
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        std::ofstream(folder / c.name) << "part";
        fs::last_write_time(folder / c.name, old);
    }
    // A name the program makes right now, as the downloads make it.
    const fs::path made = platform::createPrivateFile(folder.path(), ".ggml-base.bin.", ".download");
    fs::last_write_time(made, old);

    LeftoverDownloads::remove({folder.path()}, fs::file_time_type::clock::now());

    for (const auto& c : cases) EXPECT_EQ(!fs::exists(folder / c.name), c.swept) << c.name;
    EXPECT_FALSE(fs::exists(made)) << made;
}
