/*
 * Drives HttpSession over real loopback sockets and checks both sides of each exchange: what the
 * caller gets back, and what the server saw. A scripted hub covers ordinary answers and redirects,
 * a small HTTPS server covers TLS, and a raw socket server sends response heads that a proper
 * library would not produce. Requests are mostly built by one helper, and the hub's request log
 * then shows which headers were sent and whether a refused or cancelled request was sent at all.
 * Routes are registered before the request that needs them, and the HTTPS server must be started
 * before its URL is used.
 */
#include "Platform/Net/HttpSession.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Net/NetError.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using platform::HttpRequest;
using platform::HttpSession;
using platform::NetError;
using testsupport::FakeModelHub;

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Builds a request with a 30-second timeout. The Authorization header exists only when a token is
// passed, which lets the redirect tests tell a dropped credential from one that was not given.
HttpRequest requestFor(const std::string& url, std::optional<std::string> token = std::nullopt) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 30;
    if (token) request.setHeader("Authorization", "Bearer " + *token);
    return request;
}

// Finds a port with no listener. The zeroed address asks for port 0, so the kernel picks a free
// one, getsockname reads it back, and closing the socket leaves nothing to accept connections.
// Nothing reserves the port afterwards, so use it at once.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

TEST(HttpSessionTests, ReturnsBodyStatusAndHeadersAndSendsRequestHeaders) {
    FakeModelHub hub;
    hub.respond("/ok", 200, R"({"a":1})");
    hub.respond("/missing", 404, "nope");
    const HttpSession session;

    HttpRequest request = requestFor(hub.baseURL() + "/ok", "tok");
    request.setHeader("X-Extra", "1");
    const auto ok = session.get(request);
    EXPECT_EQ(ok.response.statusCode, 200);
    EXPECT_EQ(text(ok.body), R"({"a":1})");
    EXPECT_EQ(ok.response.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(ok.response.url, hub.baseURL() + "/ok");

    // An HTTP error status is an ordinary result with its body, not an exception; callers have to
    // look at the status.
    const auto missing = session.get(requestFor(hub.baseURL() + "/missing"));
    EXPECT_EQ(missing.response.statusCode, 404);
    EXPECT_FALSE(missing.response.isSuccess());
    EXPECT_EQ(text(missing.body), "nope");

    const auto log = hub.requests();
    // This one is an ASSERT because the entries are indexed below.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Authorization").value_or(""), "Bearer tok");
    EXPECT_EQ(log[0].header("X-Extra").value_or(""), "1");
    // The second request had no token, so a header from the first must not linger in the reused
    // session.
    EXPECT_FALSE(log[1].header("Authorization").has_value());
}

TEST(HttpSessionTests, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
    FakeModelHub hub;
    FakeModelHub other;
    hub.respond("/final", 200, "same host");
    other.respond("/cdn/file", 200, "other host");
    hub.redirect("/same", "/final", 302);
    hub.redirect("/cross", other.baseURL() + "/cdn/file", 307);
    // The same server under another host name counts as another origin, so the token must be
    // dropped here too.
    hub.redirect("/by-name", hub.baseURL("localhost") + "/final", 301);
    // A hop away and back again must not regain the credentials.
    hub.redirect("/away-and-back", other.baseURL() + "/back", 302);
    other.redirect("/back", hub.baseURL() + "/final", 302);
    const HttpSession session;

    const auto same = session.get(requestFor(hub.baseURL() + "/same", "secret"));
    EXPECT_EQ(text(same.body), "same host");
    // The reported URL is that of the last hop, with the relative target resolved against the
    // server.
    EXPECT_EQ(same.response.url, hub.baseURL() + "/final");

    const auto cross = session.get(requestFor(hub.baseURL() + "/cross", "secret"));
    EXPECT_EQ(cross.response.statusCode, 200);
    EXPECT_EQ(text(cross.body), "other host");

    const auto byName = session.get(requestFor(hub.baseURL() + "/by-name", "secret"));
    EXPECT_EQ(text(byName.body), "same host");

    const auto back = session.get(requestFor(hub.baseURL() + "/away-and-back", "secret"));
    EXPECT_EQ(text(back.body), "same host");

    std::vector<std::pair<std::string, bool>> hubSeen;
    for (const auto& r : hub.requests()) hubSeen.emplace_back(r.path, r.header("Authorization").has_value());
    // The log in request order. /final is reached three times: with the token from /same, but
    // without it from /by-name (new host name) and from /away-and-back (the chain left the origin
    // once). The first hop carries the token in all four chains, because the caller addressed it
    // there.
    const std::vector<std::pair<std::string, bool>> expectedHub{
        {"/same", true},   {"/final", true},         {"/cross", true}, {"/by-name", true},
        {"/final", false}, {"/away-and-back", true}, {"/final", false}};
    EXPECT_EQ(hubSeen, expectedHub);
    for (const auto& r : other.requests()) {
        SCOPED_TRACE(r.path);
        EXPECT_FALSE(r.header("Authorization").has_value());
    }
    // Two entries, /cdn/file and /back, prove that the loop above really had something to check.
    EXPECT_EQ(other.requests().size(), 2u);
}

TEST(HttpSessionTests, RedirectLoopsAndForeignSchemesFail) {
    FakeModelHub hub;
    hub.redirect("/loop", "/loop");
    hub.redirect("/ftp", "ftp://127.0.0.1/file");
    // A low limit keeps the loop short and makes the exact request count below predictable.
    const HttpSession session({.proxies = std::nullopt, .maximumRedirects = 3});
    try {
        session.get(requestFor(hub.baseURL() + "/loop"));
        FAIL() << "expected too many redirects";
    } catch (const NetError& error) {
        EXPECT_EQ(error.errorCase(), NetError::Case::tooManyRedirects);
    }
    // The original request plus three followed redirects make four; the fourth redirect answer is
    // the one that raises the error.
    EXPECT_EQ(hub.count("/loop"), 4u);
    try {
        session.get(requestFor(hub.baseURL() + "/ftp"));
        FAIL() << "expected unsupported URL";
    } catch (const NetError& error) {
        EXPECT_EQ(error.errorCase(), NetError::Case::unsupportedURL);
    }
}

TEST(HttpSessionTests, RedirectsNeverDowngradeFromHttpsToHttp) {
    // Rows for the redirect rule on its own; no connection is made, so the example hosts need not
    // exist.
    struct Case {
        const char* from;
        const char* to;
        bool followed;
    };
    // Leaving https is refused even on the same host, while http to https and http to http are
    // followed, also across hosts or ports. A scheme other than these two is refused.
    for (const Case& c : {Case{"https://hub.example/a", "http://hub.example/b", false},
                          Case{"https://hub.example/a", "http://cdn.example/b", false},
                          Case{"https://hub.example/a", "https://cdn.example/b", true},
                          Case{"http://127.0.0.1:8/a", "https://cdn.example/b", true},
                          Case{"http://127.0.0.1:8/a", "http://127.0.0.1:9/b", true},
                          Case{"https://hub.example/a", "ftp://hub.example/b", false}}) {
        // Both parse results are dereferenced unchecked, so every row has to hold URLs that parse.
        EXPECT_EQ(platform::isFollowableRedirect(*platform::Url::parse(c.from), *platform::Url::parse(c.to)),
                  c.followed)
            << c.from << " -> " << c.to;
    }
}

/// A loopback HTTPS server with a self-signed certificate for 127.0.0.1, written as a PEM file
/// that a session can trust. `server` gets its routes before start().
class LoopbackHttpsServer {
public:
    // Creates a P-256 key and a certificate signed with it, saves the certificate as PEM and gives
    // both to the server. Signing comes after the names, dates, public key and extensions are set,
    // because the signature covers them. The server is not listening yet when this returns.
    explicit LoopbackHttpsServer(const std::filesystem::path& folder) : certificateFile_(folder / "loopback.pem") {
        key_.reset(EVP_EC_gen("P-256"));
        certificate_.reset(X509_new());
        X509* c = certificate_.get();
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
        // Valid from an hour ago until a day from now, so a small clock difference does not
        // matter.
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 86400);
        X509_set_pubkey(c, key_.get());
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed.
        X509_set_issuer_name(c, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
        // CA:TRUE lets the certificate serve as its own trust anchor. The IP entry is what a
        // client compares when the URL holds an address instead of a host name.
        for (const auto& [nid, value] :
             {std::pair{NID_basic_constraints, "critical,CA:TRUE"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(c, extension, -1);
            // X509_add_ext stores a copy, so the original is still owned here and has to be freed.
            X509_EXTENSION_free(extension);
        }
        X509_sign(c, key_.get(), EVP_sha256());
        // The handle closes the file when the constructor ends, which flushes the PEM before a
        // session can read it.
        std::unique_ptr<FILE, int (*)(FILE*)> pem(std::fopen(certificateFile_.c_str(), "w"), &std::fclose);
        PEM_write_X509(pem.get(), c);
        server = std::make_unique<httplib::SSLServer>(certificate_.get(), key_.get());
    }
    // stop() makes the listening call return so that the join can finish. If start() was not
    // called there is no thread to join.
    ~LoopbackHttpsServer() {
        server->stop();
        if (thread_.joinable()) thread_.join();
    }
    // Binds before starting the thread, so the port is known as soon as this returns. It then
    // polls once a millisecond, up to 5000 times, for the server to accept connections.
    void start() {
        port_ = server->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server->listen_after_bind(); });
        for (int i = 0; i < 5000 && !server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Meaningful only after start(); until then the port is still 0.
    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& certificateFile() const { return certificateFile_; }

    std::unique_ptr<httplib::SSLServer> server;

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, void (*)(X509*)> certificate_{nullptr, &X509_free};
    std::filesystem::path certificateFile_;
    std::thread thread_;
    int port_ = 0;
};

TEST(HttpSessionTests, ATransferRefusesARedirectFromHttpsToHttp) {
    testsupport::TemporaryDirectory tmp;
    FakeModelHub plain;
    plain.respond("/landing", 200, "in clear");
    LoopbackHttpsServer secure(tmp.path());
    const std::string downgrade = plain.baseURL() + "/landing";
    secure.server->Get(
        "/down", [&](const httplib::Request&, httplib::Response& response) { response.set_redirect(downgrade, 302); });
    // The target is built when the request arrives, because the port does not exist until start()
    // has run.
    secure.server->Get("/across", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(secure.baseURL() + "/landing", 307);
    });
    secure.server->Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("sealed", "text/plain");
    });
    secure.start();
    // The session is told to trust the server's own certificate; without that the handshake would
    // fail before any redirect was seen.
    const HttpSession session({.proxies = std::nullopt, .certificateAuthorities = secure.certificateFile()});

    // An https hop to https is followed, so the refusal below is the redirect's, not the TLS's.
    EXPECT_EQ(text(session.get(requestFor(secure.baseURL() + "/across")).body), "sealed");
    try {
        session.get(requestFor(secure.baseURL() + "/down", "secret"));
        ADD_FAILURE() << "followed a redirect to http";
    } catch (const NetError& error) {
        EXPECT_EQ(error.errorCase(), NetError::Case::unsupportedURL);
        // An unknown scheme gives the same error case, so the message is what identifies the
        // downgrade.
        EXPECT_STREQ(error.what(), "refused a redirect from https to http");
    }
    // The error alone would not show whether the plain server had been contacted first; its count
    // does.
    EXPECT_EQ(plain.count("/landing"), 0u);
}

TEST(HttpSessionTests, DownloadsTheFinalBodyToAFileWithProgress) {
    testsupport::TemporaryDirectory tmp;
    const std::string payload(100000, 'x');
    testsupport::writeFile(tmp / "repo" / "big.bin", payload);
    FakeModelHub hub;
    hub.serveRepository("o/r", tmp / "repo");
    hub.redirect("/start", FakeModelHub::filePath("o/r", "big.bin"));
    const HttpSession session;

    std::vector<std::pair<int64_t, int64_t>> reports;
    const auto file = tmp / "out.part";
    // The target already exists with other text, so appending to it instead of replacing it would
    // break the comparison below.
    testsupport::writeFile(file, "old contents that must go");
    const auto response =
        session.download(requestFor(hub.baseURL() + "/start"), file,
                         [&](int64_t written, int64_t expected) { reports.emplace_back(written, expected); });
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(testsupport::readFile(file), payload);
    ASSERT_FALSE(reports.empty());
    // Strictly greater: a report that repeats the previous byte count would fail here.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, 100000);
    EXPECT_EQ(reports.back().second, 100000);
}

// The file receives the error page as well, so a caller must check the status before using the
// file. Progress stays silent because those bytes are not part of the wanted content.
TEST(HttpSessionTests, AnErrorPageIsWrittenButReportsNoProgress) {
    testsupport::TemporaryDirectory tmp;
    FakeModelHub hub;
    hub.respond("/missing.bin", 404, std::string(50000, 'e'));
    const HttpSession session;
    int reports = 0;
    const auto response = session.download(requestFor(hub.baseURL() + "/missing.bin"), tmp / "out.part",
                                           [&](int64_t, int64_t) { ++reports; });
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(testsupport::readFile(tmp / "out.part"), std::string(50000, 'e'));
    EXPECT_EQ(reports, 0);
}

// A loopback server that answers every connection with the same bytes, whatever was asked, then
// closes it: for heads that no HTTP library would send.
class RawReplyServer {
public:
    // Listens on a port chosen by the kernel and throws if that fails. The thread starts last,
    // since it reads the listener and the reply, which must be ready by then.
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawReplyServer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
        // The descriptor is closed only after the join, because the thread may still be using it
        // and a closed number can be reused.
        thread_.join();
        ::close(listener_);
    }
    // Not copyable: the object owns a descriptor and a thread that holds its address.
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Handles one connection at a time: read the request head, send the reply, signal the end,
    // wait for the client to close. It returns when accept fails for a reason other than an
    // interrupted call, which is how the destructor ends it.
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::string head;
            char buffer[4096];
            // Searches all the text gathered so far, so a blank line split between two reads is
            // still found.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            for (size_t sent = 0; sent < reply_.size();) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has already gone into an error return instead of a signal that would end
                // the test process.
                const ssize_t n = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            // Reads until the client closes. Closing with unread input can make TCP reset the
            // connection, and the client could then lose the end of the reply.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpSessionTests, ProgressFollowsTheStatusAndTheLengthOfTheBodyAsWritten) {
    const std::string body(48, 'x');
    // The length is passed explicitly because the literal contains zero bytes, where a plain C
    // string would end.
    const std::string gzipped(
        "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xAB\xA8\x20\x0D\x00\x00\xFA\xF4\x3E\xAD\x30\x00\x00\x00",
        24);  // the same 48 bytes, gzip-compressed
    // Content-Length is a usable total only when it counts the bytes that reach the file. In the
    // chunked row it says 10 while the chunk size, hexadecimal 30, is 48; in the gzip rows it says
    // 24, but 48 bytes are written after decoding.
    const struct {
        const char* name;
        std::string reply;
        int status;  // as libcurl reads it
    } cases[] = {
        // A field whose line reads like a status line (libcurl refuses a line without a colon).
        {"a 404 whose head holds a status-like line",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 48\r\nHTTP/1.1 200 OK: cached\r\n\r\n" + body, 404},
        {"a status line libcurl reads as 0", "HTTP/20 200\r\nContent-Length: 48\r\n\r\n" + body, 0},
        {"a chunked body with a shorter Content-Length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n30\r\n" + body + "\r\n0\r\n\r\n",
         200},
        {"identity, then gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: 24\r\n\r\n" +
             gzipped,
         200},
        {"identity and gzip in one field",
         "HTTP/1.1 200 OK\r\nContent-Encoding: identity, gzip\r\nContent-Length: 24\r\n\r\n" + gzipped, 200},
        // The length that does count the written bytes is still told.
        {"a plain body", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 48\r\n\r\n" + body, 200},
    };
    testsupport::TemporaryDirectory tmp;
    const HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each row, since one instance knows a single reply; it is shut down at
        // the end of the iteration.
        RawReplyServer server(c.reply);
        std::vector<std::pair<int64_t, int64_t>> reports;
        const auto response =
            session.download(requestFor(server.url("/model.bin")), tmp / "out.part",
                             [&](int64_t written, int64_t expected) { reports.emplace_back(written, expected); });
        EXPECT_EQ(response.statusCode, c.status);
        if (c.status != 200) {
            EXPECT_TRUE(reports.empty());  // an error answer is no progress
            continue;
        }
        EXPECT_EQ(testsupport::readFile(tmp / "out.part"), body);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, 48);
        // A negative total means unknown. A known total must not be smaller than what has been
        // written, or progress would pass 100 percent.
        for (const auto& [written, expected] : reports) {
            EXPECT_TRUE(expected < 0 || written <= expected) << written << " of " << expected;
        }
        // Only the plain row has a total that matches the written bytes; the other 200 rows must
        // report -1. One side is a std::string so that text is compared, not pointers.
        EXPECT_EQ(reports.back().second, c.name == std::string("a plain body") ? 48 : -1);
    }
}

TEST(HttpSessionTests, StopRequestsCancelBeforeAndDuringATransfer) {
    testsupport::TemporaryDirectory tmp;
    testsupport::writeFile(tmp / "repo" / "slow.bin", std::string(200000, 's'));
    FakeModelHub hub;
    hub.serveRepository("o/r", tmp / "repo");
    const std::string path = FakeModelHub::filePath("o/r", "slow.bin");
    hub.stall(path);
    const HttpSession session;

    std::stop_source stopped;
    // With the stop requested beforehand, the call must throw without sending anything, as the
    // zero count confirms.
    stopped.request_stop();
    EXPECT_THROW(session.get(requestFor(hub.baseURL() + path), stopped.get_token()), platform::CancellationError);
    EXPECT_EQ(hub.count(path), 0u);

    std::stop_source source;
    // The stop is requested from inside the progress callback, so at that point the transfer is
    // certain to have begun.
    EXPECT_THROW(session.download(
                     requestFor(hub.baseURL() + path), tmp / "slow.part",
                     [&](int64_t, int64_t) { source.request_stop(); }, source.get_token()),
                 platform::CancellationError);
    // The count of 1 belongs to the download alone, and shows that it was not retried.
    EXPECT_EQ(hub.count(path), 1u);
}

TEST(HttpSessionTests, TransportFailuresAndUnsafeHeadersAreErrors) {
    const HttpSession session;
    try {
        // Nothing listens on this port, so the connection is refused and the failure does not have
        // to wait for a timeout.
        session.get(requestFor("http://127.0.0.1:" + std::to_string(unusedPort()) + "/x"));
        FAIL() << "expected a connection failure";
    } catch (const NetError& error) {
        EXPECT_EQ(error.errorCase(), NetError::Case::cannotConnect);
        EXPECT_STREQ(error.what(), "Could not connect to the server.");
    }

    FakeModelHub hub;
    HttpRequest injected = requestFor(hub.baseURL() + "/x");
    // Sent as it stands, the line break would end the Authorization field and turn the rest into a
    // header of its own.
    injected.setHeader("Authorization", "Bearer a\r\nX-Injected: 1");
    EXPECT_THROW(session.get(injected), NetError);
    EXPECT_THROW(session.get(requestFor("not a url")), NetError);
    // Neither bad request reached the server, so the header was refused before anything was sent.
    EXPECT_EQ(hub.requests().size(), 0u);
}

TEST(HttpSessionTests, UsesOnlyTheConfiguredProxyForTheScheme) {
    FakeModelHub proxy;
    // A client sends an HTTP proxy the whole URL as the request target, so the route is registered
    // under the full URL. Names under .invalid do not resolve, so an answer can only have come
    // through the proxy.
    proxy.respond("http://model-hub.invalid/file", 200, "via proxy");
    platform::ProxySettings proxies;
    proxies.http = platform::ProxyEndpoint{"127.0.0.1", proxy.port()};
    const HttpSession session({.proxies = proxies});
    const auto answer = session.get(requestFor("http://model-hub.invalid/file"));
    EXPECT_EQ(text(answer.body), "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);

    // A bypass list in the environment does not count either: the configuration alone decides.
    {
        testsupport::ScopedEnvironment env;
        // Both spellings name the host being requested, so a session that honoured them would go
        // direct and fail to resolve it.
        env.set("no_proxy", "model-hub.invalid").set("NO_PROXY", "model-hub.invalid");
        EXPECT_EQ(text(session.get(requestFor("http://model-hub.invalid/file")).body), "via proxy");
        ASSERT_EQ(proxy.requests().size(), 2u);
    }

    // Without a proxy entry for the scheme the session connects directly.
    FakeModelHub direct;
    direct.respond("/direct", 200, "direct");
    platform::ProxySettings httpsOnly;
    // The entry covers https only, and the request below is http, so it must go straight to the
    // server and leave the proxy's count at 2.
    httpsOnly.https = platform::ProxyEndpoint{"127.0.0.1", proxy.port()};
    EXPECT_EQ(text(HttpSession({.proxies = httpsOnly}).get(requestFor(direct.baseURL() + "/direct")).body), "direct");
    EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
