#include "KavelNativeApp/Controller/ConfigStore.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Controller/AppLog.h"
#include "KavelNativeApp/Controller/ExactJSON.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Secrets/LibsecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

namespace kavel::app {
namespace {

using json = nlohmann::json;

// The whole file; none when there is none. A named pipe or another special file is not opened for
// reading as if it were one (reading a pipe would wait for a writer).
std::optional<std::string> readWholeSettings(const std::filesystem::path& path, std::string& reason) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        if (errno != ENOENT) reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(file, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) reason = std::strerror(errno);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(file);
    if (!reason.empty()) return std::nullopt;
    return bytes;
}

// Renames `file` to "<name>.unreadable-<local date>" (then "-2", "-3", … when taken), never over
// another file: the new name, or none with errno set.
std::optional<std::filesystem::path> moveAsideUnreadable(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char date[16] = {};
    if (!::localtime_r(&now, &local) || std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0)
        std::snprintf(date, sizeof date, "undated");
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path copy = file;
        copy += std::string(".unreadable-") + date + (attempt > 1 ? "-" + std::to_string(attempt) : "");
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) return copy;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a new link fails on a taken name too.
            if (::link(file.c_str(), copy.c_str()) == 0) {
                if (::unlink(file.c_str()) == 0) return copy;
                const int saved = errno;
                ::unlink(copy.c_str());
                errno = saved;
                return std::nullopt;
            }
        }
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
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

struct ConfigStore::FileContent {
    ExactJSON file;        // an object when `present`
    bool present = false;  // a file that could be read
    bool blocked = false;  // an unreadable file that could not be moved: nothing may replace it
};

ConfigStore::FileContent ConfigStore::readFile() {
    FileContent content;
    std::string reason;
    const std::optional<std::string> bytes = readWholeSettings(configURL_, reason);
    if (bytes) {
        std::optional<ExactJSON> parsed = ExactJSON::parse(*bytes, &reason);
        if (parsed && !parsed->value.is_object()) reason = "not a JSON object";
        if (parsed && reason.empty()) {
            content.file = std::move(*parsed);
            content.present = true;
            return content;
        }
    }
    if (reason.empty()) return content;  // no file
    const std::optional<std::filesystem::path> copy = moveAsideUnreadable(configURL_);
    if (!copy) {
        appLog("[config] " + configURL_.string() + " could not be read (" + reason + ") nor moved aside (" +
               std::strerror(errno) + "): no save replaces it");
        content.blocked = true;
        return content;
    }
    appLog("[config] " + configURL_.string() + " could not be read (" + reason + "): moved it to " + copy->string() +
           " so that no save writes over it");
    if (onUnreadableFile) onUnreadableFile(UnreadableFile{*copy, reason});
    return content;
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
    // The indicator loads on every hover: a file whose stamp has not changed is not parsed again.
    const std::optional<ConfigFileStamp> stamp = ConfigFileStamp::of(configURL_);
    if (!stamp || loaded_.stamp != stamp) {
        FileContent content = readFile();
        loaded_ = {content.present ? stamp : std::nullopt, std::move(content.file.value)};
    }
    const json& file = loaded_.file;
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
    const FileContent content = readFile();
    json object = content.present ? content.file.value : json::object();
    const std::optional<AppConfig> onDisk = content.present ? AppConfig::fromJSON(object) : std::optional<AppConfig>();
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
    if (!content.blocked) writeAtomically(configURL_, content.file.dump(object) + "\n");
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
