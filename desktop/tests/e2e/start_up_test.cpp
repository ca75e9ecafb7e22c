// How the shipped executable starts, seen from outside: a later launch hands
// over without its window part; the first launch starts the service before
// it loads the window part, and every start that ends early (no display, no
// window part, a quit signal while the window part loads) stops that service
// and leaves nothing behind; a handshake that comes before the window is
// followed once the window is there.

#include "support/app_process.h"
#include "support/leftovers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using test::AdoptedOrphans;
using test::AppOptions;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::leftover;

// A service that only SIGKILL ends: it ignores the quit signals and its
// standard input's end. It serves a page on 127.0.0.1, writes the page's
// address to <dir>/url and then its handshake.
std::string stubborn_service(const std::string& directory)
{
    return R"js('use strict';
const fs = require('fs');
const directory = )js" + test::js_string(directory) + R"js(;
for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP'])
    process.on(name, () => {});
const server = require('http').createServer((request, response) => {
    fs.appendFileSync(directory + '/requests.log', request.method + ' ' + request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Fake service</title><p id="service">here</p>');
});
server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/';
    fs.writeFileSync(directory + '/url', url);
    process.stdout.write(JSON.stringify({ url }) + '\n');
});
)js";
}

// A bundle whose service is stubborn_service, run through runtime/node: a
// shell script that notes its pid (the service's, as it then execs node) in
// <log directory>/starts.log before anything else.
struct ServiceBundle {
    test::TemporaryDirectory log;
    ShellBundle bundle { stubborn_service(log.path()) };

    ServiceBundle()
    {
        bundle.write_runtime("#!/bin/sh\necho $$ >> '" + log / "starts.log" + "'\nexec node \"$@\"\n");
    }

    std::vector<pid_t> starts() const
    {
        std::vector<pid_t> pids;
        std::ifstream file(log / "starts.log");
        for (pid_t pid; file >> pid;)
            pids.push_back(pid);
        return pids;
    }

    std::string url() const { return fs::exists(log / "url") ? test::read_file(log / "url") : ""; }
};

// Processes whose parent is this test process: with AdoptedOrphans alive,
// whatever the shell left behind (running or unreaped) ends up here.
std::vector<std::string> children_of_this_test()
{
    std::vector<std::string> found;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self)
            found.push_back(entry.path().filename().string() + " " + text.substr(0, close + 1) + " " + state);
    }
    return found;
}

// No socket or flock file of the shell's left in /tmp.
std::vector<std::string> activation_files()
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/tmp"))
        if (entry.path().filename().string().starts_with("com_corvane_tessarine"))
            found.push_back(entry.path().string());
    return found;
}

// A bin/ with the executable alone: no lib/, so no window part and no service.
TEST(start_up, a_later_launch_hands_over_without_any_window_part)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ServiceBundle first;
    AppOptions options;
    options.inspector = false;
    auto app = AppProcess::launch(first.bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();

    test::TemporaryDirectory bare;
    fs::create_directories(bare / "bin");
    fs::copy_file(TESSARINE_SHELL_BINARY, bare / "bin/tessarine");
    ASSERT_FALSE(fs::exists(bare / "lib"));
    auto later = test::run_command({ bare / "bin/tessarine", "a file" });
    ASSERT_TRUE(later.ok()) << later.error().message;
    // Had it not handed over, it would have failed to load its window part (101).
    EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
    EXPECT_EQ(later->err, "");
    EXPECT_EQ(first.starts().size(), 1u) << "the later launch started a service";
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Starts that end with 101 after the service was started: it is killed and
// reaped before the shell exits, and the claimed socket goes too.
TEST(start_up, a_start_that_fails_stops_the_service_it_started)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool display;
        std::function<void(const ShellBundle&)> spoil; // what is wrong with the bundle
        const char* error;                            // standard error, whole
        bool surely_started;                          // the window part's loading gives the service time to note its start
    };
    const Row rows[] = {
        { "no display", false, [](const ShellBundle&) {}, "error while building the Tessarine desktop shell: [^\n]+\n", true },
        { "no window part", true, [](const ShellBundle& bundle) { fs::remove(bundle.window_module_path()); },
            "tessarine: [^\n]*tessarine-window\\.so: cannot open shared object file: No such file or directory\n", false },
        { "a window part that is no shared object", true,
            [](const ShellBundle& bundle) {
                fs::remove(bundle.window_module_path());
                test::write_file(bundle.window_module_path(), "not a module\n");
            },
            "tessarine: [^\n]*tessarine-window\\.so: [^\n]+\n", false },
        { "a window part without its entry point", true,
            [](const ShellBundle& bundle) {
                fs::remove(bundle.window_module_path());
                fs::copy_file(TESSARINE_HOLD_DISPLAY_OPEN_LIBRARY, bundle.window_module_path());
            },
            "tessarine: [^\n]*tessarine_window_part_run[^\n]*\n", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AdoptedOrphans orphans;
        ServiceBundle service;
        row.spoil(service.bundle);
        AppOptions options;
        options.inspector = false;
        if (!row.display) {
            options.environment["DISPLAY"] = std::nullopt;
            options.environment["WAYLAND_DISPLAY"] = std::nullopt;
        }
        auto app = AppProcess::launch(service.bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, ExitStatus::code(101));
        const std::string error = (*app)->standard_error();
        EXPECT_TRUE(std::regex_match(error, std::regex(row.error))) << error;

        // At once: the shell reaps the service before it exits.
        EXPECT_EQ(test::joined(children_of_this_test()), "(none)") << "left behind by the shell";
        const std::vector<pid_t> starts = service.starts();
        if (row.surely_started) {
            ASSERT_EQ(starts.size(), 1u) << "the service was not started before the window part";
        }
        for (pid_t pid : starts) {
            EXPECT_EQ(leftover(pid), "") << "the service outlived the shell";
            orphans.watch(pid);
        }
        EXPECT_EQ(test::joined(activation_files()), "(none)");
    }
}

// The gate of the slowly loading window part: its loading goes on once the
// FIFO has been opened for writing and closed again.
class Gate {
public:
    Gate()
    {
        EXPECT_EQ(::mkfifo(path().c_str(), 0600), 0) << std::strerror(errno);
    }
    ~Gate() { release(); }

    std::string path() const { return m_directory / "gate"; }

    // True once the window part waits at the gate (its loading has begun).
    bool wait_until_reached()
    {
        return test::poll_until(Deadline(), [&] {
            m_writer = ::open(path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return m_writer >= 0;
        });
    }

    void release()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        m_writer = -1;
    }

private:
    test::TemporaryDirectory m_directory;
    int m_writer = -1;
};

// The bundle's window part replaced by the same part behind a gate.
void put_slow_window_part(const ShellBundle& bundle, AppOptions& options, const Gate& gate)
{
    fs::remove(bundle.window_module_path());
    fs::copy_file(TESSARINE_SLOW_WINDOW_PART, bundle.window_module_path());
    options.environment["SLOW_WINDOW_PART_FIFO"] = gate.path();
}

TEST(start_up, a_quit_signal_while_the_window_part_loads_ends_cleanly)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    AdoptedOrphans orphans;
    ServiceBundle service;
    Gate gate;
    AppOptions options;
    options.inspector = false;
    put_slow_window_part(service.bundle, options, gate);
    auto app = AppProcess::launch(service.bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;

    ASSERT_TRUE(gate.wait_until_reached()) << (*app)->standard_error();
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !service.starts().empty(); }))
        << "the service was not started before the window part";
    ASSERT_TRUE((*app)->send_signal(SIGTERM));
    gate.release();

    auto status = (*app)->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
    EXPECT_EQ((*app)->standard_error(), "");
    EXPECT_EQ(test::joined(children_of_this_test()), "(none)") << "left behind by the shell";
    for (pid_t pid : service.starts()) {
        EXPECT_EQ(leftover(pid), "") << "the service outlived the shell";
        orphans.watch(pid);
    }
    EXPECT_EQ(test::joined(activation_files()), "(none)");
}

// The window part waits at its gate until the service has written its
// handshake: the window, once there, goes to the service's page.
TEST(start_up, a_handshake_before_the_window_is_followed_once_the_window_is_there)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ServiceBundle service;
    Gate gate;
    AppOptions options;
    put_slow_window_part(service.bundle, options, gate);
    auto app = AppProcess::launch(service.bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;

    ASSERT_TRUE(gate.wait_until_reached()) << (*app)->standard_error();
    std::string url;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !(url = service.url()).empty(); }))
        << "the service wrote no handshake";
    gate.release();

    std::string seen;
    bool reached = test::poll_until(Deadline(), [&] {
        auto href = (*app)->inspector().evaluate("location.href", Deadline(std::chrono::seconds(5)));
        seen = href.ok() ? href->dump() : href.error().message;
        return href.ok() && href->is_string() && href->get<std::string>() == url;
    });
    EXPECT_TRUE(reached) << "the window shows " << seen << ", not " << url << "\n" << (*app)->standard_error();
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
