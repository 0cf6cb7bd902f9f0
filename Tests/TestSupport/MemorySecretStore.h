#pragma once
// An in-memory keyring for the config tests that are not about the keyring itself; it can be made
// to refuse reads or writes. The keyring paths themselves run against gnome-keyring
// (KavelAppKeyringTests). Header-only: it needs only the SecretStore interface.
#include "Platform/Secrets/SecretStore.h"

#include <map>
#include <set>
#include <string>
#include <utility>

class MemorySecretStore final : public platform::SecretStore {
public:
    platform::SecretReadResult read(std::string_view service, std::string_view account) override {
        ++reads;
        if (unreadable) return {platform::SecretReadStatus::unavailable, "", "locked"};
        auto found = items.find({std::string(service), std::string(account)});
        if (found == items.end()) return {platform::SecretReadStatus::absent, "", ""};
        return {platform::SecretReadStatus::found, found->second, ""};
    }
    bool write(std::string_view service, std::string_view account, std::string_view value) override {
        if (unwritable || refusedAccounts.count(std::string(account))) return false;
        items[{std::string(service), std::string(account)}] = std::string(value);
        return true;
    }
    bool remove(std::string_view service, std::string_view account) override {
        ++removals;
        if (unwritable) return false;
        items.erase({std::string(service), std::string(account)});
        return true;
    }
    std::string lastError() const override { return ""; }

    std::map<std::pair<std::string, std::string>, std::string> items;
    bool unreadable = false;
    bool unwritable = false;
    std::set<std::string> refusedAccounts;  // writes to these accounts are refused
    int reads = 0;
    int removals = 0;
};
