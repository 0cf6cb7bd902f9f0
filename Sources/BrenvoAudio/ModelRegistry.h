#pragma once
// Where the model hub is and how its addresses are built.
//
//   std::string listing = brenvo::ModelRegistry::apiModels(repo.remotePath(), "tree/main");
//   std::string file = brenvo::ModelRegistry::resolveModel(repo.remotePath(), "Encoder.mlmodelc/model.pt");
//
// The base address is, on every read: the value given to setBaseURL, else $REGISTRY_URL, else
// $MODEL_REGISTRY_URL (an empty value counts as set), else the public hub. The operations join
// strings only (no escaping, no slash handling); the throwing ones check that the result is a URL
// and throw ModelRegistry::Error otherwise. Proxies come from $https_proxy and $http_proxy.
// Thread-safety: all operations may be called from any thread (the custom base is guarded).
#include "Platform/Core/LocalizedError.h"
#include "Platform/Net/ProxySettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

class ModelRegistry {
public:
    /// A joined address that is not a URL. `what()`: "Invalid URL construction: " + the text.
    class Error : public platform::LocalizedError {
    public:
        enum class Case { invalidURL };
        static Error invalidURL(std::string text) { return Error(std::move(text)); }
        Case errorCase() const { return Case::invalidURL; }
        const std::string& text() const { return text_; }

    private:
        explicit Error(std::string text)
            : LocalizedError("Invalid URL construction: " + text), text_(std::move(text)) {}
        std::string text_;
    };

    /// The public hub: scheme and host, no trailing slash.
    static constexpr std::string_view defaultBaseURL = "https://huggingface.co";

    static std::string baseURL();
    /// From now on wins over the environment; there is no way back.
    static void setBaseURL(std::string value);

    /// base + "/api/models/" + repo + "/" + path.
    static std::string apiModels(std::string_view repo, std::string_view path);
    /// base + "/api/datasets/" + repo + "/" + path.
    static std::string apiDatasets(std::string_view repo, std::string_view path);
    /// base + "/" + repo + "/resolve/main/" + path.
    static std::string resolveModel(std::string_view repo, std::string_view path);
    /// base + "/datasets/" + repo + "/resolve/main/" + path.
    static std::string resolveDataset(std::string_view repo, std::string_view path);
    /// base + "/datasets/" + repo + "/resolve/main" (not checked, never fails).
    static std::string resolveDatasetBase(std::string_view repo);

    /// The proxies named by $https_proxy and $http_proxy (each needs a host and an explicit port),
    /// or nothing when neither gives one. Unusable values are logged (without credentials) and skipped.
    static std::optional<platform::ProxySettings> configureProxySettings();
    /// One proxy for `type` "HTTPS" or "HTTP"; nothing for an unusable value (logged) or another type.
    static std::optional<platform::ProxyEndpoint> parseProxyURL(std::string_view value, std::string_view type);
};

}  // namespace brenvo
