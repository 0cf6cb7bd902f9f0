#pragma once
// The running program's end of the single-instance socket on the Qt main loop: a later start's
// request ("open") reaches `handle` on the GUI thread, which never waits for a peer (a silent or
// half-sent one is kept aside until its line is whole). Closed when the program begins to quit,
// so a later start finds nobody answering and waits for this process to end.
//
//   kavel::app::LaterStartListener laterStarts(instance.releaseListener(),
//                                              [](const std::string& request) { return request == "open"; });
//   ...
//   laterStarts.close();   // on the application's about-to-quit
//
// Thread-safety: GUI thread only.
#include "Platform/Core/SingleInstance.h"

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace kavel::app {

class LaterStartListener {
public:
    using Handler = std::function<bool(const std::string& request)>;

    /// Takes over `listener` (-1: nothing is listened to). Requests that waited in the socket
    /// before are served once the main loop runs.
    LaterStartListener(int listener, Handler handle);
    ~LaterStartListener();
    LaterStartListener(const LaterStartListener&) = delete;
    LaterStartListener& operator=(const LaterStartListener&) = delete;

    /// From now on no request is answered; the socket is closed.
    void close();

private:
    platform::InstanceRequests requests_;
    Handler handle_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kavel::app
