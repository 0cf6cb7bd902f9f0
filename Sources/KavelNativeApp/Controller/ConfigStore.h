#pragma once
// config.json in the support directory, and the two language-model API keys in the keyring.
//
//   kavel::app::ConfigStore store;                       // AppIdentity's folder, the Secret Service
//   kavel::app::AppConfig config = store.load();         // never fails (see below when unreadable)
//   kavel::app::AppConfig changed = config;
//   changed.indicatorOrigin = {{120, 40}};
//   store.save(changed, config);                         // only indicator_origin replaces the file's
//
// - A file that is there but cannot be read (not JSON, not an object, nested past the JSON depth
//   limit, not a regular file, not permitted) is never written over: the load or save that finds it
//   renames it to "config.json.unreadable-<date>" beside it, logs that and tells `onUnreadableFile`.
//   A file it cannot move away is left alone, told once, and no save replaces it. A file that
//   cannot be opened for a passing reason (no free descriptor) is no unreadable file: it stays.
// - While the file cannot be read (or is gone), the store goes on from the settings it last read
//   or saved: loads give those, and the next save writes them with its change. A store that has
//   read none gives the defaults.
// - Numbers a double cannot hold as written (in keys of another version, say, or past its range)
//   keep their digits.
// - The file is pretty-printed with sorted keys, written atomically and private (0600): an API key
//   that the keyring refused stays in it until a later save can move it.
// - `save(config, base)` writes only the keys in which `config` differs from `base` (the record this
//   writer loaded) on top of the file as it is now, so two writers (the controller and the floating
//   indicator) never undo each other's changes, and returns the merged record. When the store has
//   read no file, `base` stands for it. `save(config)` writes every key of the record. Either way a key
//   the record does not know, and a value no save replaced, stay in the file as they were.
// - API keys: a key found in the file moves into the keyring; otherwise the keyring's value is used
//   and cached, so repeated loads (the indicator's hover) do not ask the Secret Service again. A
//   keyring that could not be read (locked, no service) leaves the field empty for this session but
//   never leads to deleting the stored item.
// - A load finding the file as the last load read it (ConfigFileStamp: same inode, size and
//   times, last written over two seconds before) gives what that load read without parsing again.
// Thread-safety: none; one thread (the GUI thread) uses a store.
#include "KavelNativeApp/Controller/ConfigFileStamp.h"
#include "KavelNativeApp/Controller/ExactJSON.h"
#include "KavelNativeApp/Controller/Models.h"
#include "Platform/Secrets/SecretStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavel::app {

class ConfigStore {
public:
    static constexpr std::string_view apiKeyService = "com.kavel.app.api-keys";
    static constexpr std::string_view openAIAccount = "openai_api_key";
    static constexpr std::string_view openRouterAccount = "openrouter_api_key";

    /// `AppIdentity::supportDirectoryURL()` / "config.json", keys in the Secret Service. Touches nothing.
    ConfigStore();
    ConfigStore(std::filesystem::path configURL, std::shared_ptr<platform::SecretStore> secrets);

    const std::filesystem::path& configURL() const { return configURL_; }
    /// Creates the folder of config.json when missing; failures are ignored.
    void ensureDirectory() const;

    /// A config.json that was there but could not be read, and where it was moved.
    struct UnreadableFile {
        std::filesystem::path copy;  // empty when it could not be moved aside
        std::string reason;          // never any of the file's text
        std::string notMoved;        // why it stays in place, when `copy` is empty
    };
    /// Called, after logging it, by the load or save that moved an unreadable file aside, or that
    /// first found one it cannot move.
    std::function<void(const UnreadableFile&)> onUnreadableFile;

    AppConfig load();
    /// Whether the file read by the last `load()` held a non-empty API key.
    bool loadedAPIKeysFromFile() const { return loadedAPIKeysFromFile_; }

    /// Writes every key of the record on top of the file (other keys stay). Failures are silent (the
    /// file keeps its previous content).
    void save(const AppConfig& config);
    /// Writes the keys in which `config` differs from `base` on top of the file's current content;
    /// returns that merged record (with `config`'s API keys), also when the write failed.
    AppConfig save(const AppConfig& config, const AppConfig& base);

private:
    struct KeyState {
        std::optional<std::string> keyringValue;  // what the keyring holds, once known
        bool onlyInFile = false;                  // the keyring refused the key; keep it in the file
    };
    KeyState& state(std::string_view account);
    std::string loadKey(std::string_view account, const std::string& fromFile);
    void storeKey(std::string_view account, const std::string& value, bool changed);
    AppConfig write(const AppConfig& config, const AppConfig* base);
    /// Reads the file into `lastRead_`; an unreadable one is moved aside first. False when a file
    /// that could not be read stays in place, which no save may then replace. `stamp`, taken before
    /// the read, marks what was read, so that a later load of the unchanged file need not parse it.
    bool readFile(std::optional<ConfigFileStamp> stamp = std::nullopt);

    std::filesystem::path configURL_;
    // The file as last read, or as the last save left it (also one it could not write): what the
    // store goes on from while the file cannot be read. None until a file was read or saved.
    std::optional<ExactJSON> lastRead_;
    // The file's stamp when `lastRead_` was read from it; none once anything else set it.
    std::optional<ConfigFileStamp> lastReadStamp_;
    bool toldOfFile_ = false;            // the unreadable file that could not be moved was told of
    bool loggedPassingFailure_ = false;  // the passing failure to read it now was logged
    std::shared_ptr<platform::SecretStore> secrets_;
    bool loadedAPIKeysFromFile_ = false;
    KeyState openAI_;
    KeyState openRouter_;
};

}  // namespace kavel::app
