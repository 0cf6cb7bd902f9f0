#pragma once
// Helpers of the meeting tests: the header fields a request carried beyond the transport's own,
// and the language-model client pointed at one loopback fake for all three services.
#include "KavelNativeApp/Meetings/LanguageModelClient.h"
#include "TestSupport/FakeLanguageModelServer.h"

#include <map>
#include <memory>
#include <string>

namespace kavel::app::testing {

/// The fields the application set (Host, Accept, Accept-Encoding and Content-Length left out),
/// by name; each must appear once.
std::map<std::string, std::string> applicationHeaders(const testsupport::FakeLanguageModelServer::Request& request);

std::shared_ptr<LanguageModelClient> clientFor(const testsupport::FakeLanguageModelServer& server,
                                               LanguageModelClient::TokenSource tokens = {},
                                               double idleTimeoutSeconds = 60.0);

/// A server-sent event line carrying `json`.
std::string event(const std::string& json);
/// A delta event of the streamed account reply.
std::string delta(const std::string& text);

}  // namespace kavel::app::testing
