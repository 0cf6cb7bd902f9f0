// The envelope writer in-process: what it refuses and how it reports a failed write.
#include "KavelCLI/SuccessEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kavel::cli::emitJSON;

// What the writer wrote, caught in memory through the same C stdio writes the tool makes.
struct CapturedOutput {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    kavel::cli::TextOutput out{file};

    CapturedOutput() = default;
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() {
        if (file) std::fclose(file);
        std::free(data);
    }
    std::string str() {
        std::fflush(file);
        return std::string(data, size);
    }
};

TEST(Envelope, WritesSortedPrettyJSONAndOneLineFeed) {
    CapturedOutput captured;
    emitJSON(captured.out, nlohmann::json{{"b", 1}, {"a", {{"z", "/x"}, {"y", 2.0}}}});
    EXPECT_EQ(captured.str(), "{\n  \"a\": {\n    \"y\": 2.0,\n    \"z\": \"/x\"\n  },\n  \"b\": 1\n}\n");
}

TEST(Envelope, NonFiniteNumbersFailAndPrintNothing) {
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        CapturedOutput captured;
        EXPECT_THROW(emitJSON(captured.out, nlohmann::json{{"data", {{"durationSeconds", bad}}}}),
                     kavel::cli::JSONEncodingError);
        EXPECT_EQ(captured.str(), "");
    }
}

TEST(Envelope, AFailedWriteIsAnError) {
    std::FILE* readOnly = std::fopen("/dev/null", "r");  // takes no write
    ASSERT_NE(readOnly, nullptr);
    kavel::cli::TextOutput out(readOnly);
    try {
        emitJSON(out, nlohmann::json::object());
        FAIL() << "a write that did not happen must not count as success";
    } catch (const kavel::cli::OutputWriteError& error) {
        EXPECT_STREQ(error.what(), "Failed to write the JSON output to standard output.");
    }
    std::fclose(readOnly);
}

// The tool's own output: C stdio writes, whose failure (a full device) is the same error.
TEST(Envelope, AFailedWriteToStandardOutputIsAnError) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    kavel::cli::TextOutput out(full);
    EXPECT_THROW(emitJSON(out, nlohmann::json::object()), kavel::cli::OutputWriteError);
    EXPECT_FALSE(out.good());
    std::fclose(full);
}

}  // namespace
