#include "Platform/Net/Url.h"

#include <gtest/gtest.h>

namespace {

using platform::Url;

TEST(UrlTests, ParsesAbsoluteURLsAndRefusesWhatAURLMayNotHold) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;  // 0: none written
    };
    const Case cases[] = {
        {"https://huggingface.co", true, "huggingface.co", 0},
        {"http://127.0.0.1:8080/api/models/a/b/tree/main", true, "127.0.0.1", 8080},
        {"https://HOST.example/x?y=1#z", true, "host.example", 0},
        {"http://user:secret@proxy.example:3128", true, "proxy.example", 3128},
        {"http://[::1]:9000/", true, "::1", 9000},
        {"http://host/a%20b", true, "host", 0},
        {"http://host/a b", false, "", 0},
        {"http://host/\"quoted\"", false, "", 0},
        {"http://host/a%zz", false, "", 0},
        {"http://host/a%2", false, "", 0},
        {"http://host/caf\xC3\xA9", false, "", 0},
        {"http://host/{x}", false, "", 0},
        {"proxy.example:8080", false, "", 0},
        {"/api/models/x", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid);
        if (!url) continue;
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port().value_or(0), c.port);
        EXPECT_EQ(url->text(), c.text);
    }
}

TEST(UrlTests, OriginComparesSchemeHostAndEffectivePort) {
    const auto a = *Url::parse("http://127.0.0.1:80/a");
    EXPECT_TRUE(a.sameOrigin(*Url::parse("http://127.0.0.1/b")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://127.0.0.1:81/a")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://localhost:80/a")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("https://127.0.0.1:80/a")));
    EXPECT_EQ(Url::parse("https://h")->effectivePort(), 443);
}

TEST(UrlTests, PercentEncodesPathsKeepingSeparators) {
    EXPECT_EQ(Url::percentEncodePath("Encoder.mlmodelc/coremldata.bin"), "Encoder.mlmodelc/coremldata.bin");
    EXPECT_EQ(Url::percentEncodePath("dir/a b.json"), "dir/a%20b.json");
    EXPECT_EQ(Url::percentEncodePath("q?x#y%z"), "q%3Fx%23y%25z");
    EXPECT_EQ(Url::percentEncodePath("caf\xC3\xA9"), "caf%C3%A9");
    EXPECT_EQ(Url::percentEncodePath("a~b-c_d.e!$&'()*+,;=:@"), "a~b-c_d.e!$&'()*+,;=:@");
}

TEST(UrlTests, RemovesCredentialsFromTextThatMayNotParse) {
    EXPECT_EQ(Url::removingCredentials("http://user:secret@proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(Url::removingCredentials("http://user:secret@proxy"), "http://proxy");
    EXPECT_EQ(Url::removingCredentials("http://proxy:3128/p@th"), "http://proxy:3128/p@th");
    EXPECT_EQ(Url::removingCredentials("user:pw@host name"), "host name");
}

}  // namespace
