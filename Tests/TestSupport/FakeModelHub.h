#pragma once
// A model hub on loopback for tests: an in-process HTTP server (cpp-httplib) on 127.0.0.1 with a
// port of its own, speaking the two requests the engine makes of the hub:
//
//   GET /api/models/<owner>/<name>/tree/main[/<folder>]   JSON array of the folder's entries:
//       {"type":"file","path":"<folder>/<file>","size":<bytes>} or {"type":"directory","path":…}
//       (paths relative to the repository root, entries sorted by name); unknown repository → 401
//       {"error":"Repository not found"}; unknown folder → 404 {"error":"Entry not found"}.
//   GET /<owner>/<name>/resolve/main/<path>                 the file's bytes; missing → 404.
//
// A repository is a folder on disk, read at request time (change it between requests freely):
//
//   testsupport::FakeModelHub hub;
//   hub.serveRepository(brenvo::Repo(brenvo::Repo::parakeetV2).remotePath(), repoFolder);
//   testsupport::ScopedEnvironment env;
//   env.set("REGISTRY_URL", hub.baseURL());          // the engine now downloads from the hub
//   ... DownloadUtils::loadModels(...) ...
//   EXPECT_EQ(hub.count(FakeModelHub::filePath(repo, "Encoder.mlmodelc/model.pt")), 1u);
//
// For a repository whose catalogue entry has a sub-folder (Repo::subPath(), e.g. Qwen3 "f32"),
// serve the parent folder that holds the sub-folder, under Repo::remotePath().
//
// Failures and oddities, keyed by the decoded request path (use listingPath / filePath):
//   hub.respond(FakeModelHub::filePath(repo, "a.bin"), 503, "", /*times*/ 1);   // then normal again
//   (rules of one path queue up: respond(p, 503, "", 1) then respond(p, 200, "x") gives 503, then 200)
//   hub.respond(FakeModelHub::listingPath(repo), 200, R"([{"type":"file","path":"../x"}])");
//   hub.redirect(FakeModelHub::filePath(repo, "a.bin"), other.baseURL() + "/cdn/a.bin");
//   hub.overrideListedSize(repo, "a.bin", 999);     // the listing lies about the size
//   hub.overrideListedSize(repo, "a.bin", std::nullopt);   // the listing gives no "size"
//   hub.stall(FakeModelHub::filePath(repo, "big.bin"));    // half the bytes, then nothing
//   hub.throttle(FakeModelHub::filePath(repo, "big.bin"), 1'000'000);   // a slow hub: 1 MB/s
// `respond` and `redirect` also work for any other path (an asset URL such as "/assets/vocab.json").
// Every request is logged with its headers (requests(), count(), lastHeader()).
// A second hub, or baseURL("localhost") of the same hub, is "another host" for redirect tests.
// The hub also serves as a forward HTTP proxy: set http_proxy to baseURL() and a request for
// "http://any-host/path" arrives in absolute form. It is logged under that whole target (so count
// and requests name the host), a rule for the whole target wins, and otherwise it is answered as a
// request for "/path" (repositories, rules keyed by the path).
// Thread-safety: every member may be called from any thread while the server runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class FakeModelHub {
public:
    struct Request {
        std::string method;
        std::string path;  // decoded, without the query
        std::vector<std::pair<std::string, std::string>> headers;
        /// The first header of that name (case-insensitive), if any.
        std::optional<std::string> header(const std::string& name) const;
    };

    /// Starts listening at once; stops (and releases stalled responses) on destruction.
    FakeModelHub();
    ~FakeModelHub();
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    int port() const;
    /// "http://<hostName>:<port>", no trailing slash.
    std::string baseURL(const std::string& hostName = "127.0.0.1") const;

    /// "/api/models/<repo>/tree/main" or "/api/models/<repo>/tree/main/<folder>".
    static std::string listingPath(const std::string& repo, const std::string& folder = "");
    /// "/<repo>/resolve/main/<path>".
    static std::string filePath(const std::string& repo, const std::string& path);

    /// Serves `folder` as repository `repo` ("<owner>/<name>", as Repo::remotePath() gives it).
    void serveRepository(const std::string& repo, const std::filesystem::path& folder);

    /// Answers requests for `path` with `status` and `body` (content type application/json when the
    /// body starts with '[' or '{'), for `times` requests (-1: until cleared). Rules of one path
    /// queue up: each applies for its `times` requests, then the next one; when none is left the
    /// path is served normally again. So 503 once, then 200:
    ///   hub.respond(p, 503, "", 1); hub.respond(p, 200, "[1]");
    void respond(const std::string& path, int status, std::string body = "", int times = -1);
    /// Answers requests for `path` with a redirect (Location: `location`, absolute or a path);
    /// queues like `respond`.
    void redirect(const std::string& path, std::string location, int status = 302, int times = -1);
    /// Removes every `respond` / `redirect` rule of `path`.
    void clearRule(const std::string& path);

    /// The listing of `repo` reports `size` for `filePath` instead of the file's real size;
    /// nothing: the entry has no "size" key.
    void overrideListedSize(const std::string& repo, const std::string& filePath, std::optional<int64_t> size);

    /// Requests for `path` get the real headers and the first half of the bytes, then the server
    /// waits (until releaseStalls() or the hub's destruction) and drops the connection.
    void stall(const std::string& path);
    void releaseStalls();
    /// Requests for `path` get the file at about `bytesPerSecond`, in pieces of 64 KiB (until
    /// the hub's destruction, which ends the answer).
    void throttle(const std::string& path, size_t bytesPerSecond);

    std::vector<Request> requests() const;
    std::vector<std::string> requestPaths() const;
    /// Requests whose path equals `path`.
    size_t count(const std::string& path) const;
    /// Requests whose path starts with `prefix`.
    size_t countWithPrefix(const std::string& prefix) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
