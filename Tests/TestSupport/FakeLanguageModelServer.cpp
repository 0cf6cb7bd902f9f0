/*
 * Runs an HTTP server on its own thread and answers POST requests from a table of replies keyed by
 * path. Handlers run on the server's threads while the test thread changes replies and reads the
 * log, so both sides go through one mutex. A plain reply is sent whole; one with chunks or a stall
 * is produced piece by piece after the handler has returned. Waiting pieces sleep on a condition
 * variable, which lets the destructor wake them before it stops the server and joins the thread.
 */
#include "TestSupport/FakeLanguageModelServer.h"

#include <httplib.h>

#include <strings.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

// HTTP header names are case-insensitive; when a name occurs more than once, the first value wins.
std::optional<std::string> FakeLanguageModelServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

struct FakeLanguageModelServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards releasing, replies and requests, and is the mutex that released waits with.
    mutable std::mutex mutex;
    std::condition_variable released;
    bool releasing = false;
    std::map<std::string, Reply> replies;
    std::vector<Request> requests;

    void handle(const httplib::Request& request, httplib::Response& response) {
        Request recorded{.method = request.method, .path = request.path, .headers = {}, .body = request.body};
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib adds these itself on the receiving side.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            recorded.headers.emplace_back(name, value);
        }
        std::optional<Reply> reply;
        {
            // The lock covers only the logging and a copy of the reply, so a test may replace the
            // reply while this one is still being sent.
            std::lock_guard guard(mutex);
            requests.push_back(recorded);
            if (auto found = replies.find(request.path); found != replies.end()) reply = found->second;
        }
        if (!reply) {
            response.status = 404;
            return;
        }
        response.status = reply->status;
        // A stalled reply without chunks also takes the chunked path below, where its body is not
        // used.
        if (reply->chunks.empty() && !reply->stallAfterChunks) {
            response.set_content(reply->body, reply->contentType);
            return;
        }
        // The provider runs after handle has returned, so it shares ownership of its own copy of
        // the reply.
        auto chunks = std::make_shared<Reply>(*reply);
        response.set_chunked_content_provider(
            reply->contentType, [this, chunks, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                if (next < chunks->chunks.size()) {
                    if (chunks->chunkDelaySeconds > 0) {
                        // The delay precedes each chunk, the first included: with 0.3 s, two
                        // chunks leave at about 0.3 s and 0.6 s. Destruction cuts the wait short
                        // and aborts the answer.
                        std::unique_lock wait(mutex);
                        if (released.wait_for(wait, std::chrono::duration<double>(chunks->chunkDelaySeconds),
                                              [this] { return releasing; }))
                            return false;
                    }
                    const std::string& chunk = chunks->chunks[next++];
                    return sink.write(chunk.data(), chunk.size());
                }
                if (chunks->stallAfterChunks) {
                    std::unique_lock wait(mutex);
                    released.wait_for(wait, std::chrono::seconds(30), [this] { return releasing; });
                    // Returning false drops the connection without the closing chunk, so the
                    // client sees an unfinished answer.
                    return false;
                }
                sink.done();
                return true;
            });
    }
};

FakeLanguageModelServer::FakeLanguageModelServer() : impl_(std::make_unique<Impl>()) {
    // An idle kept-alive connection occupies a server thread, so a short timeout keeps destruction
    // quick.
    impl_->server.set_keep_alive_timeout(1);
    impl_->server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    });
    // Binding happens before the thread starts, so the port is known once the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("FakeLanguageModelServer: cannot bind a loopback port");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits up to 5000 sleeps of 1 ms for the loop to run, so that an early destruction has a
    // running server to stop.
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLanguageModelServer::~FakeLanguageModelServer() {
    {
        // Set under the mutex so that a waiter between testing the flag and falling asleep cannot
        // miss the notification; it precedes stop because the join waits for handlers.
        std::lock_guard guard(impl_->mutex);
        impl_->releasing = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeLanguageModelServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeLanguageModelServer::reply(const std::string& path, Reply reply) {
    std::lock_guard guard(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

std::vector<FakeLanguageModelServer::Request> FakeLanguageModelServer::requests() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->requests;
}

std::vector<FakeLanguageModelServer::Request> FakeLanguageModelServer::requests(const std::string& path) const {
    std::vector<Request> matching;
    // requests() locks and returns a copy, so the elements can be moved out; holding the mutex
    // here as well would deadlock.
    for (auto& request : requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

}  // namespace testsupport
