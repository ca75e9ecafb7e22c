// What the service's page keeps and what it is asked: its cookies outlive
// a restart of the app, and closing the window with its close button gives
// the page its beforeunload prompt, while Ctrl+Q ends the app without one,
// even while that prompt has the keyboard.

#include "support/app_process.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

// Serves one page and logs each request as "<path> cookie=<Cookie header>"
// to <dir>/requests.log. The page's first visit gets a cookie naming the
// service's pid, kept for a day. With `ask_before_leaving`, the page has a
// beforeunload handler that reports itself (GET /beforeunload) and asks,
// unless the page has set `window.quiet`.
std::string page_service(const std::string& directory, bool ask_before_leaving)
{
    return R"js('use strict';
const fs = require('fs');
const page = `<!doctype html><title>App</title>
<p id="text" style="height: 400px">Unsaved work</p>
<script>
addEventListener('mousedown', () => fetch('/pressed'));
if ()js" + std::string(ask_before_leaving ? "true" : "false")
        + R"js()
    addEventListener('beforeunload', (event) => {
        fetch('/beforeunload', { keepalive: true });
        if (window.quiet)
            return;
        event.preventDefault();
        event.returnValue = '';
    });
</script>`;
const server = require('http').createServer((request, response) => {
    fs.appendFileSync()js"
        + test::js_string(directory + "/requests.log") + R"js(, request.url + ' cookie=' + (request.headers.cookie ?? '') + '\n');
    const headers = { 'content-type': 'text/html; charset=utf-8' };
    if (!request.headers.cookie)
        headers['set-cookie'] = 'session=' + process.pid + '; Max-Age=86400; Path=/; HttpOnly';
    response.writeHead(200, headers);
    response.end(request.url === '/' ? page : '');
});
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' }) + '\n');
});
)js";
}

std::vector<std::string> requests(const ShellBundle& bundle)
{
    std::vector<std::string> lines;
    std::istringstream log(test::read_file(bundle.root() + "/requests.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

Result<void> wait_for_page(AppProcess& app)
{
    auto shown = app.inspector().wait_for("document.getElementById('text') !== null && location.href",
        [](const json& value) { return value.is_string() && value.get<std::string>().starts_with("http:"); });
    if (!shown)
        return shown.error();
    return {};
}

// Each launch gets a service on a new port; cookies do not depend on it.
TEST(PageStorage, a_cookie_with_max_age_survives_a_restart)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    test::DesktopHome home;
    test::AppOptions options;
    options.environment = home.environment();
    std::vector<std::vector<std::string>> seen;
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch + 1));
        ShellBundle bundle;
        bundle.write_service_script(page_service(bundle.root(), false));
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto shown = wait_for_page(**app);
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
        seen.push_back(requests(bundle));
    }
    ASSERT_FALSE(seen[0].empty());
    ASSERT_FALSE(seen[1].empty());
    EXPECT_EQ(seen[0].front(), "/ cookie=");
    EXPECT_TRUE(seen[1].front().starts_with("/ cookie=session=")) << seen[1].front();
    EXPECT_TRUE(std::filesystem::exists(home.data_directory() + "/com.corvane.tessarine/cookies.sqlite"));
}

// A page that asks before it is left, shown in the app's window.
class PageClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        m_bundle.write_service_script(page_service(m_bundle.root(), true));
        auto app = AppProcess::launch(m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        m_app = std::move(*app);
        auto shown = wait_for_page(*m_app);
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << m_app->standard_error();
        auto window = m_app->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        m_window = *window;
    }

    // How often the service has been asked for `path` so far.
    int count_requests(const std::string& path) const
    {
        int count = 0;
        for (const auto& line : requests(m_bundle))
            count += line.starts_with(path + " ");
        return count;
    }

    // A click on the page, once it has reached it.
    Result<void> click_page()
    {
        const int pressed = count_requests("/pressed");
        auto clicked = test::click(m_window, 200, 100);
        if (!clicked)
            return clicked.error();
        if (!test::poll_until(Deadline(), [&] { return count_requests("/pressed") == pressed + 1; }))
            return Error::text("the click never reached the page: " + json(requests(m_bundle)).dump());
        return {};
    }

    // Brings up the page's "Leave this page?" prompt with the close button
    // and gives back the prompt's window.
    Result<test::XWindow> open_leave_prompt()
    {
        // WebKit asks only on a page the user has interacted with.
        if (auto clicked = click_page(); !clicked)
            return clicked.error();
        auto closed = test::request_close(m_window);
        if (!closed)
            return closed.error();
        // The prompt is a window of its own beside window main.
        std::vector<test::XWindow> shown_windows;
        if (!test::poll_until(Deadline(), [&] {
                shown_windows = test::visible_windows(m_app->pid());
                return shown_windows.size() == 2;
            }))
            return Error::text(std::to_string(shown_windows.size()) + " windows, no prompt beside window main");
        for (const auto& shown_window : shown_windows)
            if (shown_window.id != m_window.id)
                return shown_window;
        return Error::text("no prompt");
    }

    ShellBundle m_bundle;
    std::unique_ptr<AppProcess> m_app;
    test::XWindow m_window;
};

// The prompt holds the keyboard, but not the app: Ctrl+Q pressed there
// ends it as it does in window main.
TEST_F(PageClose, ctrl_q_quits_while_the_page_asks)
{
    auto prompt = open_leave_prompt();
    ASSERT_TRUE(prompt.ok()) << prompt.error().message;

    ASSERT_TRUE(test::press_keys(*prompt, "ctrl+q").ok());
    auto status = m_app->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "Ctrl+Q in the prompt did not end the app";
    EXPECT_EQ(*status, ExitStatus::code(0)) << m_app->standard_error();
}

TEST_F(PageClose, the_close_button_asks_the_page_and_ctrl_q_does_not)
{
    auto prompt = open_leave_prompt();
    ASSERT_TRUE(prompt.ok()) << prompt.error().message;
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return count_requests("/beforeunload") == 1; }))
        << json(requests(m_bundle)).dump();
    ASSERT_TRUE(m_app->running()) << m_app->standard_error();

    // "Stay" (Escape) keeps the app and the page.
    ASSERT_TRUE(test::press_keys(*prompt, "Escape").ok());
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return test::visible_windows(m_app->pid()).size() == 1; }));
    auto still = m_app->inspector().wait_for_value("document.getElementById('text').textContent", "Unsaved work");
    EXPECT_TRUE(still.ok()) << still.error().message;
    // A click after the prompt has gone still reaches the same page: the
    // window was neither closed nor left closing behind the user's back.
    auto clicked = click_page();
    EXPECT_TRUE(clicked.ok()) << clicked.error().message;
    ASSERT_TRUE(m_app->running()) << m_app->standard_error();
    ASSERT_EQ(test::visible_windows(m_app->pid()).size(), 1u);

    ASSERT_TRUE(test::press_keys(m_window, "ctrl+q").ok());
    auto status = m_app->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end the app";
    EXPECT_EQ(*status, ExitStatus::code(0)) << m_app->standard_error();
    EXPECT_EQ(count_requests("/beforeunload"), 1);
}

// The page's own window.close() closes nothing, before the user asked to
// close the window and after the user answered "Stay" to that.
TEST_F(PageClose, the_pages_own_window_close_never_closes_the_window)
{
    struct Row {
        const char* name;
        bool asked_first;
    };
    const Row rows[] = {
        { "before the user asked to close", false },
        { "after the user chose to stay", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.asked_first) {
            auto prompt = open_leave_prompt();
            ASSERT_TRUE(prompt.ok()) << prompt.error().message;
            ASSERT_TRUE(test::press_keys(*prompt, "Escape").ok());
            ASSERT_TRUE(test::poll_until(Deadline(), [&] { return test::visible_windows(m_app->pid()).size() == 1; }));
        }
        // The page lets itself go without asking: its beforeunload runs
        // (and reports itself), then WebKit passes the close on to the shell.
        const int asked = count_requests("/beforeunload");
        ASSERT_TRUE(m_app->inspector().evaluate("window.quiet = true; setTimeout(() => window.close(), 0); true").ok());
        ASSERT_TRUE(test::poll_until(Deadline(), [&] { return count_requests("/beforeunload") == asked + 1; }))
            << json(requests(m_bundle)).dump();
        // A click after it still reaches the same page in the same window.
        auto clicked = click_page();
        ASSERT_TRUE(clicked.ok()) << clicked.error().message << "\n" << m_app->standard_error();
        ASSERT_TRUE(m_app->running()) << m_app->standard_error();
        ASSERT_EQ(test::visible_windows(m_app->pid()).size(), 1u);
        ASSERT_TRUE(m_app->inspector().evaluate("window.quiet = false, true").ok());
    }
    EXPECT_EQ(m_app->stop(), ExitStatus::code(0)) << m_app->standard_error();
}

} // namespace
} // namespace tessarine
