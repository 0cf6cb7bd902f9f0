/*
 * Asks the X server who owns the compositor selection, with a fresh round trip on each call. The
 * first successful call sets up the connection and the selection's atom, which later calls reuse.
 */
#include "Platform/Desktop/X11CompositingProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

X11CompositingProbe::X11CompositingProbe(std::string displayName) : displayName_(std::move(displayName)) {}

X11CompositingProbe::~X11CompositingProbe() {
    if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

bool X11CompositingProbe::managerRunning() {
    if (!connection_) {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screen);
        if (xcb_connection_has_error(connection)) {
            // xcb_connect returns an object even on failure, and it still has to be disconnected.
            xcb_disconnect(connection);
            return false;
        }
        // The screen number comes from the display name, so screen 0 gives _NET_WM_CM_S0.
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (!atom) {
            xcb_disconnect(connection);
            return false;
        }
        selection_ = atom->atom;
        std::free(atom);
        // Stored only once the atom is known, so a failed setup is tried again on the next call.
        connection_ = connection;
    }
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection_), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return running;
}

}  // namespace platform
