#pragma once
// Whether a compositing manager runs on the X screen: it owns the screen's _NET_WM_CM_S<n>
// selection. Without one, a window's transparent pixels show black, so round shapes need a mask.
//
//   platform::X11CompositingProbe probe;        // the DISPLAY of the environment
//   if (!probe.managerRunning()) window.setMask(outline);
//
// The connection opens on first use and is kept; no X server answers false.
// Thread-safety: one thread; the connection is its own.
#include <string>

namespace platform {

class X11CompositingProbe {
public:
    explicit X11CompositingProbe(std::string displayName = {});
    ~X11CompositingProbe();
    X11CompositingProbe(const X11CompositingProbe&) = delete;
    X11CompositingProbe& operator=(const X11CompositingProbe&) = delete;

    /// Asks the server now: a compositor can start or stop at any time.
    bool managerRunning();

private:
    std::string displayName_;
    void* connection_ = nullptr;  // xcb_connection_t*
    unsigned int selection_ = 0;  // the _NET_WM_CM_S<n> atom
};

}  // namespace platform
