#pragma once
// The cross-process "stored data changed" signal between the app and the command-line tool.
//   kavel::KavelNotifications::postDataDidChange();        // after writing; never fails
//   auto observer = kavel::KavelNotifications::observeDataDidChange([] { /* reload */ });
// The signal travels on the user's D-Bus session bus (see Platform/Notify). With no bus, posting
// does nothing and observing never calls back.
// Thread-safety: posting is safe from any thread; the observer's handler runs on its own thread.
#include "Platform/Notify/DistributedNotificationCenter.h"

#include <functional>
#include <memory>
#include <string_view>

namespace kavel::KavelNotifications {

/// The notification name.
inline constexpr std::string_view dataDidChange = "com.kavel.dataChanged";

/// Posts `dataDidChange` once, with no payload; returns at once and reports nothing.
void postDataDidChange();

/// Starts observing `dataDidChange`; `handler` runs on the observer's own thread for each post
/// (re-post it to your UI thread). Observing stops when the returned object is destroyed.
std::unique_ptr<platform::DistributedNotificationObserver> observeDataDidChange(std::function<void()> handler);

}  // namespace kavel::KavelNotifications
