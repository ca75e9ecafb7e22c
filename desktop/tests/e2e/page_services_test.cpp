// What the service's page may ask of the desktop through the shipped shell:
// notifications (its own origin only, shown by the desktop's notification
// service), printing (window.print() and Ctrl+P open the print dialog
// without holding up the app), and a context menu without browser entries.

#include "support/app_process.h"
#include "support/desktop_bus.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ShellBundle;

// Serves the app's page on one port, and on a second port (another origin)
// a page for an iframe. Each has a button that asks for notification
// permission, as the browser engine only lets a user's click ask; the
// answers end up in the app page's `answers`.
std::string page_service()
{
    return R"js('use strict';
const http = require('http');
const button = 'position:fixed;left:0;top:0;width:300px;height:80px';
const other = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><body style="margin:0"><button style="${button}" onclick="
        Notification.requestPermission().then(answer =>
            parent.postMessage({ who: 'frame', answer, permission: Notification.permission }, '*'))">ask</button>`);
});
const app = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><title>Service</title>
        <body style="margin:0">
        <button style="${button}" onclick="
            Notification.requestPermission().then(answer =>
                answers.push({ who: 'app', answer, permission: Notification.permission }))">ask</button>
        <iframe style="position:fixed;left:0;top:200px;width:300px;height:80px;border:0"
            src="http://127.0.0.1:${other.address().port}/"></iframe>
        <p id="service" style="position:fixed;top:400px">ready</p>
        <script>
        const answers = [];
        window.addEventListener('message', event => answers.push(event.data));
        </script>`);
});
other.listen(0, '127.0.0.1', () => app.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + '/' }) + '\n');
}));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

class PageServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        auto bus = test::DesktopBus::start();
        ASSERT_TRUE(bus.ok()) << bus.error().message;
        m_bus = std::move(*bus);
        m_bundle.write_service_script(page_service());
        test::AppOptions options;
        options.environment = m_home.environment();
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = m_bus->address();
        auto app = AppProcess::launch(m_bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        m_app = std::move(*app);
        auto page = m_app->inspector().wait_for_value("document.getElementById('service')?.textContent", "ready");
        ASSERT_TRUE(page.ok()) << page.error().message << "\n" << m_app->standard_error();
    }

    // A real click of the user's at a point of the window's inside.
    Result<void> click(const test::XWindow& window, int x, int y)
    {
        auto moved = test::run_command({ "xdotool", "mousemove", "--window", window.id_text(), std::to_string(x),
            std::to_string(y), "click", "1" });
        if (!moved)
            return moved.error();
        return {};
    }

    bool print_dialog_open(bool expected)
    {
        return test::poll_until(Deadline(), [&] { return test::visible_windows(m_app->pid(), "Print").empty() != expected; });
    }

    test::DesktopHome m_home;
    std::unique_ptr<test::DesktopBus> m_bus;
    ShellBundle m_bundle;
    std::unique_ptr<AppProcess> m_app;
};

TEST_F(PageServices, notifications_are_granted_to_the_services_origin_only_and_shown_on_the_desktop)
{
    auto& inspector = m_app->inspector();
    auto window = m_app->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    auto answers_count = [&](std::size_t count) {
        return inspector.wait_for("answers", [count](const json& value) { return value.is_array() && value.size() >= count; });
    };

    ASSERT_TRUE(click(*window, 150, 40).ok());
    auto answers = answers_count(1);
    ASSERT_TRUE(answers.ok()) << answers.error().message;
    EXPECT_EQ((*answers)[0], json({ { "who", "app" }, { "answer", "granted" }, { "permission", "granted" } }));

    ASSERT_TRUE(inspector
                    .evaluate("new Notification('Saved', { body: 'All changes are saved' })"
                              ".onclick = () => { window.noticeClicked = true; }, true")
                    .ok());
    auto notices = m_bus->wait_for_notices(1);
    ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
    EXPECT_EQ((*notices)[0]["app"], "Tessarine");
    EXPECT_EQ((*notices)[0]["summary"], "Saved");
    EXPECT_EQ((*notices)[0]["body"], "All changes are saved");
    // A click on the notice reaches the page.
    m_bus->invoke_latest_action();
    auto clicked = inspector.wait_for_value("window.noticeClicked ?? false", true);
    EXPECT_TRUE(clicked.ok()) << clicked.error().message;

    // A frame from another origin inside the app's page is refused.
    ASSERT_TRUE(click(*window, 150, 240).ok());
    answers = answers_count(2);
    ASSERT_TRUE(answers.ok()) << answers.error().message;
    EXPECT_EQ((*answers)[1]["answer"], "denied") << answers->dump();
    EXPECT_NE((*answers)[1]["permission"], "granted") << answers->dump();
}

// A notice is closed both ways: the page's notification.close() takes it
// off the desktop, and the user dismissing it there gives the page its
// close event; a notice closed one way is not closed again the other way.
// Ids of a notification service that has gone are forgotten.
TEST_F(PageServices, notices_are_closed_both_ways)
{
    auto& inspector = m_app->inspector();
    auto window = m_app->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    ASSERT_TRUE(click(*window, 150, 40).ok());
    ASSERT_TRUE(inspector.wait_for_value("answers[0]?.answer ?? null", "granted").ok());
    ASSERT_TRUE(inspector.evaluate("window.closedNames = []; window.show = (name) => {"
                                   "    const notice = new Notification(name);"
                                   "    notice.onclose = () => closedNames.push(name);"
                                   "    return notice; }; true")
                    .ok());
    auto withdrawn_count = [&](std::size_t count) {
        return test::poll_until(Deadline(), [&] { return m_bus->withdrawn().size() >= count; });
    };

    // The page closes its notice: the desktop's goes (the service's id 1).
    ASSERT_TRUE(inspector.evaluate("window.first = show('first'), true").ok());
    ASSERT_TRUE(m_bus->wait_for_notices(1).ok()) << m_app->standard_error();
    ASSERT_TRUE(inspector.evaluate("first.close(), true").ok());
    ASSERT_TRUE(withdrawn_count(1)) << m_app->standard_error();
    EXPECT_EQ(m_bus->withdrawn(), std::vector<std::uint32_t> { 1 });

    // The user dismisses one on the desktop: the page hears it, and the
    // app asks the service for nothing more.
    ASSERT_TRUE(inspector.evaluate("window.second = show('second'), true").ok());
    ASSERT_TRUE(m_bus->wait_for_notices(2).ok()) << m_app->standard_error();
    m_bus->dismiss_latest();
    auto heard = inspector.wait_for("closedNames", [](const json& value) { return value.is_array() && value.size() >= 2; });
    ASSERT_TRUE(heard.ok()) << heard.error().message;
    EXPECT_EQ(*heard, json({ "first", "second" }));
    ASSERT_TRUE(inspector.evaluate("window.third = show('third'), true").ok());
    ASSERT_TRUE(m_bus->wait_for_notices(3).ok()) << m_app->standard_error();
    ASSERT_TRUE(inspector.evaluate("second.close(), third.close(), true").ok());
    ASSERT_TRUE(withdrawn_count(2)) << m_app->standard_error();
    EXPECT_EQ(m_bus->withdrawn(), (std::vector<std::uint32_t> { 1, 3 })) << "the dismissed one was closed again";

    // The service restarts and gives its ids again from 1: a notice of the
    // old one closed by the page does not take down the new one's.
    ASSERT_TRUE(inspector.evaluate("window.old = show('old'), true").ok());
    ASSERT_TRUE(m_bus->wait_for_notices(4).ok()) << m_app->standard_error();
    ASSERT_TRUE(m_bus->restart_service().ok());
    ASSERT_TRUE(inspector.evaluate("window.renewed = show('renewed'), true").ok());
    ASSERT_TRUE(m_bus->wait_for_notices(5).ok()) << m_app->standard_error();
    EXPECT_EQ(m_bus->notices()[4]["id"], 1) << json(m_bus->notices()).dump();
    ASSERT_TRUE(inspector.evaluate("old.close(), renewed.close(), true").ok());
    ASSERT_TRUE(withdrawn_count(3)) << m_app->standard_error();
    EXPECT_EQ(m_bus->withdrawn(), (std::vector<std::uint32_t> { 1, 3, 1 })) << "only the new service's notice is withdrawn";
}

TEST_F(PageServices, window_print_and_ctrl_p_open_the_print_dialog_that_prints_and_never_holds_up_quitting)
{
    ASSERT_TRUE(m_app->inspector().evaluate("window.print(), true").ok());
    ASSERT_TRUE(print_dialog_open(true)) << "window.print() showed no print dialog";
    auto dialog = test::visible_windows(m_app->pid(), "Print");
    ASSERT_EQ(dialog.size(), 1u);
    // A second request while it is open opens no other.
    ASSERT_TRUE(m_app->inspector().evaluate("window.print(), true").ok());
    auto again = test::visible_windows(m_app->pid(), "Print");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, dialog[0].id);

    ASSERT_TRUE(test::press_keys(dialog[0], "Escape").ok());
    ASSERT_TRUE(print_dialog_open(false)) << "Escape did not close the print dialog";

    auto window = m_app->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    // Something to print: a page of fixed elements alone has no pages.
    ASSERT_TRUE(m_app->inspector().evaluate("document.body.append(Object.assign(document.createElement('h1'), "
                                            "{ textContent: 'Printed page' })), true").ok());
    ASSERT_TRUE(test::press_keys(*window, "ctrl+p").ok());
    ASSERT_TRUE(print_dialog_open(true)) << "Ctrl+P showed no print dialog";

    // Print to a file: GTK's file printer, the only one here, writes the
    // file named after the page's title into the XDG documents folder. The dialog has no names to
    // reach its parts by, so the clicks go where its layout puts the first
    // printer and the Print button.
    dialog = test::visible_windows(m_app->pid(), "Print");
    ASSERT_EQ(dialog.size(), 1u);
    auto size = test::window_size(dialog[0]);
    ASSERT_TRUE(size.ok()) << size.error().message;
    ASSERT_TRUE(click(dialog[0], 85, 90).ok());
    ASSERT_TRUE(click(dialog[0], size->width - 46, size->height - 29).ok());
    const std::string printed = m_home.root() + "/home/Documents/Service.pdf";
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return test::read_file(printed).starts_with("%PDF"); }))
        << "nothing printed to " << printed << "\n" << m_app->standard_error();
    ASSERT_TRUE(print_dialog_open(false));

    ASSERT_TRUE(test::press_keys(*window, "ctrl+p").ok());
    ASSERT_TRUE(print_dialog_open(true)) << "Ctrl+P showed no print dialog the second time";

    // The open dialog does not keep the app from ending on a signal.
    m_app->send_signal(SIGTERM);
    auto status = m_app->wait_for_exit(Deadline(std::chrono::seconds(5)));
    ASSERT_TRUE(status.has_value()) << "the app did not end within 5 s of SIGTERM with the print dialog open";
    EXPECT_EQ(*status, test::ExitStatus::code(0));
}

} // namespace
} // namespace tessarine
