#pragma once
// The test X server's tray host (scripts/services/45-tray.sh starts trayer). It can be slow to
// come up on a busy machine: a test that needs it waits for it, for a while. Without one a test
// skips, except under CI, where a missing tray host is a failure, never a quiet skip.
//
//   void SetUp() override { KAVEL_REQUIRE_TRAY_HOST(); }
//
// Thread-safety: call from the test's thread.
#include <gtest/gtest.h>

namespace testsupport {

/// Whether a tray host runs on the test X server, waiting up to `seconds` for one that was
/// started and is not up yet.
bool trayHostIsUp(double seconds = 60);
/// True when the CI variable says the run is CI's.
bool runsInCI();

}  // namespace testsupport

#define KAVEL_REQUIRE_TRAY_HOST()                                                                  \
    do {                                                                                           \
        if (!testsupport::trayHostIsUp()) {                                                        \
            if (testsupport::runsInCI())                                                           \
                GTEST_FAIL() << "no tray host on the test X server (scripts/services/45-tray.sh)"; \
            GTEST_SKIP() << "needs the test X server with a tray host (scripts/with-services)";    \
        }                                                                                          \
    } while (false)
