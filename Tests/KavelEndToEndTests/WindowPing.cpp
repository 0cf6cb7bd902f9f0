#include "WindowPing.h"

#include "TestSupport/HangBound.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace endtoend {

bool handledEarlierInput(const std::string& window) {
    const Window target = std::strtoul(window.c_str(), nullptr, 10);
    if (target == 0) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window: Qt sends it to the clients that select the root's
    // structure notifications, others to those that select its substructure's.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // A stamp of this call's own, so an answer to the window manager's pings is not taken for it
    // (32 bits go over the wire).
    static std::uint32_t stamps = 0;
    const std::uint32_t stamp = (static_cast<std::uint32_t>(::getpid()) << 16) + ++stamps;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = target;
    request.xclient.message_type = protocols;
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(ping);
    request.xclient.data.l[1] = stamp;
    request.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display, target, False, NoEventMask, &request);
    XFlush(display);

    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        while (!answered && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                       event.xclient.data.l[0] == static_cast<long>(ping) &&
                       static_cast<std::uint32_t>(event.xclient.data.l[1]) == stamp;
        }
        if (answered) break;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        ::poll(&readable, 1, 100);
    }
    XCloseDisplay(display);
    return answered;
}

}  // namespace endtoend
