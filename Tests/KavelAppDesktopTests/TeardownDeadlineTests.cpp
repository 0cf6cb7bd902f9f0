// The bound of the program's teardown, in a child process of its own (it ends the process): a
// teardown that outlasts it ends the process with the program's status, and its one line names the
// speech engine only while a recognition or a diarization holds the engine; a teardown done in
// time ends nothing and prints nothing.
#include "KavelNativeApp/Desktop/TeardownDeadline.h"
#include "KavelNativeApp/Runtime/EngineActivity.h"
#include "TestSupport/HangBound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using kavel::app::EngineActivity;
using kavel::app::TeardownDeadline;

TEST(TeardownDeadline, AnOverrunEndsTheProcessWithALineThatNamesTheEngineOnlyWhileItWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool engineWorks;
        std::string line;
    };
    const Case cases[] = {
        {true, "[kavel-native] the speech engine is still busy; ending without waiting for it\n"},
        {false, "[kavel-native] the teardown is slow; ending without waiting for it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineWorks ? "the engine works" : "the engine is idle");
        EXPECT_EXIT(
            {
                testsupport::endThisChildIfItHangs();
                std::optional<EngineActivity::Scope> working;
                if (c.engineWorks) working.emplace();
                const TeardownDeadline deadline(std::chrono::milliseconds(1), 3);
                for (;;) ::pause();  // a teardown that never ends
            },
            testing::ExitedWithCode(3), testing::Eq(c.line));
    }
    EXPECT_EXIT(
        {
            testsupport::endThisChildIfItHangs();
            const EngineActivity::Scope working;
            { const TeardownDeadline deadline(testsupport::hangBound, 3); }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq(""));
}

}  // namespace
