/*
 * Answers GET requests in a fixed order: a queued rule for the path, then a listing or file of a
 * registered repository folder, then an error. Requests are logged before they are answered, and
 * log, rules and settings share one mutex with the test's calls. File bodies are sent by provider
 * callbacks that run after the handler has returned and so own what they read. Slow and stalled
 * bodies wait on one condition variable with two flags: releasing ends stalls, while stopping, set
 * on destruction, ends throttled answers.
 */
#include "TestSupport/FakeModelHub.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// A text shorter than the prefix compares unequal, so it needs no length check.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Comparing the sizes first keeps std::equal from reading past the end of b. The casts below
    // matter because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// A file that cannot be opened gives an empty string, so callers check for its existence first.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A relative path of plain components, so the hub never serves outside a repository folder.
bool isPlainRelative(const std::string& path) {
    // The backslash is refused because some platforms treat it as a separator, which would hide a
    // ".." from the split below.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
    std::stringstream components(path);
    std::string part;
    while (std::getline(components, part, '/')) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    // std::getline yields no empty last part for "a/", so the trailing slash needs this test of
    // its own; "a//b" is already caught in the loop.
    return path.back() != '/';
}

// "/path" of an absolute-form target ("http://host:port/path"); other targets unchanged.
std::string originPath(const std::string& target) {
    const auto scheme = target.find("://");
    // A target that starts with '/' is kept even if "://" occurs later in it. An empty target has
    // no scheme and leaves before front() is reached.
    if (scheme == std::string::npos || target.front() == '/') return target;
    const auto slash = target.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : target.substr(slash);
}

}  // namespace

// Returns the first match in the order the headers were logged.
std::optional<std::string> FakeModelHub::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

struct FakeModelHub::Impl {
    struct Rule {
        int status = 200;
        std::string body;
        std::optional<std::string> location;
        // Only a positive value counts down; otherwise the rule stays until it is cleared, and
        // rules queued behind it are not reached.
        int remaining = -1;
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards the fields below and serves as the mutex for stallReleased. Handlers and provider
    // callbacks take it on server threads.
    mutable std::mutex mutex;
    std::condition_variable stallReleased;
    // Never goes back to false: after a release, later stalled requests still get half their bytes
    // but are dropped without waiting.
    bool releasing = false;
    bool stopping = false;  // the hub is being destroyed: slow answers end
    std::map<std::string, fs::path> repositories;
    std::map<std::string, std::deque<Rule>> rules;  // the front rule of a path applies
    // Keyed by repository and path. An entry holding nothing means "leave out the size", which
    // differs from having no entry.
    std::map<std::pair<std::string, std::string>, std::optional<int64_t>> listedSizes;
    std::vector<std::string> stalledPaths;
    std::map<std::string, size_t> throttledPaths;  // bytes per second
    std::vector<Request> log;

    void handle(const httplib::Request& request, httplib::Response& response) {
        Request entry{request.method, request.path, {}};
        for (const auto& [key, value] : request.headers) entry.headers.emplace_back(key, value);
        // Held until the answer is set up, including the directory read of a listing. Provider
        // callbacks run later and can take the mutex again.
        std::unique_lock lock(mutex);
        log.push_back(std::move(entry));

        // A request in absolute form ("http://host/path") is one sent to a forward proxy: rules for
        // the whole target apply first, else the hub answers as the origin of any host would.
        const std::string path = originPath(request.path);
        auto queue = rules.find(request.path);
        // The rule for the whole target has precedence; for an ordinary request both lookups use
        // the same key.
        if (queue == rules.end() || queue->second.empty()) queue = rules.find(path);
        if (queue != rules.end() && !queue->second.empty()) {
            // Copied because pop_front below may destroy the rule before its answer is written.
            Rule current = queue->second.front();
            // A rule with remaining 1 drops to 0 here and leaves the queue, so the next request
            // meets the rule behind it. With -1 the first test fails and nothing changes.
            if (queue->second.front().remaining > 0 && --queue->second.front().remaining == 0) {
                queue->second.pop_front();
                // Erasing the empty queue returns the path to normal serving.
                if (queue->second.empty()) rules.erase(queue);
            }
            response.status = current.status;
            if (current.location) response.set_header("Location", *current.location);
            const bool json = !current.body.empty() && (current.body.front() == '[' || current.body.front() == '{');
            response.set_content(current.body, json ? "application/json" : "text/plain");
            return;
        }

        const std::string api = "/api/models/";
        for (const auto& [repo, folder] : repositories) {
            const std::string listingRoot = api + repo + "/tree/main";
            // The added slash keeps a path such as "/tree/mainline" from counting as a folder of
            // this listing.
            if (path == listingRoot || startsWith(path, listingRoot + "/")) {
                // The rest behind the root and its slash: ".../tree/main/a/b" gives "a/b", and the
                // root itself gives an empty string.
                const std::string sub = path.size() > listingRoot.size() ? path.substr(listingRoot.size() + 1) : "";
                serveListing(repo, folder, sub, response);
                return;
            }
            const std::string resolveRoot = "/" + repo + "/resolve/main/";
            if (startsWith(path, resolveRoot)) {
                const std::string file = path.substr(resolveRoot.size());
                // Stalls and throttles are looked up by the origin path, so they also apply to a
                // request that arrived in absolute form.
                const bool stalled = std::find(stalledPaths.begin(), stalledPaths.end(), path) != stalledPaths.end();
                const auto throttled = throttledPaths.find(path);
                serveFile(folder, file, stalled, throttled == throttledPaths.end() ? 0 : throttled->second, response);
                return;
            }
        }
        // Reached when no registered repository matched, which also covers paths below a known
        // repository that are not its listing.
        if (startsWith(path, api)) {
            response.status = 401;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        response.status = 404;
        response.set_content("Entry not found", "text/plain");
    }

    // Runs with the mutex held by handle, which makes reading listedSizes here valid; locking
    // again would deadlock.
    void serveListing(const std::string& repo, const fs::path& root, const std::string& sub,
                      httplib::Response& response) {
        const fs::path folder = sub.empty() ? root : root / sub;
        std::error_code error;
        // The path is judged before the disk is touched, and the error_code overload makes a
        // missing folder a 404 instead of an exception.
        if ((!sub.empty() && !isPlainRelative(sub)) || !fs::is_directory(folder, error)) {
            response.status = 404;
            response.set_content(R"({"error":"Entry not found"})", "application/json");
            return;
        }
        std::vector<fs::directory_entry> entries;
        for (const auto& item : fs::directory_iterator(folder)) entries.push_back(item);
        // Directory iteration has no defined order; sorting by name makes the listing repeatable
        // for tests.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::string body = "[";
        bool first = true;
        for (const auto& item : entries) {
            const std::string name = item.path().filename().string();
            // Paths start at the repository root, not at the listed folder: "b.bin" in folder "a"
            // is reported as "a/b.bin".
            const std::string path = sub.empty() ? name : sub + "/" + name;
            if (!first) body += ",";
            first = false;
            if (item.is_directory()) {
                body += R"({"type":"directory","path":")" + jsonEscaped(path) + R"("})";
                continue;
            }
            body += R"({"type":"file","path":")" + jsonEscaped(path) + "\"";
            std::optional<int64_t> size = static_cast<int64_t>(item.file_size());
            // The override replaces the whole optional, so one holding nothing removes the size
            // key from the entry.
            if (auto override = listedSizes.find({repo, path}); override != listedSizes.end()) size = override->second;
            if (size) body += ",\"size\":" + std::to_string(*size);
            body += "}";
        }
        body += "]";
        response.status = 200;
        response.set_content(body, "application/json");
    }

    // Picks one of three ways to send: straight from disk, throttled, or stalled. A rate of 0
    // means no throttle, and a path that is both throttled and stalled is only throttled.
    void serveFile(const fs::path& root, const std::string& path, bool stalled, size_t bytesPerSecond,
                   httplib::Response& response) {
        std::error_code error;
        if (!isPlainRelative(path) || !fs::is_regular_file(root / path, error)) {
            response.status = 404;
            response.set_content("Entry not found", "text/plain");
            return;
        }
        response.status = 200;
        if (bytesPerSecond == 0 && !stalled) {
            // Read as it is sent: a model file of hundreds of megabytes starts at once.
            auto in = std::make_shared<std::ifstream>(root / path, std::ios::binary);
            // The size taken here is announced as the content length, and the provider is called
            // repeatedly until that many bytes are sent.
            response.set_content_provider(static_cast<size_t>(fs::file_size(root / path, error)),
                                          "application/octet-stream",
                                          [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                              // At most 1 MiB is read per call, so a 3 MiB file
                                              // takes at least three calls and memory use stays
                                              // small.
                                              std::vector<char> piece(std::min<size_t>(length, 1 << 20));
                                              // Seeking to the requested offset makes each call
                                              // independent of where the previous one stopped.
                                              in->seekg(static_cast<std::streamoff>(offset));
                                              in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                              // Nothing read, for example because the file shrank
                                              // meanwhile, aborts the answer; otherwise the server
                                              // would keep asking for the rest.
                                              if (in->gcount() <= 0) return false;
                                              return sink.write(piece.data(), static_cast<size_t>(in->gcount()));
                                          });
            return;
        }
        // Loaded whole and shared with the callback, which outlives this call.
        auto data = std::make_shared<std::string>(readWhole(root / path));
        if (bytesPerSecond > 0) {
            response.set_content_provider(data->size(), "application/octet-stream",
                                          [this, data, bytesPerSecond](size_t offset, size_t, httplib::DataSink& sink) {
                                              const size_t piece = std::min<size_t>(65536, data->size() - offset);
                                              // Written before the mutex is taken, so a slow
                                              // client does not block the test's calls on the hub.
                                              sink.write(data->data() + offset, piece);
                                              std::unique_lock wait(mutex);
                                              // The pause is the time the piece should take at the
                                              // given rate: 65536 bytes at 1,000,000 bytes per
                                              // second give 65,536 microseconds, about 66 ms.
                                              const auto pause = std::chrono::microseconds(
                                                  static_cast<int64_t>(piece * 1'000'000 / bytesPerSecond));
                                              // The wait tests stopping, not releasing, so
                                              // releaseStalls() leaves a throttled download
                                              // running. A true result means the hub is ending,
                                              // and the negation aborts the answer.
                                              return !stallReleased.wait_for(wait, pause, [this] { return stopping; });
                                          });
            return;
        }
        response.set_content_provider(data->size(), "application/octet-stream",
                                      [this, data](size_t offset, size_t, httplib::DataSink& sink) {
                                          // Rounded down: of 5 bytes, 2 are sent and the next
                                          // call, at offset 2, waits. The full size was announced,
                                          // so the client can tell the body is cut short.
                                          const size_t half = data->size() / 2;
                                          if (offset < half) {
                                              sink.write(data->data() + offset, half - offset);
                                              return true;
                                          }
                                          // Held until the test releases it or the hub ends: a timer of its own could
                                          // end the stall before a slow test reaches what it waits for.
                                          std::unique_lock wait(mutex);
                                          stallReleased.wait(wait, [this] { return releasing; });
                                          return false;
                                      });
    }
};

FakeModelHub::FakeModelHub() : impl_(std::make_unique<Impl>()) {
    // Limits how long an idle kept-alive connection can hold up the join in the destructor.
    impl_->server.set_keep_alive_timeout(1);
    impl_->server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    });
    // The port must be bound before the listening thread starts, since port() and baseURL() read
    // it without a lock.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("FakeModelHub: cannot bind a loopback port");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Gives the server loop about five seconds to come up before the constructor returns.
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelHub::~FakeModelHub() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set before releaseStalls(), whose notification then wakes throttled as well as stalled
        // answers. The block ends first because releaseStalls() locks the same mutex.
        impl_->stopping = true;
    }
    releaseStalls();
    impl_->server.stop();
    // The join comes last, so no handler can still use impl_ when it is freed.
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeModelHub::port() const {
    return impl_->port;
}

std::string FakeModelHub::baseURL(const std::string& hostName) const {
    return "http://" + hostName + ":" + std::to_string(impl_->port);
}

std::string FakeModelHub::listingPath(const std::string& repo, const std::string& folder) {
    return "/api/models/" + repo + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

std::string FakeModelHub::filePath(const std::string& repo, const std::string& path) {
    return "/" + repo + "/resolve/main/" + path;
}

void FakeModelHub::serveRepository(const std::string& repo, const fs::path& folder) {
    // Registering the same repository again replaces its folder. The folder is not checked here; a
    // missing one shows up as a 404 when it is requested.
    std::lock_guard lock(impl_->mutex);
    impl_->repositories[repo] = folder;
}

void FakeModelHub::respond(const std::string& path, int status, std::string body, int times) {
    std::lock_guard lock(impl_->mutex);
    // Appended behind existing rules, so an earlier rule without a limit hides this one until
    // clearRule is called.
    impl_->rules[path].push_back(Impl::Rule{status, std::move(body), std::nullopt, times});
}

void FakeModelHub::redirect(const std::string& path, std::string location, int status, int times) {
    std::lock_guard lock(impl_->mutex);
    impl_->rules[path].push_back(Impl::Rule{status, "", std::move(location), times});
}

void FakeModelHub::clearRule(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    // Drops the whole queue, including rules that have not applied yet.
    impl_->rules.erase(path);
}

void FakeModelHub::overrideListedSize(const std::string& repo, const std::string& filePath,
                                      std::optional<int64_t> size) {
    std::lock_guard lock(impl_->mutex);
    // The file path is relative to the repository root, as the listing prints it. A later call
    // replaces the earlier value.
    impl_->listedSizes[{repo, filePath}] = size;
}

void FakeModelHub::stall(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->stalledPaths.push_back(path);
}

void FakeModelHub::throttle(const std::string& path, size_t bytesPerSecond) {
    std::lock_guard lock(impl_->mutex);
    // A rate of 0 turns the throttle off again, since serveFile reads 0 as unthrottled.
    impl_->throttledPaths[path] = bytesPerSecond;
}

void FakeModelHub::releaseStalls() {
    {
        std::lock_guard lock(impl_->mutex);
        // Changed under the mutex so that a stalled answer about to sleep cannot miss the
        // notification that follows.
        impl_->releasing = true;
    }
    impl_->stallReleased.notify_all();
}

std::vector<FakeModelHub::Request> FakeModelHub::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can go through it while new requests are being logged.
    return impl_->log;
}

std::vector<std::string> FakeModelHub::requestPaths() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> paths;
    for (const auto& request : impl_->log) paths.push_back(request.path);
    return paths;
}

size_t FakeModelHub::count(const std::string& path) const {
    // Compares the path as it was logged, so a request sent through the proxy form counts under
    // its full target, not under "/path".
    std::lock_guard lock(impl_->mutex);
    return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                             [&](const Request& request) { return request.path == path; }));
}

size_t FakeModelHub::countWithPrefix(const std::string& prefix) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                             [&](const Request& request) { return startsWith(request.path, prefix); }));
}

void FakeModelHub::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    // Empties only the log; rules, including their remaining counts, stay as they are.
    impl_->log.clear();
}

}  // namespace testsupport
