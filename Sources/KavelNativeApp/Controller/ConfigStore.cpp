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

// What reading the file gave.
struct SettingsBytes {
    std::optional<std::string> bytes;  // the whole file, when it could be read
    std::string reason;                // why not; empty when there is no file
    bool passing = false;              // the system's state (no descriptor, no memory), not the file's
};

// Open errors that are the file's own: it is not permitted, or no file one reads.
bool refusedByTheFile(int error) {
    return error == EACCES || error == EPERM || error == ELOOP || error == ENXIO || error == ENODEV;
}

// A named pipe or another special file is not opened for reading as if it were one (reading a
// pipe would wait for a writer).
SettingsBytes readWholeSettings(const std::filesystem::path& path) {
    SettingsBytes result;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        if (errno != ENOENT) {
            result.reason = std::strerror(errno);
            result.passing = !refusedByTheFile(errno);
        }
        return result;
    }
    std::string bytes;
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        result.reason = std::strerror(errno);
        result.passing = true;
    } else if (!S_ISREG(status.st_mode)) {
        result.reason = "not a regular file";
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(file, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result.reason = std::strerror(errno);
                result.passing = true;
            }
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(file);
    if (result.reason.empty()) result.bytes = std::move(bytes);
    return result;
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

bool ConfigStore::readFile(std::optional<ConfigFileStamp> stamp) {
    lastReadStamp_.reset();
    const SettingsBytes read = readWholeSettings(configURL_);
    std::string reason = read.reason;
    if (read.bytes) {
        std::optional<ExactJSON> parsed = ExactJSON::parse(*read.bytes, &reason);
        if (parsed && !parsed->value.is_object()) reason = "not a JSON object";
        if (parsed && reason.empty()) {
            lastRead_ = std::move(*parsed);
            lastReadStamp_ = stamp;
            toldOfFile_ = loggedPassingFailure_ = false;
            return true;
        }
    }
    // From here on the store goes on from the settings it read last (the defaults when it has
    // read none), and a save writes those with its change.
    if (reason.empty()) {  // no file
        toldOfFile_ = loggedPassingFailure_ = false;
        return true;
    }
    const std::string file = configURL_.string();
    if (read.passing) {
        // The file may be as good as it was: it stays, and the next load reads it again.
        if (!loggedPassingFailure_)
            appLog("[config] " + file + " could not be read for now (" + reason + "): it stays as it is");
        loggedPassingFailure_ = true;
        return false;
    }
    const std::optional<std::filesystem::path> copy = moveAsideUnreadable(configURL_);
    if (!copy) {
        const std::string notMoved = std::strerror(errno);
        if (toldOfFile_) return false;
        toldOfFile_ = true;
        appLog("[config] " + file + " could not be read (" + reason + ") nor moved aside (" + notMoved +
               "): no save replaces it");
        if (onUnreadableFile) onUnreadableFile(UnreadableFile{{}, reason, notMoved});
        return false;
    }
    toldOfFile_ = loggedPassingFailure_ = false;
    appLog("[config] " + file + " could not be read (" + reason + "): moved it to " + copy->string() +
           " so that no save writes over it");
    if (onUnreadableFile) onUnreadableFile(UnreadableFile{*copy, reason, {}});
    return true;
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
    // The indicator loads on every hover: a file whose stamp has not changed since it was read is
    // not parsed again.
    const std::optional<ConfigFileStamp> stamp = ConfigFileStamp::of(configURL_);
    if (!stamp || !lastRead_ || lastReadStamp_ != stamp) readFile(stamp);
    static const json none = json::object();
    const json& file = lastRead_ ? lastRead_->value : none;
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
    const bool mayReplace = readFile();
    const std::optional<AppConfig> onDisk = lastRead_ ? AppConfig::fromJSON(lastRead_->value) : std::nullopt;
    // With nothing read (a file unreadable from the start) the other writer's keys are still not
    // reset to their defaults: `base` stands for them.
    const AppConfig* untouched = base ? (onDisk ? &*onDisk : base) : nullptr;
    // The save's result becomes the settings the store goes on from, also when it cannot be written,
    // so that every writer and the next load see this change while the file cannot be read.
    if (!lastRead_) lastRead_.emplace().value = json::object();
    json& object = lastRead_->value;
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
    if (mayReplace) writeAtomically(configURL_, lastRead_->dump(object) + "\n");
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
