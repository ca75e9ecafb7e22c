// Where the app's window may go and what reaches the desktop, decided
// without a display.

#include "platform/navigation_rules.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tessarine {
namespace {

using enum NavigationOutcome;
using enum StopReason;

constexpr std::string_view k_service = "http://127.0.0.1:41234/app/";

constexpr const char* k_service_page = "http://127.0.0.1:41234/app/page?x";

struct Row {
    const char* uri;
    bool user_started;
    NavigationDecision expected;
    // The Referer of the request: the page that asked.
    const char* requester = k_service_page;
};

NavigationDecision load()
{
    return { Load, "", Quiet };
}

NavigationDecision stop(StopReason reason = Quiet)
{
    return { Stop, "", reason };
}

NavigationDecision desktop(const char* uri)
{
    return { OpenOnDesktop, uri, Quiet };
}

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.uri << (row.user_started ? " (started by the user)" : " (not started by the user)") << " asked by \""
               << row.requester << '"';
}

void expect_decisions(const std::vector<Row>& rows, NavigationDecision (*judge)(const NavigationRequest&))
{
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row));
        NavigationDecision decision = judge({ row.uri, k_service, row.user_started, row.requester });
        EXPECT_EQ(decision.outcome, row.expected.outcome);
        EXPECT_EQ(decision.uri, row.expected.uri);
        EXPECT_EQ(decision.reason, row.expected.reason);
    }
}

TEST(navigation_rules, requests_of_any_frame)
{
    expect_decisions(
        {
            // The service's own pages, whoever asks.
            { "http://127.0.0.1:41234/next", false, load() },
            { "http://127.0.0.1:41234/next", true, load() },
            // Another site: an embedded frame may show it, so it loads
            // unless the user asked (then it is handed out before any
            // request; a main frame is stopped when its document arrives).
            { "https://example.com/", false, load() },
            { "https://example.com/a?b#c", true, desktop("https://example.com/a?b#c") },
            { "http://127.0.0.1:41235/", true, desktop("http://127.0.0.1:41235/") },
            { "http://localhost:41234/", true, desktop("http://localhost:41234/") },
            { "HTTPS://EXAMPLE.COM", true, desktop("https://example.com/") },
            // Pages of the web view itself.
            { "about:blank", false, load() },
            { "about:srcdoc", false, load() },
            { "data:text/html,<p>x", false, load() },
            { "blob:http://127.0.0.1:41234/5d3c", false, load() },
            { "tessarine://localhost/index.html", false, load() },
            // What a file dropped on the window becomes when the page does not take it.
            { "file:///home/user/report.pdf", true, stop() },
            { "file://host/share/x", false, stop() },
            // Mail only when the user asked, and then only its harmless fields.
            { "mailto:someone@example.com", true, desktop("mailto:someone@example.com") },
            { "mailto:someone@example.com?subject=Hi&attach=/etc/passwd", true, desktop("mailto:someone@example.com?subject=Hi") },
            { "mailto:someone@example.com", false, stop(NotUserStarted) },
            // No other scheme reaches the desktop, click or no click.
            { "smb://server/share", true, stop(NotForDesktop) },
            { "sftp://host/etc/passwd", true, stop(NotForDesktop) },
            { "ssh://host", true, stop(NotForDesktop) },
            { "apt:evil-package", true, stop(NotForDesktop) },
            { "appstream:org.example.App", true, stop(NotForDesktop) },
            { "help:gnome-help", true, stop(NotForDesktop) },
            { "ghelp:/etc/passwd", true, stop(NotForDesktop) },
            { "trash:///", true, stop(NotForDesktop) },
            { "resource:///org/gtk/x", true, stop(NotForDesktop) },
            { "ftp://example.com/file", true, stop(NotForDesktop) },
            { "ws://127.0.0.1:41234/socket", true, stop(NotForDesktop) },
            { "wss://example.com/", false, stop(NotForDesktop) },
            { "tel:+15550100", true, stop(NotForDesktop) },
            { "view-source:http://127.0.0.1:41234/", true, stop(NotForDesktop) },
            { "zoommtg://join?id=1", true, stop(NotForDesktop) },
            { "x-custom-handler:run", false, stop(NotForDesktop) },
            { "not a url", true, stop() },
            { "", true, stop() },
        },
        judge_navigation_request);
}

TEST(navigation_rules, new_window_requests)
{
    expect_decisions(
        {
            // The service's own pages stay in the app's window.
            { "http://127.0.0.1:41234/help", true, { LoadInWindow, "http://127.0.0.1:41234/help", Quiet } },
            { "http://127.0.0.1:41234", false, { LoadInWindow, "http://127.0.0.1:41234/", Quiet } },
            { "https://example.com/docs", true, desktop("https://example.com/docs") },
            { "https://example.com/docs", false, stop(NotUserStarted) },
            { "https://127.0.0.1:41234/", true, desktop("https://127.0.0.1:41234/") },
            { "mailto:someone@example.com?subject=hi", true, desktop("mailto:someone@example.com?subject=hi") },
            { "mailto:someone@example.com?subject=hi", false, stop(NotUserStarted) },
            { "about:blank", true, stop() },
            { "", true, stop() },
            { "javascript:alert(1)", true, stop() },
            { "file:///etc/passwd", true, stop() },
            { "data:text/html,x", true, stop() },
            { "blob:http://127.0.0.1:41234/5d3c", true, stop() },
            { "tessarine://localhost/index.html", true, stop() },
            { "tel:+15550100", true, stop(NotForDesktop) },
            { "smb://server/share", true, stop(NotForDesktop) },
        },
        judge_new_window_request);
}

// Loading one of the service's pages in the window makes a request as if the
// user had typed the address (the app's cookies, no Referer): only the
// service's own pages may ask for that. The Referer names the asking page's
// origin at least, and a page cannot name another origin than its own.
TEST(navigation_rules, new_windows_for_the_services_pages_only_when_its_own_pages_ask)
{
    const NavigationDecision in_window { LoadInWindow, "http://127.0.0.1:41234/danger.html?x", Quiet };
    const char* const own = "http://127.0.0.1:41234/danger.html?x";
    expect_decisions(
        {
            { own, true, in_window, "http://127.0.0.1:41234/app/page?x" },
            { own, false, in_window, "http://127.0.0.1:41234/" },
            { own, true, in_window, "http://127.0.0.1:41234" },
            // A frame of another site, or a page of the service's host on
            // another port or scheme.
            { own, true, stop(NotFromTheApp), "http://127.0.0.2:41234/" },
            { own, true, stop(NotFromTheApp), "http://127.0.0.2:5000/framed" },
            { own, true, stop(NotFromTheApp), "http://localhost:41234/" },
            { own, true, stop(NotFromTheApp), "https://127.0.0.1:41234/" },
            { own, true, stop(NotFromTheApp), "http://127.0.0.1:41235/" },
            // A page that names no one (no-referrer, noreferrer, a document
            // of no origin): it may be any frame.
            { own, true, stop(NotFromTheApp), "" },
            { own, true, stop(NotFromTheApp), "null" },
            { own, true, stop(NotFromTheApp), "about:blank" },
            { own, true, stop(NotFromTheApp), "data:text/html,x" },
            { own, true, stop(NotFromTheApp), "tessarine://localhost/index.html" },
            { own, true, stop(NotFromTheApp), "blob:http://127.0.0.2:5000/5d3c" },
            // Other sites are the desktop's whoever asks.
            { "https://example.com/docs", true, desktop("https://example.com/docs"), "http://127.0.0.2:5000/" },
            { "https://example.com/docs", true, desktop("https://example.com/docs"), "" },
        },
        judge_new_window_request);
}

TEST(navigation_rules, the_shells_own_load_is_let_through_redirects_within_its_origin_only)
{
    struct OwnRow {
        const char* arrived;
        const char* own;
        NavigationOutcome expected;
    };
    const OwnRow rows[] = {
        { "http://127.0.0.1:41234/app/", "http://127.0.0.1:41234/app/", Load },
        { "http://127.0.0.1:41234/login?next=/app/", "http://127.0.0.1:41234/app/", Load },
        { "HTTP://127.0.0.1:41234/elsewhere", "http://127.0.0.1:41234/app/", Load },
        { "http://127.0.0.2:41234/landed", "http://127.0.0.1:41234/app/", Stop },
        { "http://localhost:41234/app/", "http://127.0.0.1:41234/app/", Stop },
        { "https://127.0.0.1:41234/app/", "http://127.0.0.1:41234/app/", Stop },
        { "https://example.com/", "http://127.0.0.1:41234/app/", Stop },
        { "data:text/html,x", "http://127.0.0.1:41234/app/", Stop },
        { "about:blank", "http://127.0.0.1:41234/app/", Stop },
        // Addresses of no origin stay the shell's own only as themselves.
        { "file:///srv/app/index.html", "file:///srv/app/index.html", Load },
        { "file:///srv/app/other.html", "file:///srv/app/index.html", Stop },
        { "data:text/html,x", "data:text/html,x", Load },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.arrived) + " for the shell's load of " + row.own);
        EXPECT_EQ(judge_own_document(row.arrived, row.own), (NavigationDecision { row.expected, "", Quiet }));
    }
}

TEST(navigation_rules, a_main_frame_that_left_the_apps_pages_is_brought_back)
{
    struct CommitRow {
        const char* committed;
        const char* service;
        const char* back;
        NavigationDecision expected;
    };
    const NavigationDecision back { GoBack, "", NotTheAppsPage };
    const NavigationDecision again { LoadInWindow, std::string(k_service), NotTheAppsPage };
    const CommitRow rows[] = {
        { "http://127.0.0.1:41234/next", k_service.data(), "http://127.0.0.1:41234/app/", load() },
        { "tessarine://localhost/index.html", k_service.data(), "", load() },
        { "blob:http://127.0.0.1:41234/5d3c", k_service.data(), "http://127.0.0.1:41234/app/", load() },
        // The service's address itself, whatever its scheme.
        { "file:///srv/app/index.html", "file:///srv/app/index.html", "tessarine://localhost/index.html", load() },
        { "about:blank", "about:blank", "tessarine://localhost/index.html", load() },
        // Nothing is the service's before the handshake.
        { "about:blank", "", "tessarine://localhost/index.html", load() },
        // What a frame of another origin can make the window's page show:
        // back to the service's page it left.
        { "about:blank", k_service.data(), "http://127.0.0.1:41234/app/page", back },
        { "about:srcdoc", k_service.data(), "http://127.0.0.1:41234/app/", back },
        { "about:blank#x", k_service.data(), "http://127.0.0.1:41234/", back },
        { "data:text/html,x", k_service.data(), "http://127.0.0.1:41234/app/", back },
        { "http://127.0.0.2:41234/", k_service.data(), "http://127.0.0.1:41234/app/", back },
        // It replaced the service's page in the history: the service's
        // address again.
        { "about:blank", k_service.data(), "tessarine://localhost/index.html", again },
        { "about:blank", k_service.data(), "", again },
        { "about:blank", k_service.data(), "about:blank", again },
        { "about:blank", k_service.data(), "http://127.0.0.2:41234/", again },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.committed) + " with the service at " + row.service + ", after " + row.back);
        EXPECT_EQ(judge_committed_document(row.committed, row.service, row.back), row.expected);
    }
}

TEST(navigation_rules, main_frame_documents)
{
    struct DocumentRow {
        const char* uri;
        std::string_view service;
        NavigationDecision expected;
    };
    const DocumentRow rows[] = {
        { "http://127.0.0.1:41234/other/page?q#f", k_service, load() },
        { "HTTP://127.0.0.1:41234/", k_service, load() },
        { "blob:http://127.0.0.1:41234/5d3c", k_service, load() },
        { "tessarine://localhost/index.html", k_service, load() },
        // Another port, host or scheme is another origin: a user's click
        // there was handed out before any request, so this one was not
        // the user's doing.
        { "http://127.0.0.1:41235/", k_service, stop(NotUserStarted) },
        { "http://localhost:41234/", k_service, stop(NotUserStarted) },
        { "https://127.0.0.1:41234/", k_service, stop(NotUserStarted) },
        { "https://example.com/", k_service, stop(NotUserStarted) },
        { "blob:https://example.com/5d3c", k_service, stop() },
        { "data:text/html,x", k_service, stop() },
        { "about:blank", k_service, stop() },
        // Before the handshake nothing is the service's.
        { "http://127.0.0.1:41234/", "", stop(NotUserStarted) },
        // Default ports are no port at all.
        { "https://example.com:443/a", "https://example.com/", load() },
        // A service on file: has an opaque origin: nothing else is its own.
        { "file:///srv/app/other.html", "file:///srv/app/index.html", stop() },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " with the service at " + std::string(row.service));
        EXPECT_EQ(judge_main_document(row.uri, row.service), row.expected);
    }
}

TEST(navigation_rules, mail_reaches_the_desktop_with_its_harmless_fields_only)
{
    struct MailRow {
        const char* uri;
        std::optional<std::string> expected;
    };
    const MailRow rows[] = {
        { "mailto:someone@example.com", "mailto:someone@example.com" },
        { "mailto:a@example.com,b+tag@example.com", "mailto:a@example.com,b+tag@example.com" },
        { "mailto:someone@example.com?subject=Hi%20there&body=Line%0Aтwo&cc=c@example.com&bcc=d@example.com",
            "mailto:someone@example.com?subject=Hi%20there&body=Line%0A%D1%82wo&cc=c@example.com&bcc=d@example.com" },
        // Every other field goes, attachments above all, however spelt.
        { "mailto:someone@example.com?attach=/etc/passwd", "mailto:someone@example.com" },
        { "mailto:someone@example.com?ATTACH=/etc/passwd&subject=x", "mailto:someone@example.com?subject=x" },
        { "mailto:someone@example.com?att%61ch=/etc/passwd&attachment=file:///etc/passwd", "mailto:someone@example.com" },
        { "mailto:someone@example.com?x-attach=a&to=other@example.com&in-reply-to=x&from=me", "mailto:someone@example.com" },
        // A field name spelt with escapes is still that field, written plainly.
        { "mailto:someone@example.com?%53ubject=x", "mailto:someone@example.com?subject=x" },
        // A value cannot carry a second field in with it: separators come out escaped.
        { "mailto:someone@example.com?subject=a%26attach%3D/etc/passwd", "mailto:someone@example.com?subject=a%26attach%3D%2Fetc%2Fpasswd" },
        { "mailto:someone@example.com?subject=a?attach=/etc/passwd", "mailto:someone@example.com?subject=a%3Fattach%3D%2Fetc%2Fpasswd" },
        { "mailto:someone@example.com?body=1+1", "mailto:someone@example.com?body=1%2B1" },
        { "mailto:x@example.com%3Fattach=/etc/passwd", "mailto:x@example.com%3Fattach%3D%2Fetc%2Fpasswd" },
        { "mailto:someone@example.com?subject", "mailto:someone@example.com?subject=" },
        { "mailto:someone@example.com#fragment", "mailto:someone@example.com" },
        { "mailto:?subject=x&attach=y", "mailto:?subject=x" },
        { "MAILTO:someone@example.com", "mailto:someone@example.com" },
        { "https://example.com/", std::nullopt },
        { "not a url", std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(desktop_mail_uri(row.uri), row.expected);
    }
}

TEST(navigation_rules, a_stop_says_why_in_one_line_of_printable_text)
{
    EXPECT_EQ(stop_notice(NotForDesktop, "smb://server/share"),
        "tessarine: not opening smb://server/share: only web and mail addresses are handed to the desktop");
    EXPECT_EQ(stop_notice(NotUserStarted, "https://example.com/x"),
        "tessarine: not opening https://example.com/x: the page asked without a click or key from the user");
    EXPECT_EQ(stop_notice(NotFromTheApp, "http://127.0.0.1:41234/danger.html?x"),
        "tessarine: not opening http://127.0.0.1:41234/danger.html?x: the page that asked is not known to be the app's own");
    EXPECT_EQ(stop_notice(NotTheAppsPage, "about:blank"), "tessarine: leaving about:blank: the window shows only the app's own pages");
    EXPECT_EQ(stop_notice(Quiet, "file:///etc/passwd"), "");

    // Whatever the page wrote, the line holds printable ASCII and ends once.
    std::string notice = stop_notice(NotForDesktop, "x-evil:a\x1b[2Jb\x7f\xc3\xa9 c\n");
    for (char c : notice) {
        EXPECT_GE(c, 0x20) << notice;
        EXPECT_LT(c, 0x7f) << notice;
    }
    std::string long_uri = "x-evil:" + std::string(5000, 'a');
    EXPECT_LT(stop_notice(NotForDesktop, long_uri).size(), 400u);
}

TEST(navigation_rules, the_shell_loads_only_what_the_web_view_can_show)
{
    struct LoadRow {
        const char* uri;
        bool expected;
    };
    const LoadRow rows[] = {
        { "http://127.0.0.1:41234/", true },
        { "https://example.com/", true },
        { "file:///srv/app/index.html", true },
        { "data:text/html,x", true },
        { "tessarine://localhost/index.html", true },
        { "javascript:alert(1)", false },
        { "JavaScript:document.body.remove()", false },
        { "ws://127.0.0.1:41234/", false },
        { "wss://127.0.0.1:41234/", false },
        { "not a url", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(loads_as_document(row.uri), row.expected);
    }
}

TEST(navigation_rules, the_same_text_passes_once_within_five_seconds)
{
    const RepeatFilter::Clock::time_point t0 {};
    RepeatFilter filter;
    EXPECT_TRUE(filter.pass("https://example.com/a", t0));
    EXPECT_FALSE(filter.pass("https://example.com/a", t0 + 1s));
    EXPECT_TRUE(filter.pass("https://example.com/b", t0 + 1s)) << "another text is not held back";
    EXPECT_FALSE(filter.pass("https://example.com/a", t0 + 4999ms));
    // Counted from when it passed, not from the last time it was held back.
    EXPECT_TRUE(filter.pass("https://example.com/a", t0 + 5s));
    EXPECT_FALSE(filter.pass("https://example.com/b", t0 + 5s));
    EXPECT_TRUE(filter.pass("https://example.com/b", t0 + 6s));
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
