#pragma once
// Language-model services on loopback for tests: an in-process HTTP server (cpp-httplib) on
// 127.0.0.1 with a port of its own that answers POST requests with what the test set for the path,
// and records every request (method, path, headers, body) so tests can check it byte for byte.
//
//   testsupport::FakeLanguageModelServer server;
//   server.reply("/v1/chat/completions", {.body = R"({"choices":[{"message":{"content":"Sync"}}]})"});
//   server.reply("/backend-api/wham/responses",
//                {.contentType = "text/event-stream", .chunks = {"data: {\"type\":\"…\"}\n", "data: [DONE]\n"}});
//   server.reply("/slow", {.chunks = {"data: x\n"}, .chunkDelaySeconds = 0.3, .stallAfterChunks = true});
//   … client.request(server.baseURL() + "/v1/chat/completions") …
//   EXPECT_EQ(server.requests("/v1/chat/completions").at(0).body, expectedJson);
//
// A reply with `chunks` is sent with chunked transfer encoding, one write per chunk; a stalled
// reply then sends nothing more until the server is destroyed (at most 30 s). A path without a
// reply answers 404.
// Thread-safety: every member may be called from any thread while the server runs.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class FakeLanguageModelServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<std::string> header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string contentType = "application/json";
        std::string body{};
        std::vector<std::string> chunks{};
        double chunkDelaySeconds = 0;
        bool stallAfterChunks = false;
    };

    FakeLanguageModelServer();
    ~FakeLanguageModelServer();
    FakeLanguageModelServer(const FakeLanguageModelServer&) = delete;
    FakeLanguageModelServer& operator=(const FakeLanguageModelServer&) = delete;

    std::string baseURL() const;
    /// Every later request to `path` gets this reply.
    void reply(const std::string& path, Reply reply);
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
