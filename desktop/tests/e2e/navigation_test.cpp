// Window `main` stays on the service's page. Links and new windows that
// the user clicked outside the service's origin reach the desktop's default
// handler (a stand-in registered in a private XDG home), new windows for the
// service's own pages load in the window itself, the shell's own loads go
// wherever the handshake says, file: included, and a load of its own that
// fails leaves the start page with the failure text.
//
// Dropped files are judged by the decision table in
// unit/navigation_rules_test.cpp (a file: navigation that the shell did not
// ask for stops): a synthetic drag and drop between X clients could not be
// completed under Xvfb here, so no end-to-end test drops a file.

#include "support/app_process.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_service_failure = "Tessarine could not start its local service. Quit and open it again.";

// Serves the app's page on one port and "another site" on a second, logging
// every request to <dir>/requests.log as "<site> <path>".
std::string linking_service(const std::string& directory)
{
    return R"js('use strict';
const fs = require('fs');
const http = require('http');
const log = (line) => fs.appendFileSync()js"
        + test::js_string(directory + "/requests.log") + R"js(, line + '\n');
const page = (other) => `<!doctype html><title>App</title>
<style>a, button { display: block; height: 40px; margin: 6px; font-size: 20px; }</style>
<a id="other" href="${other}">another site</a>
<a id="mail" href="mailto:someone@example.com?subject=Hi">mail</a>
<a id="blank" target="_blank" href="https://example.com/blank">new window</a>
<button id="open" onclick="window.open('https://example.com/opened')">window.open</button>
<a id="about" target="_blank" href="about:blank#not-for-the-desktop">about:blank in a new window</a>
<a id="middle" href="${other}?middle">another site, for a middle click</a>
<a id="same" href="/second">same origin</a>
<a id="own-blank" target="_blank" href="/blank-target">own page in a new window</a>
<button id="own-open" onclick="window.open('/opened-target')">window.open of an own page</button>
<a id="own-middle" href="/middle-target">own page, for a middle click</a>`;
const elsewhere = http.createServer((request, response) => {
    log('elsewhere ' + request.url);
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<title>Elsewhere</title>');
});
elsewhere.listen(0, '127.0.0.1', () => {
    const other = 'http://127.0.0.1:' + elsewhere.address().port + '/elsewhere';
    const app = http.createServer((request, response) => {
        log('app ' + request.url);
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(page(other));
    });
    app.listen(0, '127.0.0.1', () => {
        process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + '/' }) + '\n');
    });
});
)js";
}

// The centre of an element of the page, in window coordinates (the web
// view fills the window).
Result<std::pair<int, int>> centre_of(test::Inspector& inspector, const std::string& id)
{
    auto rect = inspector.evaluate("(() => { const r = document.getElementById(" + test::js_string(id)
        + ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
    if (!rect)
        return rect.error();
    return std::pair { (*rect)[0].get<int>(), (*rect)[1].get<int>() };
}

TEST(WindowNavigation, outside_the_services_origin_opens_on_the_desktop_and_the_app_stays)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    test::DesktopHome home;
    // An about: address handed out would show in the handler's log.
    home.handle_schemes({ "about" });
    ShellBundle bundle;
    bundle.write_service_script(linking_service(bundle.root()));
    test::AppOptions options;
    options.environment = home.environment();
    // No renderer chosen, as on a desktop: what the shell chooses for its own
    // window (where there is no GPU) must not reach the handler.
    options.environment["GSK_RENDERER"] = std::nullopt;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    auto page = inspector.wait_for("document.getElementById('other') !== null && location.href",
        [](const json& value) { return value.is_string() && value.get<std::string>().starts_with("http:"); });
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    const std::string app_url = *page;
    ASSERT_TRUE(inspector.evaluate("window.sameDocument = true").ok());
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;

    auto other_url = inspector.evaluate("document.getElementById('other').href");
    ASSERT_TRUE(other_url.ok()) << other_url.error().message;

    struct Row {
        const char* element;
        int button;
        std::string opened; // empty: nothing reaches the desktop
    };
    const Row rows[] = {
        { "about", 1, "" }, // nothing to wait for: the next row's log would show it
        { "other", 1, *other_url },
        { "mail", 1, "mailto:someone@example.com?subject=Hi" },
        { "blank", 1, "https://example.com/blank" },
        { "open", 1, "https://example.com/opened" },
        { "middle", 2, other_url->get<std::string>() + "?middle" }, // a middle-click asks for a new window
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.element) + " clicked with button " + std::to_string(row.button));
        auto centre = centre_of(inspector, row.element);
        ASSERT_TRUE(centre.ok()) << centre.error().message;
        ASSERT_TRUE(test::click(*window, centre->first, centre->second, row.button).ok());
        if (row.opened.empty())
            continue;
        expected.push_back(row.opened);
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return home.opened() == expected; }))
            << "opened: " << json(home.opened()).dump() << "\n" << (*app)->standard_error();
    }
    auto still = inspector.evaluate("[location.href, window.sameDocument === true]");
    ASSERT_TRUE(still.ok()) << still.error().message;
    EXPECT_EQ(*still, json({ app_url, true }));

    // Within the service's origin the window follows the link. The service
    // getting that request shows the window has handled every click before
    // it: a click let through to the other site, in the window or in a new
    // one, would have been asked of that site first.
    auto same = centre_of(inspector, "same");
    ASSERT_TRUE(same.ok()) << same.error().message;
    ASSERT_TRUE(test::click(*window, same->first, same->second).ok());
    auto followed = inspector.wait_for_value("location.href", app_url + "second");
    EXPECT_TRUE(followed.ok()) << followed.error().message;
    const std::string requests = test::read_file(bundle.root() + "/requests.log");
    EXPECT_NE(requests.find("app /second\n"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("elsewhere "), std::string::npos) << requests;
    EXPECT_EQ(test::visible_windows((*app)->pid()).size(), 1u);
    EXPECT_EQ(home.opened(), expected);
    for (const std::string& variable : home.handler_environment())
        EXPECT_FALSE(variable.starts_with("GSK_RENDERER=")) << variable;
    EXPECT_FALSE(home.handler_environment().empty());

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// The service's own pages asked for in a new window (target=_blank,
// window.open, a middle click) load in window `main`: a browser would show
// them without the app's storage, and they would die with the app.
TEST(WindowNavigation, the_services_own_pages_asked_for_in_a_new_window_load_in_the_window)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    test::DesktopHome home;
    ShellBundle bundle;
    bundle.write_service_script(linking_service(bundle.root()));
    test::AppOptions options;
    options.environment = home.environment();
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    auto page = inspector.wait_for_value("document.getElementById('own-middle') !== null && location.pathname", "/");
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;

    struct Row {
        const char* element;
        int button;
        const char* loads;
    };
    const Row rows[] = {
        { "own-blank", 1, "/blank-target" },
        { "own-open", 1, "/opened-target" },
        { "own-middle", 2, "/middle-target" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.element);
        auto centre = centre_of(inspector, row.element);
        ASSERT_TRUE(centre.ok()) << centre.error().message;
        ASSERT_TRUE(test::click(*window, centre->first, centre->second, row.button).ok());
        auto loaded = inspector.wait_for_value("document.getElementById('own-middle') !== null && location.pathname", row.loads);
        EXPECT_TRUE(loaded.ok()) << loaded.error().message << "\n" << (*app)->standard_error();
    }
    EXPECT_EQ(test::visible_windows((*app)->pid()).size(), 1u);

    // Another site still goes to the browser, and it is the first thing
    // the desktop was given.
    auto centre = centre_of(inspector, "blank");
    ASSERT_TRUE(centre.ok()) << centre.error().message;
    ASSERT_TRUE(test::click(*window, centre->first, centre->second).ok());
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !home.opened().empty(); }));
    EXPECT_EQ(home.opened(), std::vector<std::string> { "https://example.com/blank" });
    auto requests = test::read_file(bundle.root() + "/requests.log");
    for (const char* path : { "/blank-target", "/opened-target", "/middle-target" })
        EXPECT_NE(requests.find(std::string("app ") + path + "\n"), std::string::npos) << requests;
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// The shell's own load goes wherever the handshake says, a local file
// included; when the web view cannot load it, the start page stays and
// says so instead of turning blank.
TEST(WindowNavigation, handshake_to_a_file_loads_it_and_a_failed_load_keeps_the_start_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    // The handshake at once, while the start page may still be loading, and
    // after a pause, once it has been shown.
    struct Row {
        const char* name;
        bool page_exists;
        int delay_ms;
    };
    const Row rows[] = {
        { "an existing page, at once", true, 0 },
        { "an existing page, after a pause", true, 1000 },
        { "a missing page, at once", false, 0 },
        { "a missing page, after a pause", false, 1000 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        // The page proves it was shown by fetching an image from the
        // service: a page in a new web process is not always reachable
        // through the inspector.
        const std::string page = bundle.root() + "/page one.html";
        const std::string url = "file://" + page;
        bundle.write_service_script(R"js('use strict';
const fs = require('fs');
const server = require('http').createServer((request, response) => {
    fs.appendFileSync()js" + test::js_string(bundle.root() + "/requests.log")
            + R"js(, request.url + '\n');
    response.writeHead(404);
    response.end();
});
server.listen(0, '127.0.0.1', () => {
    if ()js" + (row.page_exists ? "true" : "false")
            + R"js()
        fs.writeFileSync()js" + test::js_string(page) + R"js(,
            `<!doctype html><img src="http://127.0.0.1:${server.address().port}/shown-from-file">`);
    setTimeout(() => process.stdout.write(JSON.stringify({ url: )js"
            + test::js_string(url) + R"js( }) + '\n'), )js" + std::to_string(row.delay_ms) + R"js();
});
)js" + test::idle_service_script());
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        if (row.page_exists) {
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return test::read_file(bundle.root() + "/requests.log") == "/shown-from-file\n"; }))
                << "requests: " << test::read_file(bundle.root() + "/requests.log") << "\n"
                << (*app)->standard_error();
        } else {
            auto shown = (*app)->inspector().wait_for_value("document.getElementById('status')?.textContent ?? location.href", k_service_failure);
            EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        }
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

} // namespace
} // namespace tessarine
