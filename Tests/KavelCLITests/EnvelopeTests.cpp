// The envelope writer in-process: what it refuses and how it reports a failed write.
#include "KavelCLI/SuccessEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

using kavel::cli::emitJSON;

TEST(Envelope, WritesSortedPrettyJSONAndOneLineFeed) {
    std::ostringstream out;
    emitJSON(out, nlohmann::json{{"b", 1}, {"a", {{"z", "/x"}, {"y", 2.0}}}});
    EXPECT_EQ(out.str(), "{\n  \"a\": {\n    \"y\": 2.0,\n    \"z\": \"/x\"\n  },\n  \"b\": 1\n}\n");
}

TEST(Envelope, NonFiniteNumbersFailAndPrintNothing) {
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        std::ostringstream out;
        EXPECT_THROW(emitJSON(out, nlohmann::json{{"data", {{"durationSeconds", bad}}}}),
                     kavel::cli::JSONEncodingError);
        EXPECT_EQ(out.str(), "");
    }
}

TEST(Envelope, AFailedWriteIsAnError) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    try {
        emitJSON(out, nlohmann::json::object());
        FAIL() << "a write that did not happen must not count as success";
    } catch (const kavel::cli::OutputWriteError& error) {
        EXPECT_STREQ(error.what(), "Failed to write the JSON output to standard output.");
    }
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
