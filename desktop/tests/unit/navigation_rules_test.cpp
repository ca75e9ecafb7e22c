// Where the app's window may go, decided without a display.

#include "platform/navigation_rules.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using enum NavigationOutcome;

constexpr std::string_view k_service = "http://127.0.0.1:41234/app/";

TEST(navigation_rules, requests_of_any_frame)
{
    struct Row {
        const char* uri;
        NavigationOutcome expected;
    };
    const Row rows[] = {
        // Judged again when a main-frame document arrives: an embedded
        // frame may show other sites.
        { "http://127.0.0.1:41234/next", Load },
        { "https://example.com/", Load },
        { "about:blank", Load },
        { "about:srcdoc", Load },
        { "data:text/html,<p>x", Load },
        { "blob:http://127.0.0.1:41234/5d3c", Load },
        { "tessarine://localhost/index.html", Load },
        // What a file dropped on the window becomes when the page does not take it.
        { "file:///home/user/report.pdf", Stop },
        { "file://host/share/x", Stop },
        // No frame can show these.
        { "mailto:someone@example.com", OpenOnDesktop },
        { "tel:+15550100", OpenOnDesktop },
        { "zoommtg://join?id=1", OpenOnDesktop },
        { "not a url", Stop },
        { "", Stop },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(judge_navigation_request(row.uri), row.expected);
    }
}

TEST(navigation_rules, new_window_requests)
{
    struct Row {
        const char* uri;
        NavigationOutcome expected;
    };
    const Row rows[] = {
        { "https://example.com/docs", OpenOnDesktop },
        { "http://127.0.0.1:41234/help", OpenOnDesktop }, // the service's own pages too: a window is a browser's job
        { "mailto:someone@example.com?subject=hi", OpenOnDesktop },
        { "about:blank", Stop },
        { "", Stop },
        { "javascript:alert(1)", Stop },
        { "file:///etc/passwd", Stop },
        { "data:text/html,x", Stop },
        { "tel:+15550100", Stop },
        { "tessarine://localhost/index.html", Stop },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(judge_new_window_request(row.uri), row.expected);
    }
}

TEST(navigation_rules, main_frame_documents)
{
    struct Row {
        const char* uri;
        std::string_view service;
        NavigationOutcome expected;
    };
    const Row rows[] = {
        { "http://127.0.0.1:41234/other/page?q#f", k_service, Load },
        { "HTTP://127.0.0.1:41234/", k_service, Load },
        { "blob:http://127.0.0.1:41234/5d3c", k_service, Load },
        { "tessarine://localhost/index.html", k_service, Load },
        // Another port, host or scheme is another origin.
        { "http://127.0.0.1:41235/", k_service, OpenOnDesktop },
        { "http://localhost:41234/", k_service, OpenOnDesktop },
        { "https://127.0.0.1:41234/", k_service, OpenOnDesktop },
        { "https://example.com/", k_service, OpenOnDesktop },
        { "blob:https://example.com/5d3c", k_service, Stop },
        { "data:text/html,x", k_service, Stop },
        { "about:blank", k_service, Stop },
        // Before the handshake nothing is the service's.
        { "http://127.0.0.1:41234/", "", OpenOnDesktop },
        // Default ports are no port at all.
        { "https://example.com:443/a", "https://example.com/", Load },
        // A service on file: has an opaque origin: nothing else is its own.
        { "file:///srv/app/other.html", "file:///srv/app/index.html", Stop },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " with the service at " + std::string(row.service));
        EXPECT_EQ(judge_main_document(row.uri, row.service), row.expected);
    }
}

TEST(navigation_rules, the_shells_own_url_is_recognised_in_webkits_spelling)
{
    EXPECT_TRUE(same_url("http://127.0.0.1:41234", "http://127.0.0.1:41234/"));
    EXPECT_TRUE(same_url("HTTP://LOCALHOST:80/a b", "http://localhost/a%20b"));
    EXPECT_TRUE(same_url("file:///tmp/a b.html", "file:///tmp/a%20b.html"));
    EXPECT_FALSE(same_url("http://127.0.0.1:41234/", "http://127.0.0.1:41234/#x"));
    EXPECT_FALSE(same_url("file:///tmp/a.html", "file:///tmp/b.html"));
}

} // namespace
} // namespace tessarine
