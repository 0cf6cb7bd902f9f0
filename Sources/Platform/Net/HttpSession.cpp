/*
 * Runs HTTP transfers on libcurl, with a fresh easy handle per hop, and follows redirects in its
 * own loop. The three session methods each choose a BodySink and call perform, which checks the
 * request, fills a Hop and drives the transfer; onHeader collects fields into the Hop, and onBody
 * passes bytes from there to the sink. Failures inside the callbacks are recorded in the Hop or
 * the sink and become exceptions only after libcurl has returned. An HTTP error status is not a
 * failure here: it comes back as an ordinary response.
 */
#include "Platform/Net/HttpSession.h"

#include "Platform/Core/AsciiText.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Net/NetError.h"
#include "Platform/Net/Url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

void ensureCurlInitialized() {
    // libcurl's global setup has to come before its other calls; call_once makes concurrent first
    // requests wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirectStatus(int status) {
    // Other 3xx codes, such as 300 and 304, are not followed and reach the caller as the final
    // response.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Where the body of the final response goes.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void restart() = 0;                             // a new response begins
    virtual bool write(const char* data, size_t size) = 0;  // false on failure
};

class MemorySink final : public BodySink {
public:
    void restart() override { body.clear(); }
    bool write(const char* data, size_t size) override {
        body.insert(body.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
        return true;
    }
    std::vector<uint8_t> body;
};

// Hands the body to the caller as it arrives, with the status of its response.
class CallbackSink final : public BodySink {
public:
    // Only a reference is kept, so the callback must outlive the sink; in post() it is the
    // caller's argument, which does.
    explicit CallbackSink(const HttpSession::DataCallback& onData) : onData_(onData) {}
    void restart() override {}
    void setStatus(int status) { status_ = status; }
    bool write(const char* data, size_t size) override {
        try {
            // An empty callback accepts and drops the bytes. A false return is noted separately
            // from a failure, so that perform() can still return the response.
            if (onData_ && !onData_(status_, std::string_view(data, size))) {
                stoppedByReceiver = true;
                return false;
            }
            return true;
        } catch (...) {
            // An exception must not unwind through libcurl's C code, so it is held here and
            // rethrown by perform() once the transfer has ended.
            failure = std::current_exception();
            return false;
        }
    }
    bool stoppedByReceiver = false;
    std::exception_ptr failure;

private:
    const HttpSession::DataCallback& onData_;
    int status_ = 0;
};

class FileSink final : public BodySink {
public:
    explicit FileSink(const fs::path& path) : path_(path) {
        // An existing file is emptied at once, before any request is sent. O_NOFOLLOW makes the
        // open fail when the last path component is a symbolic link, and mode 0600 gives a newly
        // created file to its owner alone.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            throw fs::filesystem_error("cannot open download file", path,
                                       std::error_code(errno, std::generic_category()));
    }
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void restart() override {
        // Truncating does not move the file offset; without the seek, the next write would land at
        // the old position and leave a gap of zeros before it. An error is kept for the next
        // write() to report.
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) error_ = errno;
    }
    bool write(const char* data, size_t size) override {
        if (error_ != 0) return false;
        while (size > 0) {
            // write() may take only part of the data: if 4096 of 16384 bytes are accepted, the
            // loop goes on with the remaining 12288.
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void close() {
        // Closing can report a write error that had been delayed, so its result counts, but an
        // earlier error is kept in preference. Setting fd_ to -1 stops the destructor from closing
        // the descriptor a second time.
        if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    int error() const { return error_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
};

// State of one hop (one request/response pair).
struct Hop {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    const HttpSession::ProgressCallback* onProgress = nullptr;
    const std::stop_token* stop = nullptr;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool atHeadStart = true;  // the next header line is a status line
    bool bodyStarted = false;
    // Set for a redirect that names its target; such a body is swallowed and never reaches the
    // sink.
    bool discardBody = false;
    bool sinkFailed = false;
    // Bytes the sink has accepted, counted after libcurl has undone any content coding.
    int64_t written = 0;
    // Announced body length, or -1 when it is unknown.
    int64_t expected = -1;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& field : headers) {
            if (headerNameEquals(field.first, name)) return field.second;
        }
        return std::nullopt;
    }
};

// Called by libcurl for each header line. It must return the full length even for lines it
// ignores, since any other value aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // Lines after the body are trailers, not a new head.
    if (hop.bodyStarted) return length;
    if (line == "\r\n" || line == "\n") {
        hop.atHeadStart = true;  // another head may follow ("100 Continue", a proxy's CONNECT answer)
        return length;
    }
    if (hop.atHeadStart) {
        // A new response head begins with its status line; libcurl reads the status itself, and
        // its reading is the one the transfer and the caller see.
        hop.atHeadStart = false;
        // Drops the fields of an earlier head, so that those of a "100 Continue" do not mix with
        // the final response's.
        hop.headers.clear();
        return length;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Repeated names stay as separate entries in arrival order, which the length and coding
        // checks rely on to see every field.
        hop.headers.emplace_back(std::string(line.substr(0, colon)), platform::ascii::trimmed(line.substr(colon + 1)));
    }
    return length;
}

// Whether a coding field ("Content-Encoding", "Transfer-Encoding") names any coding but identity,
// in any of its fields and list items.
bool namesACoding(const Hop& hop, std::string_view name) {
    for (const auto& [field, value] : hop.headers) {
        if (!headerNameEquals(field, name)) continue;
        std::string_view rest(value);
        while (!rest.empty()) {
            // For "identity, gzip" the first round skips "identity" and the second finds "gzip"
            // and returns true. Without a comma, substr takes all that is left and the loop ends
            // after this item.
            const size_t comma = rest.find(',');
            const std::string item = platform::ascii::lowercased(platform::ascii::trimmed(rest.substr(0, comma)));
            if (!item.empty() && item != "identity") return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

// The length of the body as written, when the head tells it: Content-Length counts the bytes as
// sent, which are the body's own only without a content coding (libcurl decodes one) and without
// a transfer coding (whose framing overrides the length). Fields that disagree tell nothing.
int64_t announcedBodyLength(const Hop& hop) {
    if (namesACoding(hop, "Content-Encoding") || namesACoding(hop, "Transfer-Encoding")) return -1;
    int64_t length = -1;
    for (const auto& [field, value] : hop.headers) {
        if (!headerNameEquals(field, "Content-Length")) continue;
        int64_t parsed = -1;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The whole value must be one non-negative number: "12" passes, while "12, 12", "-1" and
        // an empty value make the length unknown.
        if (error != std::errc() || end != value.data() + value.size() || parsed < 0) return -1;
        // Two fields of 10 and 10 give 10; 10 and 12 give -1.
        if (length >= 0 && parsed != length) return -1;
        length = parsed;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    // The first chunk means the head is complete, so the status, the redirect decision and the
    // expected length are settled here once for the whole body.
    if (!hop.bodyStarted) {
        hop.bodyStarted = true;
        long status = 0;
        curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
        hop.status = static_cast<int>(status);
        // A redirect status without a Location has nowhere to go, so its body is kept as that of
        // the final response.
        hop.discardBody = isRedirectStatus(hop.status) && hop.header("Location").has_value();
        hop.expected = announcedBodyLength(hop);
    }
    if (hop.discardBody) return length;
    if (auto* callback = dynamic_cast<CallbackSink*>(hop.sink)) callback->setStatus(hop.status);
    if (!hop.sink->write(data, length)) {
        hop.sinkFailed = true;
        // Accepting fewer bytes than offered makes libcurl end the transfer with an error;
        // sinkFailed later tells this case from a network fault.
        return 0;
    }
    hop.written += static_cast<int64_t>(length);
    // An error page is not the file being fetched: its bytes are no progress.
    const bool success = hop.status >= 200 && hop.status < 300;
    if (success && hop.onProgress != nullptr && *hop.onProgress) (*hop.onProgress)(hop.written, hop.expected);
    return length;
}

int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& hop = *static_cast<Hop*>(user);
    // A nonzero return makes libcurl abort. This catches a stop request while curl_multi_perform
    // is at work, where the loop's own check cannot run.
    return hop.stop->stop_requested() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Runs one transfer to its end. A stop request wakes the wait at once: libcurl's own progress
// callback comes only about once a second while nothing arrives, and a program that quits during
// a stalled download must not wait for it.
CURLcode performStoppable(CURL* easy, const std::stop_token& stop) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    {
        // The inner block ends this callback's registration before the multi handle is cleaned up.
        // Its destructor waits for a call in progress on another thread, so the wakeup cannot
        // touch a freed handle.
        std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
        for (int running = 1; running > 0;) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
            if (running == 0) break;
            if (stop.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Waits up to a second for socket activity or a wakeup. A stop that arrives just after
            // the check above is not lost, because a wakeup sent before the poll makes it return
            // at once.
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
        }
        // curl_multi_perform reports only whether the multi handle itself worked; how the transfer
        // ended, for instance in a timeout, comes from its DONE message.
        if (result == CURLE_OK) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        }
    }
    // Reached on every way out of the loop, since the easy handle must be detached before the
    // multi handle is cleaned up. The caller still owns it and reads the status from it.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

// Maps libcurl codes to NetError cases. perform() calls it after ruling out cancellation and sink
// failures, so a write error caused by a full disk is not reported as a network error.
[[noreturn]] void throwTransportError(CURLcode code, const char* detail, const std::string& url) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            throw NetError(NetError::Case::cannotConnect, "Could not connect to the server.", url);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw NetError(NetError::Case::cannotFindHost, "A server with the specified hostname could not be found.",
                           url);
        case CURLE_OPERATION_TIMEDOUT:
            throw NetError(NetError::Case::timedOut, "The request timed out.", url);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            throw NetError(NetError::Case::unsupportedURL, "unsupported URL", url);
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            throw NetError(NetError::Case::badServerResponse, "The network connection was lost.", url);
        default: {
            // The error buffer holds the more specific text but may be empty; the generic
            // description of the code then stands in.
            std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
            throw NetError(NetError::Case::other, text, url);
        }
    }
}

std::string proxyFor(const std::optional<ProxySettings>& proxies, const Url& url) {
    if (!proxies) return "";
    // The target's scheme picks the proxy, so a redirect from http to https can change it;
    // perform() asks again for each hop.
    const std::optional<ProxyEndpoint>& endpoint = url.scheme() == "https" ? proxies->https : proxies->http;
    if (!endpoint) return "";
    std::string host = endpoint->host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(endpoint->port);
}

// Returns the final response whatever its status, and throws on cancellation, a bad request, a
// transport error or a sink failure. A null postBody means GET. All reference arguments are used
// during the call only.
HttpResponse perform(const HttpSessionConfiguration& configuration, const HttpRequest& original, BodySink& sink,
                     const HttpSession::ProgressCallback& onProgress, const std::stop_token& stop,
                     const std::string* postBody = nullptr) {
    ensureCurlInitialized();
    throwIfCancelled(stop);
    for (const auto& [name, value] : original.headers) {
        // A line break in a field would start another header line, and a colon in a name would
        // move the point where the name ends. Such fields are refused before anything is sent.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            throw NetError(NetError::Case::other, "Invalid header field in request.", original.url);
        }
    }

    // Redirects change the URL and headers of this copy; the caller's request stays as it was.
    HttpRequest request = original;
    std::optional<Url> current = Url::parse(request.url);
    if (!current || (current->scheme() != "http" && current->scheme() != "https")) {
        throw NetError(NetError::Case::unsupportedURL, "unsupported URL", request.url);
    }
    const double timeout =
        std::isfinite(request.timeoutSeconds) && request.timeoutSeconds > 0 ? request.timeoutSeconds : 60.0;
    // The cap of 2,000,000 seconds gives 2,000,000,000 milliseconds, which still fits a 32-bit
    // long.
    const long timeoutMilliseconds = static_cast<long>(std::min(timeout, 2.0e6) * 1000.0);
    // libcurl takes the idle time in whole seconds and treats 0 as no limit, so it is rounded up:
    // 0.5 becomes 1 and 2.3 becomes 3.
    const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(std::min(timeout, 2.0e6))));

    for (int redirects = 0;; ++redirects) {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) throw NetError(NetError::Case::other, "Could not start a network transfer.", request.url);
        std::unique_ptr<curl_slist, ListDeleter> headerList;
        std::vector<std::pair<std::string, std::string>> fields = request.headers;
        // A POST goes out whole at once, without waiting for a "100 Continue".
        if (postBody != nullptr) fields.emplace_back("Expect", "");
        for (const auto& [name, value] : fields) {
            // libcurl's syntax: "Name;" sends a field with an empty value, while "Name:" removes a
            // field that libcurl would add itself. The latter is what turns off "Expect".
            const std::string line = value.empty() ? name + (name == "Expect" ? ":" : ";") : name + ": " + value;
            curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
            if (appended == nullptr)
                throw NetError(NetError::Case::other, "Could not start a network transfer.", request.url);
            // Appending usually returns the same head pointer, so a reset without this release
            // would free the list just extended. When the append fails, the old list is still
            // owned and gets freed.
            headerList.release();
            headerList.reset(appended);
        }

        Hop hop;
        hop.easy = easy.get();
        hop.sink = &sink;
        hop.onProgress = &onProgress;
        hop.stop = &stop;
        // Each hop starts with an empty sink, so no bytes carry over from an earlier response.
        sink.restart();

        char errorBuffer[CURL_ERROR_SIZE] = {0};
        const std::string proxy = proxyFor(configuration.proxies, *current);
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        if (postBody != nullptr) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl does not copy this data, so the body must stay alive during the transfer.
            // The explicit size lets it contain zero bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        // Keeps libcurl from using signals for timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Redirects are left to the loop, which checks the scheme and drops credentials before the
        // next request goes out.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // An empty string means no proxy at all, even if the environment names one; leaving the
        // option unset would let libcurl read those variables.
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        // An empty list also stops libcurl from reading no_proxy/NO_PROXY from the environment.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        // An empty string offers every coding this libcurl supports and has it decode the body, so
        // sinks receive plain bytes.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (configuration.certificateAuthorities) {
            curl_easy_setopt(h, CURLOPT_CAINFO, configuration.certificateAuthorities->c_str());
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds);
        // Together with the next option this is the idle timeout: less than 1 byte per second for
        // idleSeconds ends the transfer as timed out. A slow but steady download has no overall
        // limit.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleSeconds);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        // onTransferInfo is called only when progress reporting is switched on.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);

        const CURLcode code = performStoppable(h, stop);
        auto* callbackSink = dynamic_cast<CallbackSink*>(&sink);
        // Comes before the check of the code, because a throwing callback also shows up as a write
        // error and the caller should get its own exception.
        if (callbackSink != nullptr && callbackSink->failure) std::rethrow_exception(callbackSink->failure);
        const bool endedByReceiver = callbackSink != nullptr && callbackSink->stoppedByReceiver;
        if (code != CURLE_OK && !endedByReceiver) {
            // Tested first among the failures: a stopped transfer ends with an abort code that
            // would otherwise be reported as a network error.
            if (stop.stop_requested()) throw CancellationError();
            if (hop.sinkFailed) {
                const auto* file = dynamic_cast<FileSink*>(&sink);
                // Falls back to a general I/O error when the sink left no errno of its own.
                const int error = file != nullptr && file->error() != 0 ? file->error() : EIO;
                throw fs::filesystem_error("cannot write download file", file != nullptr ? file->path() : fs::path(),
                                           std::error_code(error, std::generic_category()));
            }
            throwTransportError(code, errorBuffer, request.url);
        }
        // Read again here because a response without a body never reaches onBody, where the status
        // is otherwise set.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        hop.status = static_cast<int>(status);

        const char* redirectTarget = nullptr;
        // libcurl resolves a relative Location against the current URL, so this is absolute. The
        // string belongs to the easy handle and is valid only until that is cleaned up.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirectTarget);
        // A POST body is not sent again to another address: its redirect is the answer.
        if (postBody == nullptr && isRedirectStatus(hop.status) && redirectTarget != nullptr &&
            hop.header("Location")) {
            // The counter holds the redirects already followed: with a maximum of 3, three are
            // followed and the fourth throws. A maximum of 0 refuses the first.
            if (redirects >= configuration.maximumRedirects) {
                throw NetError(NetError::Case::tooManyRedirects, "too many HTTP redirects", original.url);
            }
            std::optional<Url> next = Url::parse(redirectTarget);
            if (!next || (next->scheme() != "http" && next->scheme() != "https")) {
                throw NetError(NetError::Case::unsupportedURL, "unsupported URL", redirectTarget);
            }
            if (!isFollowableRedirect(*current, *next)) {
                throw NetError(NetError::Case::unsupportedURL, "refused a redirect from https to http", redirectTarget);
            }
            // Credentials are for the origin they were meant for; a hop elsewhere loses them for good.
            if (!next->sameOrigin(*current)) request.removeHeader("Authorization");
            request.url = next->text();
            current = std::move(next);
            continue;
        }

        HttpResponse response;
        response.statusCode = hop.status;
        response.url = request.url;
        response.headers = std::move(hop.headers);
        return response;
    }
}

}  // namespace

// Going from http to https is allowed, as is staying on one scheme; https to http and other target
// schemes are not.
bool isFollowableRedirect(const Url& from, const Url& to) {
    const bool web = (to.scheme() == "http" || to.scheme() == "https");
    return web && !(from.scheme() == "https" && to.scheme() == "http");
}

HttpSession::HttpSession(HttpSessionConfiguration configuration) : configuration_(std::move(configuration)) {}

HttpDataResponse HttpSession::get(const HttpRequest& request, std::stop_token stop) const {
    MemorySink sink;
    // The empty progress callback is tested in onBody before use, so nothing is called.
    HttpResponse response = perform(configuration_, request, sink, {}, stop);
    return HttpDataResponse{std::move(sink.body), std::move(response)};
}

HttpResponse HttpSession::post(const HttpRequest& request, const std::string& body, const DataCallback& onData,
                               std::stop_token stop) const {
    CallbackSink sink(onData);
    return perform(configuration_, request, sink, {}, stop, &body);
}

// The body of an error response is written to the file too, so the caller must look at the status
// before using it. When this throws, a file already created is left in place.
HttpResponse HttpSession::download(const HttpRequest& request, const fs::path& file, const ProgressCallback& onProgress,
                                   std::stop_token stop) const {
    FileSink sink(file);
    HttpResponse response = perform(configuration_, request, sink, onProgress, stop);
    // Closed explicitly, since a destructor could not report a late write error; error() has to be
    // read after this.
    sink.close();
    if (sink.error() != 0) {
        throw fs::filesystem_error("cannot write download file", file,
                                   std::error_code(sink.error(), std::generic_category()));
    }
    return response;
}

}  // namespace platform
