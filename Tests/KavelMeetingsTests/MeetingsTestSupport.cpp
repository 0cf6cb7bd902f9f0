#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <strings.h>

namespace kavel::app::testing {

std::map<std::string, std::string> applicationHeaders(const testsupport::FakeLanguageModelServer::Request& request) {
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Accept") == 0 ||
            strcasecmp(name.c_str(), "Accept-Encoding") == 0)
            continue;
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            EXPECT_EQ(value, std::to_string(request.body.size()));
            continue;
        }
        EXPECT_TRUE(fields.emplace(name, value).second) << "header sent twice: " << name;
    }
    return fields;
}

std::shared_ptr<LanguageModelClient> clientFor(const testsupport::FakeLanguageModelServer& server,
                                               LanguageModelClient::TokenSource tokens, double idleTimeoutSeconds) {
    return std::make_shared<LanguageModelClient>(LanguageModelClient::Options{
        .endpoints = LanguageModelClient::Endpoints::under(server.baseURL(), server.baseURL(), server.baseURL()),
        .tokenSource = std::move(tokens),
        .tokenQueue = nullptr,
        .idleTimeoutSeconds = idleTimeoutSeconds});
}

std::string event(const std::string& json) {
    return "data: " + json + "\n\n";
}

std::string delta(const std::string& text) {
    return event(nlohmann::json{{"type", "response.output_text.delta"}, {"delta", text}}.dump());
}

}  // namespace kavel::app::testing
