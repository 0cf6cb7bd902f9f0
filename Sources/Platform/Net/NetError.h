#pragma once
// A transport failure: no HTTP response arrived (connection refused, name not found, time-out,
// too many redirects, TLS failure). HTTP statuses are not errors at this layer.
// Cancellation through a std::stop_token throws platform::CancellationError instead.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace platform {

class NetError : public LocalizedError {
public:
    enum class Case {
        cannotConnect,
        cannotFindHost,
        timedOut,
        tooManyRedirects,
        unsupportedURL,
        badServerResponse,
        other
    };

    NetError(Case errorCase, const std::string& description, std::string url)
        : LocalizedError(description), case_(errorCase), url_(std::move(url)) {}

    Case errorCase() const { return case_; }
    const std::string& url() const { return url_; }

private:
    Case case_;
    std::string url_;
};

}  // namespace platform
