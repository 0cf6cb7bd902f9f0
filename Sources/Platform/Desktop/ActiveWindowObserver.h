#pragma once
// Tells when the desktop's active window changes: another application came to the front, or one
// of this program's windows did. Whoever listens asks the desktop session which window it is.
//
//   observer.start([&] { main.post([&] { auto front = session.frontmostApplication(); … }); });
//   …
//   observer.stop();
//
// Thread-safety: start/stop from one thread; the handler runs on the observer's own thread.
#include <functional>

namespace platform {

class ActiveWindowObserver {
public:
    using Handler = std::function<void()>;
    virtual ~ActiveWindowObserver() = default;
    /// Starts watching; false when it cannot (no display). Starting twice keeps the first handler.
    virtual bool start(Handler handler) = 0;
    /// Stops watching; the handler is not called once this returns.
    virtual void stop() = 0;
};

}  // namespace platform
