#pragma once
// Puts the process in a locale whose decimal point is a comma, as a desktop toolkit does for a
// German user, and restores the previous locale afterwards. The locale is compiled by localedef
// into a temporary folder (LC_NUMERIC only, a few milliseconds), so no system locale is needed.
// Usage: testsupport::CommaLocale comma; EXPECT_EQ(format(0.5), "0.5");
// Thread-safety: changes process-wide state; use from one test thread while nothing else formats.
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <string>

namespace testsupport {

class CommaLocale {
public:
    CommaLocale();  // fails the test (gtest assertion) when the locale cannot be made
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

private:
    TemporaryDirectory folder_;
    ScopedEnvironment environment_;
    std::string previous_;
};

}  // namespace testsupport
