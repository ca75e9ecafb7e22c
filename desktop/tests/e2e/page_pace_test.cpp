// What a page may make the desktop do without the user, driven against the
// shipped shell by hostile pages: the service's own page and a frame of
// another site (127.0.0.2) inside it. A print loop gets one dialog and none
// after the user closes it, and never keeps the user from quitting; a flood
// of downloads leaves one file and one line on standard error; a flood of
// notices reaches the desktop five at once and then one a second; a notice's
// text stays text. The user's real clicks and keys (xdotool) are what count
// as the user's doing.

#include "support/app_process.h"
#include "support/desktop_bus.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ShellBundle;

const std::string k_refused = "tessarine: refused downloads the page started without a click or key press";

// Serves the app's page on 127.0.0.1 and another site on 127.0.0.2, and logs
// each download either sends to `log` as "<site> <name>".
// `mode` picks the app's page:
// - print-page: asks to print every 200 ms, counting in `calls`;
// - print-frame: the same loop in a frame of the other site, which tells the
//   page its count;
// - download-flood: 100 frames of its own and 100 of the other site's (in a
//   frame of that site), each loading an attachment;
// - download-two: two such frames, and a link to one more download;
// - notices: a button that asks for notification permission (`answer`);
// - key-opens: a text field; each keydown opens another outside address in
//   a new window, counting in `downs` (and keyups in `ups`);
// - key-downloads: the same field; the page starts one download as it loads
//   and one more on each keydown.
std::string hostile_service(const std::string& mode, const std::string& log)
{
    return R"js('use strict';
const fs = require('fs');
const http = require('http');
const mode = )js" + test::js_string(mode)
        + R"js(;
const log = )js" + test::js_string(log)
        + R"js(;
const topLeft = 'position:fixed;left:0;top:0;width:300px;height:80px;display:block';
const html = (response, body) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Service</title><body style="margin:0">' + body);
};
const file = (request, response) => {
    const name = request.url.split('/').pop();
    fs.appendFileSync(log, request.socket.localAddress + ' ' + name + '\n');
    response.writeHead(200, {
        'content-type': 'application/octet-stream',
        'content-disposition': `attachment; filename="${name}.bin"`,
    });
    response.end('data of ' + name + '\n');
};
const printLoop = (tell) => `<script>
    window.calls = 0;
    setInterval(() => { calls++; ${tell} print(); }, 200);
    </script>`;
const downloads = (names) => `<script>
    for (const name of ${JSON.stringify(names)}) {
        const frame = document.createElement('iframe');
        frame.style.cssText = 'width:1px;height:1px;border:0';
        frame.src = '/file/' + name;
        document.body.append(frame);
    }
    </script>`;
const keys = (onDown) => `<input id="field" style="${topLeft}" autofocus>
    <script>
    window.downs = 0; window.ups = 0;
    const download = ${downloadIn.toString()};
    addEventListener('keydown', event => { ${onDown}; downs++; }, true);
    addEventListener('keyup', () => { ups++; }, true);
    </script>`;
const downloadIn = (name) => {
    const frame = document.createElement('iframe');
    frame.style.cssText = 'width:1px;height:1px;border:0';
    frame.src = '/file/' + name;
    document.body.append(frame);
};
const hundred = (prefix) => Array.from({ length: 100 }, (_, i) => prefix + '-' + i);
const other = http.createServer((request, response) => {
    if (request.url.startsWith('/file/'))
        return file(request, response);
    if (request.url === '/print')
        return html(response, printLoop("parent.postMessage({ calls }, '*');"));
    if (request.url === '/flood')
        return html(response, downloads(hundred('frame')));
    html(response, '');
});
const app = http.createServer((request, response) => {
    if (request.url.startsWith('/file/'))
        return file(request, response);
    const frame = (path) => `<iframe style="position:fixed;left:0;top:300px;width:300px;height:80px;border:0"
        src="http://127.0.0.2:${other.address().port}${path}"></iframe>`;
    const pages = {
        'print-page': printLoop(''),
        'print-frame': `<script>window.calls = 0; addEventListener('message', event => { calls = event.data.calls; });</script>`
            + frame('/print'),
        'download-flood': downloads(hundred('page')) + frame('/flood'),
        'download-two': `<a style="${topLeft}" href="/file/clicked">download</a>` + downloads(['first', 'second']),
        'key-opens': keys("window.open('https://example.com/key-' + event.key + '-' + downs)"),
        'key-downloads': keys("download('key-' + downs)") + "<script>download('loaded');</script>",
        'notices': `<button style="${topLeft}" onclick="
            Notification.requestPermission().then(answer => { window.answer = answer; })">ask</button>`,
    };
    html(response, pages[mode] + '<p id="service" style="position:fixed;top:500px">ready</p>');
});
other.listen(0, '127.0.0.2', () => app.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + '/' }) + '\n');
}));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class PagePace : public ::testing::Test {
protected:
    void launch(const std::string& mode, test::BodyMarkup markup = test::BodyMarkup::NotRead)
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        auto bus = test::DesktopBus::start(Deadline(), markup);
        ASSERT_TRUE(bus.ok()) << bus.error().message;
        m_bus = std::move(*bus);
        m_bundle.write_service_script(hostile_service(mode, served_log()));
        test::AppOptions options;
        options.environment = m_home.environment();
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = m_bus->address();
        auto app = AppProcess::launch(m_bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        m_app = std::move(*app);
        auto page = m_app->inspector().wait_for_value("document.getElementById('service')?.textContent", "ready");
        ASSERT_TRUE(page.ok()) << page.error().message << "\n" << m_app->standard_error();
        auto window = m_app->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        m_window = *window;
    }

    std::string served_log() const { return m_home.root() + "/served.log"; }

    bool print_dialog_open(bool expected)
    {
        return test::poll_until(Deadline(), [&] { return test::visible_windows(m_app->pid(), "Print").empty() != expected; });
    }

    // The page's count of print requests once it has grown by `more` from
    // `since`: the page has gone on asking for that long.
    long print_calls_after(long since, long more)
    {
        auto calls = m_app->inspector().wait_for("calls", [&](const json& value) { return value.is_number() && value >= since + more; });
        EXPECT_TRUE(calls.ok()) << calls.error().message;
        return calls.ok() ? calls->get<long>() : since;
    }

    long print_calls() { return print_calls_after(0, 0); }

    test::DesktopHome m_home;
    std::unique_ptr<test::DesktopBus> m_bus;
    ShellBundle m_bundle;
    std::unique_ptr<AppProcess> m_app;
    test::XWindow m_window;
};

TEST_F(PagePace, a_print_loop_gets_one_dialog_without_a_click_and_none_after_escape)
{
    for (const char* mode : { "print-page", "print-frame" }) {
        SCOPED_TRACE(mode);
        m_app.reset();
        ASSERT_NO_FATAL_FAILURE(launch(mode));
        if (IsSkipped())
            return;

        ASSERT_TRUE(print_dialog_open(true)) << "the page's first request showed no dialog";
        print_calls_after(print_calls(), 5);
        EXPECT_EQ(test::visible_windows(m_app->pid(), "Print").size(), 1u);

        // Closed by the user, it stays closed while the page goes on asking.
        auto dialog = test::visible_windows(m_app->pid(), "Print");
        ASSERT_EQ(dialog.size(), 1u);
        ASSERT_TRUE(test::press_keys(dialog[0], "Escape").ok());
        ASSERT_TRUE(print_dialog_open(false)) << "Escape did not close the print dialog";
        print_calls_after(print_calls(), 10);
        EXPECT_TRUE(test::visible_windows(m_app->pid(), "Print").empty()) << "the page reopened the dialog without a click";

        // A click of the user's on the window is a new action: the page's
        // next request opens it, once.
        ASSERT_TRUE(test::click(m_window, 700, 600).ok());
        ASSERT_TRUE(print_dialog_open(true)) << "a request after the user's click showed no dialog";
        dialog = test::visible_windows(m_app->pid(), "Print");
        ASSERT_EQ(dialog.size(), 1u);
        ASSERT_TRUE(test::press_keys(dialog[0], "Escape").ok());
        ASSERT_TRUE(print_dialog_open(false));
        print_calls_after(print_calls(), 10);
        EXPECT_TRUE(test::visible_windows(m_app->pid(), "Print").empty()) << "one click gave the page more than one dialog";

        // Ctrl+P is the user's own and always prints.
        ASSERT_TRUE(test::press_keys(m_window, "ctrl+p").ok());
        EXPECT_TRUE(print_dialog_open(true)) << "Ctrl+P showed no print dialog";

        EXPECT_EQ(m_app->stop(), test::ExitStatus::code(0)) << m_app->standard_error();
    }
}

TEST_F(PagePace, quitting_and_closing_work_while_a_print_dialog_is_open)
{
    struct Row {
        const char* name;
        std::function<Result<void>(const test::XWindow& window, const test::XWindow& dialog)> act;
    };
    const Row rows[] = {
        { "Ctrl+Q in the dialog", [](const auto&, const auto& dialog) { return test::press_keys(dialog, "ctrl+q"); } },
        { "Ctrl+Q in the window", [](const auto& window, const auto&) { return test::press_keys(window, "ctrl+q"); } },
        { "the window's close button", [](const auto& window, const auto&) { return test::request_close(window); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_app.reset();
        ASSERT_NO_FATAL_FAILURE(launch("print-page"));
        if (IsSkipped())
            return;
        ASSERT_TRUE(print_dialog_open(true));
        auto dialog = test::visible_windows(m_app->pid(), "Print");
        ASSERT_EQ(dialog.size(), 1u);
        auto acted = row.act(m_window, dialog[0]);
        EXPECT_TRUE(acted.ok()) << acted.error().message;
        if (!acted.ok())
            continue;
        auto status = m_app->wait_for_exit();
        EXPECT_EQ(status, std::optional(test::ExitStatus::code(0))) << "only a signal ends it\n" << m_app->standard_error();
    }
}

TEST_F(PagePace, two_hundred_downloads_without_a_click_leave_one_file_and_one_line)
{
    ASSERT_NO_FATAL_FAILURE(launch("download-flood"));
    if (IsSkipped())
        return;
    // Every frame has asked: the service has sent all 200 attachments, half
    // of them to the frame of the other site.
    auto served = [&](const std::string& site) { return count_of(test::read_file(served_log()), site + " "); };
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return served("127.0.0.1") == 100 && served("127.0.0.2") == 100; }))
        << test::read_file(served_log()) << "\n" << m_app->standard_error();
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return m_app->standard_error().find(k_refused) != std::string::npos; }))
        << m_app->standard_error();
    auto finished = m_bus->wait_for_notices(1);
    ASSERT_TRUE(finished.ok()) << finished.error().message << "\n" << m_app->standard_error();

    EXPECT_EQ(names_in(m_home.downloads()).size(), 1u) << testing::PrintToString(names_in(m_home.downloads()));
    auto notices = m_bus->notices();
    ASSERT_EQ(notices.size(), 1u) << json(notices).dump();
    EXPECT_EQ(notices[0]["summary"], "Download finished");
    EXPECT_EQ(count_of(m_app->standard_error(), k_refused), 1u) << m_app->standard_error();

    // The refused ones hold nothing up: the page still reaches its service.
    auto reached = m_app->inspector().evaluate(
        "(() => { const x = new XMLHttpRequest(); x.open('GET', '/', false); x.send(); return x.status; })()");
    ASSERT_TRUE(reached.ok()) << reached.error().message;
    EXPECT_EQ(*reached, 200);
}

TEST_F(PagePace, a_page_starts_one_download_itself_and_each_click_one_more)
{
    ASSERT_NO_FATAL_FAILURE(launch("download-two"));
    if (IsSkipped())
        return;
    // Of the two the page starts, the second is refused.
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return m_app->standard_error().find(k_refused) != std::string::npos; }))
        << m_app->standard_error();
    ASSERT_TRUE(m_bus->wait_for_notices(1).ok()) << m_app->standard_error();
    auto first = names_in(m_home.downloads());
    ASSERT_EQ(first.size(), 1u) << testing::PrintToString(first);
    EXPECT_TRUE(first == std::set<std::string> { "first.bin" } || first == std::set<std::string> { "second.bin" })
        << testing::PrintToString(first);

    // The user's clicks on the link: each downloads.
    for (std::size_t click = 1; click <= 2; ++click) {
        ASSERT_TRUE(test::click(m_window, 150, 40).ok());
        auto notices = m_bus->wait_for_notices(1 + click);
        ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
    }
    auto names = names_in(m_home.downloads());
    EXPECT_EQ(names.size(), 3u) << testing::PrintToString(names);
    EXPECT_TRUE(names.contains("clicked.bin") && names.contains("clicked (1).bin")) << testing::PrintToString(names);
    for (const auto& notice : m_bus->notices())
        EXPECT_EQ(notice["summary"], "Download finished") << notice.dump();
    EXPECT_EQ(count_of(m_app->standard_error(), k_refused), 1u) << m_app->standard_error();
}

// The page's count of keydowns once the held key has come up.
long keydowns_after_release(test::Inspector& inspector)
{
    auto released = inspector.wait_for("ups", [](const json& value) { return value.is_number() && value >= 1; });
    EXPECT_TRUE(released.ok()) << released.error().message;
    auto downs = inspector.evaluate("downs");
    EXPECT_TRUE(downs.ok() && downs->is_number());
    return downs.ok() && downs->is_number() ? downs->get<long>() : 0;
}

TEST_F(PagePace, a_held_key_hands_out_one_address_and_a_lone_shift_none)
{
    ASSERT_NO_FATAL_FAILURE(launch("key-opens"));
    if (IsSkipped())
        return;
    auto opened_with = [&](const std::string& part) {
        std::size_t count = 0;
        for (const auto& uri : m_home.opened())
            count += uri.find(part) != std::string::npos;
        return count;
    };
    ASSERT_TRUE(test::hold_key(m_window, "Down", std::chrono::seconds(3)).ok());
    const long downs = keydowns_after_release(m_app->inspector());
    ASSERT_GT(downs, 5) << "the screen did not repeat the held key";

    // A lone Shift, then a tap of x: the tap's address is handed out, which
    // tells that everything asked before it has been decided.
    ASSERT_TRUE(test::press_keys(m_window, "shift").ok());
    ASSERT_TRUE(test::press_keys(m_window, "x").ok());
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return opened_with("/key-x-") == 1; }))
        << testing::PrintToString(m_home.opened()) << "\n" << m_app->standard_error();
    EXPECT_EQ(opened_with("/key-ArrowDown-"), 1u) << downs << " keydowns: " << testing::PrintToString(m_home.opened());
    EXPECT_EQ(opened_with("/key-Shift-"), 0u) << testing::PrintToString(m_home.opened());
}

TEST_F(PagePace, a_held_key_starts_one_download)
{
    ASSERT_NO_FATAL_FAILURE(launch("key-downloads"));
    if (IsSkipped())
        return;
    // The page's own download as it loads, the one it gets without the user.
    ASSERT_TRUE(m_bus->wait_for_notices(1).ok()) << m_app->standard_error();
    ASSERT_TRUE(test::hold_key(m_window, "BackSpace", std::chrono::seconds(3)).ok());
    const long downs = keydowns_after_release(m_app->inspector());
    ASSERT_GT(downs, 5) << "the screen did not repeat the held key";
    auto served_keys = [&] { return count_of(test::read_file(served_log()), " key-"); };
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return served_keys() == std::size_t(downs); }))
        << test::read_file(served_log());

    // A tap later: its download finishing tells that the held key's have
    // been decided and the one allowed has finished.
    ASSERT_TRUE(test::press_keys(m_window, "x").ok());
    auto notices = m_bus->wait_for_notices(3);
    ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
    std::size_t key_files = 0;
    for (const auto& name : names_in(m_home.downloads()))
        key_files += name.starts_with("key-");
    EXPECT_EQ(key_files, 2u) << downs << " keydowns: " << testing::PrintToString(names_in(m_home.downloads()));
    EXPECT_EQ(m_bus->notices().size(), 3u) << json(m_bus->notices()).dump();
}

TEST_F(PagePace, a_flood_of_notices_reaches_the_desktop_five_at_once_then_one_a_second)
{
    ASSERT_NO_FATAL_FAILURE(launch("notices"));
    if (IsSkipped())
        return;
    ASSERT_TRUE(test::click(m_window, 150, 40).ok());
    auto answer = m_app->inspector().wait_for_value("window.answer ?? null", "granted");
    ASSERT_TRUE(answer.ok()) << answer.error().message;

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_app->inspector()
                    .evaluate("for (let i = 0; i < 2000; i++) new Notification('flood ' + i);"
                              "window.later = 0; setInterval(() => new Notification('later ' + later++), 250); true")
                    .ok());
    // The page goes on after its flood. Its later notices come through
    // while the flood's rest never does: dropped, not queued behind.
    auto later_ones = [](const std::vector<json>& notices) {
        std::size_t count = 0;
        for (const auto& notice : notices)
            count += notice["summary"].get<std::string>().starts_with("later ");
        return count;
    };
    std::vector<json> notices;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        notices = m_bus->notices();
        return later_ones(notices) >= 3;
    })) << json(notices).dump();
    // Everything read was shown between `start` and now: five, and one for
    // each second begun since.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(notices.size(), static_cast<std::size_t>(5 + seconds)) << seconds << " s: " << json(notices).dump();
    ASSERT_GE(notices.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(notices[i]["summary"].get<std::string>().starts_with("flood ")) << notices[i].dump();
}

TEST_F(PagePace, a_notices_text_reaches_the_service_as_text)
{
    struct Row {
        test::BodyMarkup markup;
        const char* body;
    };
    const Row rows[] = {
        { test::BodyMarkup::Read, R"(&lt;img src="file:///etc/passwd"&gt; &amp; &lt;b&gt;more&lt;/b&gt;)" },
        { test::BodyMarkup::NotRead, R"(<img src="file:///etc/passwd"> & <b>more</b>)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.markup == test::BodyMarkup::Read ? "a service that reads markup" : "a plain-text service");
        m_app.reset();
        ASSERT_NO_FATAL_FAILURE(launch("notices", row.markup));
        if (IsSkipped())
            return;
        ASSERT_TRUE(test::click(m_window, 150, 40).ok());
        ASSERT_TRUE(m_app->inspector().wait_for_value("window.answer ?? null", "granted").ok());
        ASSERT_TRUE(m_app->inspector()
                        .evaluate(R"(new Notification('<b>Saved</b>', { body: '<img src="file:///etc/passwd"> & <b>more</b>' }), true)")
                        .ok());
        auto notices = m_bus->wait_for_notices(1);
        ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
        EXPECT_EQ((*notices)[0]["summary"], "<b>Saved</b>");
        EXPECT_EQ((*notices)[0]["body"], row.body);
    }
}

} // namespace
} // namespace tessarine
