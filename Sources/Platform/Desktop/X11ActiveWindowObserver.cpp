/*
 * Watches the root window from a background thread with its own X connection. Starting opens the
 * connection and a wake pipe, then hands the connection to the thread, which closes it when it
 * ends. Stopping writes a byte to the pipe, which the thread polls beside the X socket, and then
 * joins it.
 */
#include "Platform/Desktop/X11ActiveWindowObserver.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

X11ActiveWindowObserver::X11ActiveWindowObserver(std::string displayName) : displayName_(std::move(displayName)) {}

X11ActiveWindowObserver::~X11ActiveWindowObserver() {
    stop();
}

bool X11ActiveWindowObserver::start(Handler handler) {
    if (reader_.joinable()) return true;
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display) return false;
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    // Makes the server take the selection before start returns, so later changes are not missed.
    XSync(display, False);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        XCloseDisplay(display);
        return false;
    }
    reader_ = std::thread([handler = std::move(handler), display, activeWindow, fd = wakePipe_[0]] {
        run(handler, display, activeWindow, fd);
    });
    return true;
}

void X11ActiveWindowObserver::stop() {
    if (!reader_.joinable()) return;
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    // The pipe is closed only after the join, as the reader still polls it until then. The join
    // also means stop must not be called from the handler.
    reader_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
}

void X11ActiveWindowObserver::run(const Handler& handler, void* opaqueDisplay, unsigned long activeWindowAtom,
                                  int wakeFd) {
    auto* display = static_cast<Display*>(opaqueDisplay);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        bool changed = false;
        // The queue is emptied before polling: Xlib may already have read events from the socket,
        // and poll would not wake for those.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == activeWindowAtom) changed = true;
        }
        // Several changes read in one go are one report: the listener asks for the current window.
        if (changed) handler();
        // A failed poll, such as one interrupted by a signal, leaves no usable revents, so the
        // loop starts over.
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XCloseDisplay(display);
}

}  // namespace platform
