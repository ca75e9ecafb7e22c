// What "the same site" means, decided once for the window's navigations, the
// service's page storage and who may show notices. Several rows are
// addresses that GLib's URI parser or WebKit's security origin read
// differently from the window's rules.

#include "platform/origin.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace tessarine {
namespace {

constexpr const char* k_service = "http://127.0.0.1:41234/app/";

TEST(origin, the_same_site_whatever_the_spelling)
{
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        { "another path, query and fragment", "http://127.0.0.1:41234/other?q#f", k_service, true },
        { "the user and password are no part of it", "http://user:secret@127.0.0.1:41234/", k_service, true },
        { "scheme and host in upper case", "HTTP://LOCALHOST:41234/", "http://localhost:41234/", true },
        { "the default port written out", "http://127.0.0.1:80/", "http://127.0.0.1/", true },
        { "the default port of https", "https://example.com:443/", "https://example.com/", true },
        { "a port with leading zeros", "http://127.0.0.1:041234/", k_service, true },
        { "another port", "http://127.0.0.1:41235/", k_service, false },
        { "no port is port 80, not any port", "http://127.0.0.1/", k_service, false },
        { "another scheme on the same host and port", "https://127.0.0.1:41234/", k_service, false },
        { "ws is not http", "ws://127.0.0.1:41234/", k_service, false },
        { "the same host on the other scheme's default port", "http://example.com:443/", "https://example.com/", false },
        { "IPv4 in hex", "http://0x7f.1:41234/", k_service, true },
        { "IPv4 as one number", "http://2130706433:41234/", k_service, true },
        { "IPv4 with a trailing dot", "http://127.0.0.1.:41234/", k_service, true },
        { "another IPv4 address", "http://127.0.0.2:41234/", k_service, false },
        { "IPv6 written long", "http://[0:0:0:0:0:0:0:1]:41234/", "http://[::1]:41234/", true },
        { "IPv6 mapped IPv4 in either spelling", "http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/", true },
        { "IPv6 loopback is not IPv4 loopback", "http://[::1]:41234/", k_service, false },
        { "an international domain and its ASCII form", "http://B\xC3\x9C" "CHER.example/", "http://xn--bcher-kva.example/", true },
        { "a percent-encoded letter in the host", "http://exa%41mple.com/", "http://exaample.com/", true },
        { "a domain and its subdomain", "http://www.example.com/", "http://example.com/", false },
        { "a stray percent sign in the query", "http://127.0.0.1:41234/?token=%", k_service, true },
        { "white space around the address", " http://127.0.0.1:41234/\t", k_service, true },
        { "backslashes in a special URL", "http:\\\\127.0.0.1:41234\\x", k_service, true },
        { "a blob: URL of the service's page", "blob:http://127.0.0.1:41234/5b7c-11", k_service, true },
        { "a blob: URL of another site", "blob:http://127.0.0.2:41234/5b7c-11", k_service, false },
        { "blob: URLs of one site", "blob:https://example.com/a", "blob:https://example.com/b", true },
        { "a blob: URL made in an opaque origin", "blob:null/5b7c-11", "blob:null/5b7c-11", false },
        { "a blob: URL of a file", "blob:file:///tmp/a", "blob:file:///tmp/a", false },
        { "a blob: URL inside a blob: URL", "blob:blob:http://127.0.0.1:41234/x", k_service, false },
        { "about:blank is no one's", "about:blank", "about:blank", false },
        { "about:srcdoc is no one's", "about:srcdoc", "about:srcdoc", false },
        { "data: is no one's", "data:text/html,hi", "data:text/html,hi", false },
        { "file: is no one's", "file:///tmp/a.html", "file:///tmp/a.html", false },
        { "javascript: is no one's", "javascript:alert(1)", "javascript:alert(1)", false },
        { "mailto: is no one's", "mailto:a@example.com", "mailto:a@example.com", false },
        { "the app's own scheme is no one's", "tessarine://localhost/index.html", "tessarine://localhost/", false },
        { "a port out of range is no URL", "http://127.0.0.1:65536/", "http://127.0.0.1:65536/", false },
        { "an empty address", "", "", false },
        { "a relative address", "/app/", k_service, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(same_origin(row.a, row.b), row.same) << row.a << " and " << row.b;
        EXPECT_EQ(same_origin(row.b, row.a), row.same) << row.b << " and " << row.a;
    }
}

// The text WebKit is told for a granted origin, and what is granted nothing.
TEST(origin, written_as_web_engines_write_it_or_nothing_when_opaque)
{
    constexpr const char* opaque = nullptr;
    const std::pair<const char*, const char*> uri_and_text[] = {
        { "http://127.0.0.1:41234/app/?q#f", "http://127.0.0.1:41234" },
        { "HTTPS://User@EXAMPLE.com:443/", "https://example.com" },
        { "http://[0:0::1]:8080/", "http://[::1]:8080" },
        { "http://0x7f.1/", "http://127.0.0.1" },
        { "http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example" },
        { "wss://example.com:444/", "wss://example.com:444" },
        { "ftp://example.com/", "ftp://example.com" },
        { "blob:http://127.0.0.1:41234/5b7c-11", "http://127.0.0.1:41234" },
        { "blob:null/5b7c-11", opaque },
        { "about:blank", opaque },
        { "data:text/html,hi", opaque },
        { "file:///tmp/a.html", opaque },
        { "tessarine://localhost/index.html", opaque },
        { "not a URL", opaque },
    };
    for (const auto& [uri, text] : uri_and_text) {
        SCOPED_TRACE(uri);
        auto origin = origin_of(uri);
        ASSERT_EQ(origin.has_value(), text != opaque);
        if (!origin)
            continue;
        EXPECT_EQ(origin_text(*origin), text);
        // The text is a URL of the same origin.
        EXPECT_TRUE(same_origin(origin_text(*origin), uri));
    }
}

// WebKit names what it keeps for a site by its host; the service's is the
// host of its address, however that address was written.
TEST(origin, storage_names_the_services_host)
{
    // A name WebKit gave, the service's address, and whether the one names the other's host.
    const std::tuple<const char*, const char*, bool> rows[] = {
        { "127.0.0.1", k_service, true },
        { "127.0.0.1", "http://127.0.0.1:41234/?token=%", true },
        { "127.0.0.1", "http://127.0.0.1:41234/%00", true },
        { "127.0.0.1", "http://0x7f.1:41234/", true },
        { "LOCALHOST", "http://localhost:41234/", true },
        { "localhost", "HTTP://LocalHost:41234/", true },
        { "::1", "http://[::1]:41234/", true },
        { "[::1]", "http://[0:0::1]:41234/", true },
        { "xn--bcher-kva.example", "http://B\xC3\x9C" "CHER.example/", true },
        { "127.0.0.1", "blob:http://127.0.0.1:41234/5b7c-11", true },
        { "127.0.0.2", k_service, false },
        { "127.0.0.1.", k_service, false },
        { "127.0.0.10", k_service, false },
        { "example.com", "http://www.example.com/", false },
        { "", k_service, false },
        { "localhost", "tessarine://localhost/index.html", false },
        { "Local files", "file:///tmp/a.html", false },
        { "", "file:///tmp/a.html", false },
        { "127.0.0.1", "not a URL", false },
    };
    for (const auto& [name, uri, names] : rows) {
        SCOPED_TRACE(testing::Message() << '"' << name << "\" for " << uri);
        EXPECT_EQ(names_origin_host(name, uri), names);
    }
}

} // namespace
} // namespace tessarine
