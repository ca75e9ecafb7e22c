// Full screen as the user meets it: the service's page goes full screen on
// the user's real click, and the window then says so over the page, where
// the page cannot draw ("Press Esc to leave full screen"); Esc leaves. A
// frame of another site (127.0.0.2) that carries allow="fullscreen" gets
// nothing from a click inside it.

#include "support/accessible_tree.h"
#include "support/app_process.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_notice = "Press Esc to leave full screen";

// The app's page on 127.0.0.1: a button at the top left that asks for full
// screen, and below it a frame of another site, allowed full screen, whose
// whole area is a button that asks too. Each logs in `asked` what it heard:
// "page clicked", "page entered" or "page refused: …", and the same from
// the frame with "frame", which also says "frame ready" once loaded.
std::string full_screen_service()
{
    return R"js('use strict';
const http = require('http');
const html = (response, body) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Service</title><body style="margin:0">' + body);
};
const ask = (who, tell) => `<button id="ask" style="position:fixed;left:0;top:0;width:300px;height:80px" onclick="
    ${tell}('${who} clicked');
    document.documentElement.requestFullscreen().then(
        () => ${tell}('${who} entered'), (error) => ${tell}('${who} refused: ' + error.name));">full screen</button>`;
const other = http.createServer((request, response) => html(response, ask('frame', "((m) => parent.postMessage(m, '*'))")
    + `<script>parent.postMessage('frame ready', '*');</script>`));
const app = http.createServer((request, response) => html(response, `<script>
        window.asked = [];
        window.changes = [];
        window.resizes = [];
        addEventListener('resize', () => resizes.push([asked.length, innerWidth]));
        document.addEventListener('fullscreenchange', () => changes.push(document.fullscreenElement !== null));
        addEventListener('message', (event) => event.data === 'frame ready' ? (window.frameReady = true) : asked.push(event.data));
    </script>` + ask('page', 'asked.push')
    + `<iframe allow="fullscreen" style="position:fixed;left:0;top:300px;width:300px;height:80px;border:0"
        src="http://127.0.0.2:${other.address().port}/"></iframe>
    <p id="service" style="position:fixed;top:500px">ready</p>`));
other.listen(0, '127.0.0.2', () => app.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + '/' }) + '\n');
}));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

bool full_screen(const test::XWindow& window)
{
    auto state = test::run_command({ "xprop", "-id", window.id_text(), "_NET_WM_STATE" });
    return state && state->out.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

TEST(FullScreen, the_pages_click_goes_full_screen_and_says_so_a_frame_of_another_site_does_not)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    bundle.write_service_script(full_screen_service());
    test::AppOptions options;
    auto accessibility = test::start_accessibility_bus();
    ASSERT_TRUE(accessibility.ok()) << accessibility.error().message;
    options.environment["GTK_A11Y"] = std::nullopt;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    auto page = inspector.wait_for_value("document.getElementById('service')?.textContent", "ready");
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    // The frame has loaded once it can be clicked.
    auto framed = inspector.wait_for_value("window.frameReady === true", true);
    ASSERT_TRUE(framed.ok()) << framed.error().message;

    // A click in the frame of the other site: the window stays as it was.
    // WebKit puts the frame in full screen inside the web view before the
    // shell can refuse; the shell then makes the page leave it at once.
    ASSERT_TRUE(test::click(*window, 150, 340).ok());
    auto settled = inspector.wait_for("asked", [](const json& asked) { return asked.is_array() && asked.size() == 2; });
    ASSERT_TRUE(settled.ok()) << settled.error().message;
    EXPECT_EQ((*settled)[0], "frame clicked");
    if ((*settled)[1] == "frame entered") {
        auto left = inspector.wait_for_value("[changes, document.fullscreenElement === null]", json { { true, false }, true });
        EXPECT_TRUE(left.ok()) << left.error().message;
    } else {
        EXPECT_NE((*settled)[1].get<std::string>().find("frame refused"), std::string::npos) << settled->dump();
    }
    EXPECT_FALSE(full_screen(*window));

    // A click on the page's own button: full screen, and the window's notice.
    auto joined = test::wait_for_accessible((*app)->pid(), [](const test::AccessibleNode& node) { return node.role == "frame"; });
    ASSERT_TRUE(joined.ok()) << "the app never joined the accessibility bus: " << joined.error().message;
    ASSERT_TRUE(test::click(*window, 150, 40).ok());
    // The notice shows for about 3 s: it is looked for first.
    auto notice = test::wait_for_accessible((*app)->pid(), [](const test::AccessibleNode& node) { return node.name == k_notice; });
    EXPECT_TRUE(notice.ok()) << notice.error().message;
    auto entered = inspector.wait_for_value("asked.slice(2)", json { "page clicked", "page entered" });
    EXPECT_TRUE(entered.ok()) << entered.error().message;
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return full_screen(*window); })) << "the window never went full screen";

    // The window grew to the screen's width only after the page's own click:
    // the frame's request never took the screen, not even for a moment.
    auto grown = inspector.evaluate("resizes.filter(([after, width]) => after <= 2 && width > 1300)");
    ASSERT_TRUE(grown.ok()) << grown.error().message;
    EXPECT_EQ(*grown, json::array()) << "resizes as [messages heard, width]";

    // Esc leaves, and the page hears it.
    ASSERT_TRUE(test::press_keys(*window, "Escape").ok());
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !full_screen(*window); })) << "Esc did not leave full screen";
    auto left = inspector.wait_for_value("document.fullscreenElement === null", true);
    EXPECT_TRUE(left.ok()) << left.error().message;
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
