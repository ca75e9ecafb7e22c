// Window `main` stays on the service's page. Links and new windows that
// lead outside the service's origin reach the desktop's default handler (a
// stand-in registered in a private XDG home), the shell's own loads go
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

#include <chrono>
#include <string>
#include <thread>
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
<a id="same" href="/second">same origin</a>`;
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

int visible_windows(pid_t pid)
{
    auto found = test::run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid) });
    if (!found)
        return -1;
    int count = 0;
    for (char c : found->out)
        count += c == '\n';
    return count;
}

TEST(WindowNavigation, outside_the_services_origin_opens_on_the_desktop_and_the_app_stays)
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
        { "other", 1, *other_url },
        { "mail", 1, "mailto:someone@example.com?subject=Hi" },
        { "blank", 1, "https://example.com/blank" },
        { "open", 1, "https://example.com/opened" },
        { "other", 2, *other_url }, // a middle-click asks for a new window
        { "about", 1, "" },
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.element) + " clicked with button " + std::to_string(row.button));
        auto centre = centre_of(inspector, row.element);
        ASSERT_TRUE(centre.ok()) << centre.error().message;
        ASSERT_TRUE(test::click(*window, centre->first, centre->second, row.button).ok());
        if (!row.opened.empty()) {
            expected.push_back(row.opened);
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return home.opened() == expected; }))
                << "opened: " << json(home.opened()).dump() << "\n" << (*app)->standard_error();
        } else {
            // Nothing to wait for: watch for a while.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(home.opened(), expected);
        }
        // Give a navigation that was let through the time to replace the page.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto still = inspector.evaluate("[location.href, window.sameDocument === true]");
        ASSERT_TRUE(still.ok()) << still.error().message;
        EXPECT_EQ(*still, json({ app_url, true }));
    }
    EXPECT_EQ(visible_windows((*app)->pid()), 1);

    // Within the service's origin the window follows the link.
    auto same = centre_of(inspector, "same");
    ASSERT_TRUE(same.ok()) << same.error().message;
    ASSERT_TRUE(test::click(*window, same->first, same->second).ok());
    auto followed = inspector.wait_for_value("location.href", app_url + "second");
    EXPECT_TRUE(followed.ok()) << followed.error().message;
    EXPECT_EQ(home.opened(), expected);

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
