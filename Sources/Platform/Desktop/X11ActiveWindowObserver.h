#pragma once
// ActiveWindowObserver on X11: the window manager keeps the active window in the root window's
// EWMH property _NET_ACTIVE_WINDOW; a connection of our own selects the root window's property
// changes and reports each change of that property.
// Thread-safety: start/stop from one thread; the handler runs on the observer's reader thread.
#include "Platform/Desktop/ActiveWindowObserver.h"

#include <string>
#include <thread>

namespace platform {

class X11ActiveWindowObserver final : public ActiveWindowObserver {
public:
    /// `displayName` empty: the DISPLAY of the environment.
    explicit X11ActiveWindowObserver(std::string displayName = {});
    ~X11ActiveWindowObserver() override;
    X11ActiveWindowObserver(const X11ActiveWindowObserver&) = delete;
    X11ActiveWindowObserver& operator=(const X11ActiveWindowObserver&) = delete;

    bool start(Handler handler) override;
    void stop() override;

private:
    static void run(const Handler& handler, void* display, unsigned long activeWindowAtom, int wakeFd);

    std::string displayName_;
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace platform
