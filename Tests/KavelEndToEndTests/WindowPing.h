#pragma once
// A round trip through a program's input thread: the window manager's ping (_NET_WM_PING), which
// a Qt program answers where it handles input, after the events queued before it. Once the answer
// is back, a click or key sent earlier has been handled, whatever it did.
#include <string>

namespace endtoend {

/// Pings `window` (an X window id as xdotool prints it) and waits for its answer, bounded by the
/// hang bound: whether the program answered, having handled every input event sent before.
bool handledEarlierInput(const std::string& window);

}  // namespace endtoend
