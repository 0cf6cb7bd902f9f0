#pragma once
// How the suite bounds a hang. A test never decides its verdict by how fast the machine runs it:
// it waits on the event it needs, and a wait that can hang is bounded so generously that only a
// hang crosses the bound, also on a busy 2-core machine under a sanitizer. Speed promises are
// measured in Benchmarks/ against a baseline of the same run.
// Usage: in a death-test child whose code under test could block for ever (a named pipe's open),
//   testsupport::endThisChildIfItHangs();
#include <chrono>
#include <functional>

namespace testsupport {

/// The bound of a wait that only a hang crosses.
inline constexpr std::chrono::seconds hangBound{30};

/// Ends this process with SIGALRM once `hangBound` has passed. Meant for a death-test child: the
/// test sees a signal where it expects an exit status, so the hang fails the test.
void endThisChildIfItHangs();

/// Polls `condition` every few milliseconds until it holds or `hangBound` has passed, and
/// returns whether it holds: a wait for work another thread does, which only a hang outlasts.
bool holdsWithinHangBound(const std::function<bool()>& condition);

}  // namespace testsupport
