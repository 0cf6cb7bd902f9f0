// scripts/check-locale-numbers run over a folder of sample sources: which lines it reports.
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// The lines of `source` the check reports, and its exit status.
std::pair<std::set<int>, int> reportedLines(const std::string& source) {
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir / "Sample.cpp", source);
    const auto result =
        testsupport::runProcess(KAVEL_SOURCE_DIR "/scripts/check-locale-numbers", {dir.path().string()});
    std::set<int> lines;
    const std::regex finding(R"(Sample\.cpp:(\d+): )");
    for (auto it = std::sregex_iterator(result.standardError.begin(), result.standardError.end(), finding);
         it != std::sregex_iterator(); ++it) {
        lines.insert(std::stoi((*it)[1].str()));
    }
    return {lines, result.status};
}

}  // namespace

TEST(LocaleNumberCheck, ReportsToStringOfAFloatingPointValue) {
    struct Case {
        const char* call;
        bool reported;
    };
    const Case cases[] = {
        {"std::to_string(seconds)", true},
        {"std::to_string(frames)", false},
        {"std::to_string(0.5)", true},
        {"std::to_string(1e3)", true},
        {"std::to_string(frames * 1.5)", true},
        {"std::to_string(frames > 0 ? seconds : 0)", true},
        {"std::to_string(static_cast<double>(frames))", true},
        {"std::to_string(static_cast<int>(seconds))", false},
        {"std::to_string(int(seconds * 1000))", false},
        {"std::to_string(std::lround(seconds))", false},
        {"std::to_string(std::sqrt(frames))", true},
        {"std::to_string(ratio(frames))", true},
        {"std::to_string(half)", true},
        {"std::to_string(sample.score)", true},
        {"std::to_string(sample.count)", false},
        {"std::to_string(gain)", true},
        {"std::to_wstring(seconds)", true},
        {"\"std::to_string(seconds)\"", false},
    };
    // One call per line, after a prelude of six lines that declares the names.
    std::string source =
        "#include <string>\n"
        "double ratio(int frames);\n"
        "struct Sample { float score; int count; };\n"
        "void use(double seconds, int frames, Sample sample, const float& gain) {\n"
        "    const auto half = seconds / 2;\n"
        "    // std::to_string(seconds) in a comment is no call\n";
    for (const Case& c : cases) source += std::string("    (void)") + c.call + ";\n";
    source += "}\n";

    const auto [lines, status] = reportedLines(source);
    std::set<int> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].reported) expected.insert(static_cast<int>(i) + 7);
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(status, 1);
    // The nearest declaration decides: a name that is a double elsewhere in the file is not one here.
    EXPECT_EQ(reportedLines("void a(double value) {}\n"
                            "std::string b(long value) { return std::to_string(value); }\n"),
              (std::pair<std::set<int>, int>{{}, 0}));
}
