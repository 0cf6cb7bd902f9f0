#pragma once
// Generic passwords kept outside any file: one UTF-8 text per (service, account) pair.
//
//   platform::LibsecretStore keyring;
//   auto r = keyring.read("com.kavel.app.api-keys", "openai_api_key");
//   if (r.status == platform::SecretReadStatus::found) use(r.value);
//   if (!keyring.write(service, account, "sk-…")) log(keyring.lastError());
//
// A read tells "there is no such item" (`absent`) apart from "the store could not be asked or is
// locked" (`unavailable`): callers must never treat the second as the first, or a locked keyring
// would look like a deleted secret. A write replaces the item in place: a failed write leaves the
// old value where it was.
// Thread-safety: implementations serialise their own calls; any thread may use one store.
#include <string>
#include <string_view>

namespace platform {

enum class SecretReadStatus { found, absent, unavailable };

struct SecretReadResult {
    SecretReadStatus status = SecretReadStatus::absent;
    std::string value;  // the text when found
    std::string error;  // why, when unavailable
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretReadResult read(std::string_view service, std::string_view account) = 0;
    /// Stores `value`, replacing an existing item. False when it could not be stored.
    virtual bool write(std::string_view service, std::string_view account, std::string_view value) = 0;
    /// Deletes the item. True when it is gone afterwards (also when there was none).
    virtual bool remove(std::string_view service, std::string_view account) = 0;
    /// The message of the last failed operation on this thread's behalf ("" when none failed).
    virtual std::string lastError() const = 0;
};

}  // namespace platform
