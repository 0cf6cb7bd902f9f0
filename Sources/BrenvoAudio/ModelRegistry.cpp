/*
 * Joins repository names and paths onto a configurable base address and reads proxy endpoints from
 * the environment. The address builders ask baseURL for the current base on each call, so a later
 * setBaseURL affects addresses built afterwards, not strings already returned. All builders except
 * resolveDatasetBase pass the joined text through checked, which throws when it does not parse.
 * The custom base is shared process state behind one mutex; proxy parsing keeps no state and logs
 * its outcome.
 */
#include "BrenvoAudio/ModelRegistry.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/Environment.h"
#include "Platform/Net/Url.h"

#include <mutex>

namespace brenvo {
namespace {

const AppLogger& modelRegistryLogger() {
    static const AppLogger instance("ModelRegistry");
    return instance;
}

std::mutex& customBaseMutex() {
    static std::mutex mutex;
    return mutex;
}

// The accessor takes no lock itself, so hold customBaseMutex for as long as the returned reference
// is in use.
std::optional<std::string>& customBaseURL() {
    static std::optional<std::string> value;
    return value;
}

// Parses the whole joined text, so a bad base, repo or path surfaces as the same error, carrying
// the full address.
std::string checked(std::string text) {
    if (!platform::Url::parse(text)) throw ModelRegistry::Error::invalidURL(std::move(text));
    return text;
}

}  // namespace

std::string ModelRegistry::baseURL() {
    {
        // The string is copied out while the lock is held, so a concurrent setBaseURL cannot
        // change it mid-copy; the scope then ends before the environment is read.
        std::lock_guard lock(customBaseMutex());
        if (customBaseURL()) return *customBaseURL();
    }
    if (auto value = platform::environmentValue("REGISTRY_URL")) return *value;
    if (auto value = platform::environmentValue("MODEL_REGISTRY_URL")) return *value;
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string value) {
    std::lock_guard lock(customBaseMutex());
    customBaseURL() = std::move(value);
}

std::string ModelRegistry::apiModels(std::string_view repo, std::string_view path) {
    return checked(baseURL() + "/api/models/" + std::string(repo) + "/" + std::string(path));
}

std::string ModelRegistry::apiDatasets(std::string_view repo, std::string_view path) {
    return checked(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(path));
}

std::string ModelRegistry::resolveModel(std::string_view repo, std::string_view path) {
    return checked(baseURL() + "/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

std::string ModelRegistry::resolveDataset(std::string_view repo, std::string_view path) {
    return checked(baseURL() + "/datasets/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view repo) {
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/main";
}

std::optional<platform::ProxySettings> ModelRegistry::configureProxySettings() {
    platform::ProxySettings settings;
    if (auto value = platform::environmentValue("https_proxy")) settings.https = parseProxyURL(*value, "HTTPS");
    if (auto value = platform::environmentValue("http_proxy")) settings.http = parseProxyURL(*value, "HTTP");
    // Tests the parsed result, not the variables: both may be set and still have been rejected.
    if (settings.empty()) return std::nullopt;
    return settings;
}

std::optional<platform::ProxyEndpoint> ModelRegistry::parseProxyURL(std::string_view value, std::string_view type) {
    const std::optional<platform::Url> url = platform::Url::parse(value);
    // The order matters: the null test must come first because the other two dereference the
    // optional.
    if (!url || url->host().empty() || !url->port()) {
        modelRegistryLogger().warning("Invalid " + std::string(type) +
                                      " proxy URL: " + platform::Url::removingCredentials(value));
        return std::nullopt;
    }
    // Checked after validation, so an unknown type with a bad value still logs a warning, while
    // one with a good value yields nothing silently.
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    // Logs host and port rather than the raw value, which may carry credentials.
    modelRegistryLogger().info("Configured " + std::string(type) + " proxy: " + url->host() + ":" +
                               std::to_string(*url->port()));
    return platform::ProxyEndpoint{url->host(), *url->port()};
}

}  // namespace brenvo
