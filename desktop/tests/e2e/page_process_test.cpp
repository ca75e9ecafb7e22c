// Which web process shows the window's page, seen from the shell's
// descendants. A core service that announces itself only once the start page
// has been showing for a while (a real service takes its time to boot) must
// not cost the move a new web process: the process that showed the start page
// shows the service's page, which stays there once the service ends.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

// Serves a page on 127.0.0.1 at once and writes its URL and pid to
// <dir>/url and <dir>/pid, but prints its handshake only once <dir>/announce
// exists; creates <dir>/requested when the first request arrives. Ends when
// its standard input does.
std::string announce_on_request_service(const std::string& directory)
{
    return R"js('use strict';
const fs = require('fs');
const http = require('http');
const directory = )js"
        + test::js_string(directory) + R"js(;
function publish(name, text) {
    fs.writeFileSync(directory + '/' + name + '.part', text);
    fs.renameSync(directory + '/' + name + '.part', directory + '/' + name);
}
const server = http.createServer((request, response) => {
    if (!fs.existsSync(directory + '/requested'))
        publish('requested', request.url);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>service</title><p id="service">the service</p>\n');
});
server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/';
    publish('pid', String(process.pid));
    publish('url', url);
    const timer = setInterval(() => {
        if (fs.existsSync(directory + '/announce')) {
            clearInterval(timer);
            process.stdout.write(JSON.stringify({ url }) + '\n');
        }
    }, 20);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

TEST(page_process, start_page_and_service_page_share_one_web_process_when_the_handshake_comes_late)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    ShellBundle bundle;
    bundle.write_service_script(announce_on_request_service(bundle.root()));
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();

    // The start page has been parsed and the service is up, unannounced.
    auto start_page = (*app)->wait_for_start_page();
    ASSERT_TRUE(start_page.ok()) << start_page.error().message << "\n" << (*app)->standard_error();
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::read_file(bundle.root() + "/url").empty(); }))
        << (*app)->standard_error();
    const std::string url = test::read_file(bundle.root() + "/url");
    const pid_t service = std::stoi(test::read_file(bundle.root() + "/pid"));
    const std::vector<pid_t> showing_start_page = (*app)->web_processes();
    ASSERT_EQ(showing_start_page.size(), 1u);

    // The page's request comes from the web process that loads it.
    test::write_file(bundle.root() + "/announce", "");
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::read_file(bundle.root() + "/requested").empty(); }))
        << (*app)->standard_error();
    EXPECT_EQ((*app)->web_processes(), showing_start_page) << "the move to the service's page started a web process";
    auto shown = inspector.wait_for_value("[location.href, document.getElementById('service') !== null]", json { url, true });
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    EXPECT_EQ((*app)->web_processes(), showing_start_page) << "the service's page is shown by another web process";

    // The service ends: its page stays, the same document in the same process.
    ASSERT_TRUE(inspector.evaluate("window.beforeTheEnd = true").ok());
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        return (*app)->standard_error().find("tessarine: the local service ended (signal 9)\n") != std::string::npos;
    })) << (*app)->standard_error();
    auto kept = inspector.wait_for_value("[location.href, window.beforeTheEnd === true]", json { url, true });
    ASSERT_TRUE(kept.ok()) << kept.error().message << "\n" << (*app)->standard_error();
    EXPECT_EQ((*app)->web_processes(), showing_start_page) << "the kept page moved to another web process";

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Kills the one web process the app has and waits until it is gone.
void kill_web_process(AppProcess& app)
{
    auto before = app.web_processes();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::process_alive(before.front()); }));
    app.inspector().disconnect();
}

// A page whose web process dies is reloaded once; dying again within 30 s,
// it is not reloaded again: the start page says so, and opening the app
// again brings the page back.
TEST(page_process, a_page_that_keeps_dying_waits_on_the_start_page_for_a_later_launch)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    ShellBundle bundle;
    bundle.write_service_script(announce_on_request_service(bundle.root()));
    test::write_file(bundle.root() + "/announce", "");
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::read_file(bundle.root() + "/url").empty(); }))
        << (*app)->standard_error();
    const std::string url = test::read_file(bundle.root() + "/url");
    const std::string service_page = "[location.href, document.getElementById('service') !== null]";
    auto shown = inspector.wait_for_value(service_page, json { url, true });
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();

    ASSERT_NO_FATAL_FAILURE(kill_web_process(**app));
    auto reloaded = inspector.wait_for_value(service_page, json { url, true });
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().message << "\n" << (*app)->standard_error();

    ASSERT_NO_FATAL_FAILURE(kill_web_process(**app));
    auto stopped = inspector.wait_for_value("[location.protocol, document.getElementById('status')?.textContent]",
        json { "tessarine:", "The page stopped working. Open Tessarine again to reload it." });
    ASSERT_TRUE(stopped.ok()) << stopped.error().message << "\n" << (*app)->standard_error();
    ASSERT_TRUE((*app)->running());

    // As a launcher would start it (the running instance is found through
    // the socket in /tmp, as the app's own was made).
    inspector.disconnect();
    auto later = test::run_command({ "env", "-u", "XDG_RUNTIME_DIR", bundle.executable() });
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
    auto back = inspector.wait_for_value(service_page, json { url, true });
    EXPECT_TRUE(back.ok()) << back.error().message << "\n" << (*app)->standard_error();

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
