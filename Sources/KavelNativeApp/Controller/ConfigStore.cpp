#include "KavelNativeApp/Controller/ConfigStore.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Secrets/LibsecretStore.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace kavel::app {
namespace {

using json = nlohmann::json;

// The file's top-level value; null when it cannot be read or parsed.
json readFileJSON(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
}

std::string nonEmptyString(const json& object, std::string_view key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return "";
    return found->get<std::string>();
}

bool writeAtomically(const std::filesystem::path& target, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::path temporary;
    try {
        // 0600 and O_EXCL: the file may hold an API key the keyring refused.
        temporary = platform::createPrivateFile(target.parent_path(), ".config.json.", ".tmp");
    } catch (const std::exception&) {
        return false;
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

ConfigStore::ConfigStore()
    : ConfigStore(AppIdentity::supportDirectoryURL() / "config.json", std::make_shared<platform::LibsecretStore>()) {}

ConfigStore::ConfigStore(std::filesystem::path configURL, std::shared_ptr<platform::SecretStore> secrets)
    : configURL_(std::move(configURL)), secrets_(std::move(secrets)) {}

void ConfigStore::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::create_directories(configURL_.parent_path(), ec);
}

ConfigStore::KeyState& ConfigStore::state(std::string_view account) {
    return account == openAIAccount ? openAI_ : openRouter_;
}

std::string ConfigStore::loadKey(std::string_view account, const std::string& fromFile) {
    KeyState& key = state(account);
    if (!fromFile.empty()) {
        if (key.keyringValue != fromFile) {
            if (secrets_->write(apiKeyService, account, fromFile)) {
                key.keyringValue = fromFile;
                key.onlyInFile = false;
            } else {
                key.onlyInFile = true;
            }
        }
        return fromFile;
    }
    key.onlyInFile = false;
    if (!key.keyringValue) {
        platform::SecretReadResult read = secrets_->read(apiKeyService, account);
        if (read.status == platform::SecretReadStatus::found) key.keyringValue = read.value;
        if (read.status == platform::SecretReadStatus::absent) key.keyringValue = std::string();
        // unavailable: stays unknown, so the next load asks again and no save deletes the item
    }
    return key.keyringValue.value_or("");
}

AppConfig ConfigStore::load() {
    ensureDirectory();
    json file = readFileJSON(configURL_);
    AppConfig config = AppConfig::fromJSON(file).value_or(AppConfig());
    const std::string openAIFromFile = nonEmptyString(file, openAIAccount);
    const std::string openRouterFromFile = nonEmptyString(file, openRouterAccount);
    loadedAPIKeysFromFile_ = !openAIFromFile.empty() || !openRouterFromFile.empty();
    config.openAIAPIKey = loadKey(openAIAccount, openAIFromFile);
    config.openRouterAPIKey = loadKey(openRouterAccount, openRouterFromFile);
    return config;
}

void ConfigStore::storeKey(std::string_view account, const std::string& value, bool changed) {
    KeyState& key = state(account);
    if (!value.empty()) {
        if (key.keyringValue == value && !key.onlyInFile) return;
        if (secrets_->write(apiKeyService, account, value)) {
            key.keyringValue = value;
            key.onlyInFile = false;
        } else {
            key.onlyInFile = true;
        }
        return;
    }
    key.onlyInFile = false;
    // Delete only a value this session knows is stored: an empty field after a failed read means
    // "unknown", not "removed by the user".
    if (!changed || !key.keyringValue || key.keyringValue->empty()) return;
    if (secrets_->remove(apiKeyService, account)) key.keyringValue = std::string();
}

AppConfig ConfigStore::write(const AppConfig& config, const AppConfig* base) {
    ensureDirectory();
    // The file as it is now is the starting point: keys of another version and values this one
    // could not read stay as they are, and only what the save changes replaces what is there.
    json object = readFileJSON(configURL_);
    const std::optional<AppConfig> onDisk = AppConfig::fromJSON(object);
    if (!object.is_object()) object = json::object();
    // An unreadable file is no reason to reset the other writer's keys to their defaults: `base`
    // stands for it.
    const AppConfig* untouched = base ? (onDisk ? &*onDisk : base) : nullptr;
    for (AppConfig::CodingKeys key : AppConfig::allKeys()) {
        if (key == AppConfig::CodingKeys::openAIAPIKey || key == AppConfig::CodingKeys::openRouterAPIKey) continue;
        const std::string name(AppConfig::keyName(key));
        json value = config.jsonValue(key);
        if (untouched && value == base->jsonValue(key)) {
            // Kept as it is, unless null: that reads as missing, and the file gets every key as it
            // reads now (an absent optional is left out, never written as null).
            if (object.contains(name) && !object[name].is_null()) continue;
            value = untouched->jsonValue(key);
        }
        if (value.is_null())
            object.erase(name);
        else
            object[name] = std::move(value);
    }
    storeKey(openAIAccount, config.openAIAPIKey, !base || config.openAIAPIKey != base->openAIAPIKey);
    storeKey(openRouterAccount, config.openRouterAPIKey, !base || config.openRouterAPIKey != base->openRouterAPIKey);
    // The keys live in the keyring; the file keeps one only while the keyring refuses it.
    object.erase(std::string(openAIAccount));
    object.erase(std::string(openRouterAccount));
    if (openAI_.onlyInFile) object[std::string(openAIAccount)] = config.openAIAPIKey;
    if (openRouter_.onlyInFile) object[std::string(openRouterAccount)] = config.openRouterAPIKey;
    writeAtomically(configURL_, object.dump(2) + "\n");
    AppConfig merged = AppConfig::fromJSON(object).value_or(config);
    merged.openAIAPIKey = config.openAIAPIKey;
    merged.openRouterAPIKey = config.openRouterAPIKey;
    return merged;
}

void ConfigStore::save(const AppConfig& config) {
    write(config, nullptr);
}

AppConfig ConfigStore::save(const AppConfig& config, const AppConfig& base) {
    return write(config, &base);
}

}  // namespace kavel::app
