/*
 * Watches the single-instance socket with a Qt notifier and serves requests through the handler
 * whenever it becomes readable.
 */
#include "KavelNativeApp/Desktop/LaterStartListener.h"

#include <QSocketNotifier>

namespace kavel::app {

LaterStartListener::LaterStartListener(int listener, Handler handle) : requests_(listener), handle_(std::move(handle)) {
    if (requests_.descriptor() < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(requests_.descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { requests_.serve(handle_); });
}

LaterStartListener::~LaterStartListener() {
    close();
}

// Runs again from the destructor after an explicit call, when the notifier is already gone.
void LaterStartListener::close() {
    // The notifier goes before the descriptor it watches.
    notifier_.reset();
    requests_.close();
}

}  // namespace kavel::app
