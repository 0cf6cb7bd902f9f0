/*
 * Ties the generic distributed notification post and observer to one shared name, so that sender
 * and listener cannot drift apart.
 */
#include "KavelCore/KavelNotifications.h"

namespace kavel::KavelNotifications {

void postDataDidChange() {
    platform::postDistributedNotification(dataDidChange);
}

std::unique_ptr<platform::DistributedNotificationObserver> observeDataDidChange(std::function<void()> handler) {
    return std::make_unique<platform::DistributedNotificationObserver>(std::string(dataDidChange), std::move(handler));
}

}  // namespace kavel::KavelNotifications
