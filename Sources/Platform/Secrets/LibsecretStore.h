#pragma once
// SecretStore on the desktop's Secret Service (gnome-keyring, KWallet) through libsecret.
// Items carry the attributes "service" and "account", so `secret-tool lookup service S account A`
// finds them. A locked collection is never unlocked behind the user's back: reads report
// `unavailable` and writes fail, with no prompt.
// Thread-safety: calls are serialised by an internal mutex.
#include "Platform/Secrets/SecretStore.h"

#include <mutex>

namespace platform {

class LibsecretStore final : public SecretStore {
public:
    SecretReadResult read(std::string_view service, std::string_view account) override;
    bool write(std::string_view service, std::string_view account, std::string_view value) override;
    bool remove(std::string_view service, std::string_view account) override;
    std::string lastError() const override;

private:
    mutable std::mutex mutex_;
    std::string lastError_;
};

}  // namespace platform
