// The core service as the shipped shell runs it, seen from outside. A fake
// service written into a temporary bundle notes what it was given; the page
// is read through WebKit's remote inspector. The window reaches the
// service's page, the service starts with its command line and its three
// standard streams only, a packaged runtime wins over node from PATH, start
// failures are told on the start page and on standard error, a service that
// ends while the app runs is reported and started again by a later launch,
// what it writes after its handshake is read to the end, and no process
// outlives the app.

#include "launcher/core_service/launch_plan.h"
#include "support/app_process.h"
#include "support/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AdoptedOrphans;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::joined;
using test::leftover;

constexpr std::string_view k_status_text = "document.getElementById('status').textContent";
const std::string k_service_failure = "Tessarine could not start its local service. Quit and open it again.";

enum class Service {
    // Serves a page on 127.0.0.1 (its pid, and a text field "draft"),
    // logging each request to <dir>/requests.log, and announces it. Hard to stop: it never reads its standard input, so
    // that input's end changes nothing, and it ignores SIGTERM, SIGINT and
    // SIGHUP (noting each in <dir>/signals.log); only SIGKILL ends it.
    Serve,
    // Prints a line that is not a handshake and exits with status 3.
    EndBeforeHandshake,
    // Serve, after a first line of 1 GiB that starts like a JSON object.
    FloodThenServe,
    // Serve; after its handshake it writes a line holding the byte 0xff,
    // then 4 MiB more, and notes in <dir>/writes.log "done" or the error
    // that stopped it.
    StrayByteAfterHandshake,
};

enum class Grandchild {
    None,
    // The service first starts `sleep 600` sharing its standard output (and
    // does not wait for it); its pid goes into service.json as "grandchild".
    SharingOutput,
    // The service starts a process that leaves it as daemons and wrappers
    // do: a double fork into a session of its own, ignoring SIGTERM, SIGINT
    // and SIGHUP, its parent gone at once (it is adopted elsewhere). The
    // service waits until that process has noted its pid, which then goes
    // into service.json as "grandchild".
    InASessionOfItsOwn,
};

// The fake core service. Its first act, before it opens anything itself, is
// to note its descriptors; it then writes <dir>/service.json (pid, argv,
// descriptors, environment, working directory, and the url it serves).
std::string fake_service(const std::string& directory, Service behaviour, Grandchild grandchild = Grandchild::None)
{
    std::string script = R"js('use strict';
const fs = require('fs');
const descriptors = {};
for (const fd of fs.readdirSync('/proc/self/fd')) {
    try {
        descriptors[fd] = fs.readlinkSync('/proc/self/fd/' + fd);
    } catch (e) {
        // The listing's own descriptor, closed again by now.
    }
}
const directory = )js" + test::js_string(directory)
        + R"js(;
const record = {
    pid: process.pid,
    argv: fs.readFileSync('/proc/self/cmdline', 'utf8').split('\0').slice(0, -1),
    descriptors,
    environment: process.env,
    directory: process.cwd(),
};
// Every start, one line each: the argv as a JSON array.
fs.appendFileSync(directory + '/starts.log', JSON.stringify(record.argv) + '\n');
function save(extra) {
    Object.assign(record, extra);
    fs.writeFileSync(directory + '/service.json.part', JSON.stringify(record));
    fs.renameSync(directory + '/service.json.part', directory + '/service.json');
}
)js";
    if (grandchild == Grandchild::SharingOutput)
        script += R"js(const sleeper = require('child_process').spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'] });
sleeper.unref();
record.grandchild = sleeper.pid;
)js";
    if (grandchild == Grandchild::InASessionOfItsOwn)
        script += R"js(const escaped = directory + '/escaped.pid';
require('child_process').spawnSync('/bin/sh', ['-c',
    '( setsid /bin/sh -c \'trap "" TERM INT HUP; echo $$ > "$0.part"; mv "$0.part" "$0"; exec sleep 600\' "$0" & ); ' +
    'while [ ! -s "$0" ]; do sleep 0.01; done', escaped], { stdio: ['ignore', 'inherit', 'inherit'] });
record.grandchild = Number(fs.readFileSync(escaped, 'utf8'));
)js";
    if (behaviour == Service::FloodThenServe || behaviour == Service::StrayByteAfterHandshake)
        script += R"js(// Straight to the pipe, retrying while it is full, so node buffers nothing.
function write_fully(bytes) {
    for (let at = 0; at < bytes.length;) {
        try {
            at += fs.writeSync(1, bytes, at);
        } catch (e) {
            if (e.code !== 'EAGAIN')
                throw e;
        }
    }
}
)js";
    if (behaviour == Service::FloodThenServe)
        script += R"js(write_fully(Buffer.from('{"pad":"'));
const block = Buffer.alloc(1 << 20, 'x');
for (let i = 0; i < 1024; ++i)
    write_fully(block);
write_fully(Buffer.from('"}\n'));
)js";
    if (behaviour == Service::EndBeforeHandshake)
        return script + R"js(save({});
process.stdout.write('starting up\n');
process.exitCode = 3;
)js";
    std::string after_handshake;
    if (behaviour == Service::StrayByteAfterHandshake)
        after_handshake = R"js(
    try {
        write_fully(Buffer.from('log line with a stray \xff byte\n', 'latin1'));
        const lines = Buffer.alloc(1 << 16, 'x');
        lines[lines.length - 1] = 0x0a;
        for (let i = 0; i < 64; ++i)
            write_fully(lines);
        fs.appendFileSync(directory + '/writes.log', 'done\n');
    } catch (e) {
        fs.appendFileSync(directory + '/writes.log', e.code + '\n');
        throw e;
    }
)js";
    return script + R"js(for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP'])
    process.on(name, () => fs.appendFileSync(directory + '/signals.log', name + '\n'));
// Ends the service with status 3, as a service that fails on its own.
process.on('SIGUSR1', () => process.exit(3));
const server = require('http').createServer((request, response) => {
    fs.appendFileSync(directory + '/requests.log', request.method + ' ' + request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Fake service</title><p id="service">' + process.pid + '</p>'
        + '<input id="draft" aria-label="Draft">');
});
server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/';
    save({ url });
    process.stdout.write(JSON.stringify({ url }) + '\n');)js"
        + after_handshake + R"js(
});
)js";
}

// An executable stand-in for node: appends to `log` the tag, its $0 and
// arguments on one line, then its blocked and ignored signals as the kernel
// reports them, and becomes the real node with the same arguments.
std::string recording_node(const std::string& tag, const std::string& log, const std::string& real_node)
{
    std::string script = R"sh(#!/bin/sh
{
    printf '%s %s' @TAG@ "$0"
    printf ' %s' "$@"
    printf '\n'
    while read -r line; do
        case $line in SigBlk:*|SigIgn:*) printf '%s\n' "$line" ;; esac
    done < /proc/$$/status
} >> @LOG@
exec @NODE@ "$@"
)sh";
    // The values are temporary paths and plain words: no single quotes.
    for (const auto& [placeholder, value] : { std::pair { "@TAG@", tag }, { "@LOG@", log }, { "@NODE@", real_node } })
        script.replace(script.find(placeholder), std::string_view(placeholder).size(), "'" + value + "'");
    return script;
}

// <directory>/service.json, once the fake service has written it.
Result<json> wait_for_record(const std::string& directory, const Deadline& deadline = Deadline())
{
    const std::string path = directory + "/service.json";
    json record;
    bool found = test::poll_until(deadline, [&] {
        if (!fs::exists(path))
            return false;
        record = json::parse(test::read_file(path), nullptr, false);
        return !record.is_discarded();
    });
    if (!found)
        return Error::text("the fake service wrote no " + path);
    return record;
}

// <directory>/service.json once a service other than `earlier` has written it.
Result<json> wait_for_new_record(const std::string& directory, pid_t earlier, const Deadline& deadline = Deadline())
{
    Result<json> record = Error::text("no new start");
    bool found = test::poll_until(deadline, [&] {
        record = wait_for_record(directory, deadline.capped(std::chrono::milliseconds(100)));
        return record.ok() && record->value("pid", 0) != earlier;
    });
    if (!found)
        return Error::text("no service but " + std::to_string(earlier) + " wrote " + directory + "/service.json");
    return record;
}

// Waits until the inspector lists the app's one page at this URL, without
// opening a session with it.
Result<void> wait_for_listed_page(int port, const std::string& url)
{
    std::string seen;
    bool listed = test::poll_until(Deadline(), [&] {
        auto targets = test::list_inspector_targets(port, Deadline(std::chrono::seconds(2)));
        if (!targets)
            return false;
        seen.clear();
        for (const auto& target : *targets)
            seen += target.url + " ";
        return targets->size() == 1 && targets->front().url == url;
    });
    if (!listed)
        return Error::text("the inspector did not list " + url + " alone; last listed: " + seen);
    return {};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The lines the shell itself wrote to standard error.
std::vector<std::string> shell_lines(const std::string& standard_error)
{
    std::vector<std::string> found;
    for (const std::string& line : lines_of(standard_error))
        if (line.starts_with("tessarine: "))
            found.push_back(line);
    return found;
}

// What a descriptor is without which one: "pipe:[4711]" is a "pipe",
// "anon_inode:[eventfd]" and file paths stay as they are.
std::string kind_of(const std::string& target)
{
    static const std::regex k_numbered(R"(^(\w+):\[\d+\]$)");
    std::smatch match;
    return std::regex_match(target, match, k_numbered) ? match[1].str() : target;
}

std::multiset<std::string> kinds_above_standard_streams(const json& descriptors)
{
    std::multiset<std::string> kinds;
    for (const auto& [fd, target] : descriptors.items())
        if (std::stoi(fd) > STDERR_FILENO)
            kinds.insert(kind_of(target.get<std::string>()));
    return kinds;
}

// The NUL-separated strings of a /proc file such as cmdline or environ.
std::vector<std::string> proc_strings(pid_t pid, const std::string& file)
{
    std::string text = test::read_file("/proc/" + std::to_string(pid) + "/" + file);
    std::vector<std::string> strings;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        strings.push_back(text.substr(start, end - start));
    return strings;
}

// fd -> target of a running process's open descriptors.
std::map<int, std::string> open_descriptors(pid_t pid)
{
    std::map<int, std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        auto target = fs::read_symlink(entry.path(), error);
        if (!error)
            found[std::stoi(entry.path().filename())] = target.string();
    }
    return found;
}

// O_RDONLY, O_WRONLY or O_RDWR: how a process's descriptor was opened; -1 if it is not open.
int access_mode(pid_t pid, int fd)
{
    std::istringstream info(test::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)));
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("flags:"))
            return static_cast<int>(std::stol(line.substr(6), nullptr, 8)) & O_ACCMODE;
    return -1;
}

enum class End { CloseWindow, Sigterm };

// Ends the app the way a user or the session does and expects status 0 and
// no process left: the service (if one was started) reaped by the shell
// before it exited, and everything else it had started (WebKit's web and
// network processes, their sandbox and proxies) gone soon after.
void end_and_expect_nothing_left(AppProcess& app, AdoptedOrphans& orphans, End end, std::optional<pid_t> service)
{
    for (const auto& process : app.descendants())
        orphans.watch(process.pid);
    if (service)
        orphans.watch(*service);

    if (end == End::CloseWindow) {
        auto window = app.window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << app.standard_error();
        auto closed = test::request_close(*window);
        ASSERT_TRUE(closed.ok()) << closed.error().message;
    } else {
        ASSERT_TRUE(app.send_signal(SIGTERM));
    }
    auto status = app.wait_for_exit();
    if (!status) {
        ADD_FAILURE() << "the app is still running";
        app.stop(Deadline(std::chrono::seconds(1)));
        return;
    }
    EXPECT_EQ(*status, ExitStatus::code(0)) << app.standard_error();

    // At once, before anything here reaps: the shell waits for the service
    // before it exits.
    if (service) {
        EXPECT_EQ(leftover(*service), "") << "the core service outlived the app";
    }

    // WebKit's helpers end on their own once their connection to the app
    // closes, which takes a moment.
    std::vector<std::string> left;
    test::poll_until(Deadline(), [&] {
        left = orphans.remaining();
        return left.empty();
    });
    EXPECT_TRUE(left.empty()) << "left behind: " << joined(left);
}

// The environment a process was started with, as a JSON object (what it
// set for itself later is not in /proc/PID/environ).
json starting_environment(pid_t pid)
{
    json environment = json::object();
    for (const std::string& entry : proc_strings(pid, "environ"))
        environment[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    return environment;
}

TEST(core_service, window_reaches_the_page_of_a_service_given_only_its_command_line_and_streams)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string node = test::find_on_path("node");
    if (node.empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }

    // Node opens descriptors of its own before a script's first line runs
    // (epoll, eventfd, the pipes of its signal and worker machinery,
    // /dev/null), and their number is its business. The reference is the
    // same script started directly by the test: every descriptor of the
    // service above 2 must have a counterpart of the same kind there. A
    // subset rather than equality, because the test process may itself pass
    // descriptors down to the reference that the shell rightly closes.
    test::TemporaryDirectory reference_directory;
    test::write_file(reference_directory / "tessarine.cjs", fake_service(reference_directory.path(), Service::EndBeforeHandshake));
    auto reference_run = test::run_command({ node, reference_directory / "tessarine.cjs", "app", "--port", "0", "--exit-with-parent" });
    ASSERT_TRUE(reference_run.ok()) << reference_run.error().message;
    auto reference = wait_for_record(reference_directory.path());
    ASSERT_TRUE(reference.ok()) << reference.error().message << "\n" << reference_run->err;

    ShellBundle bundle;
    bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
    AdoptedOrphans orphans;
    // Launched by a desktop that gave it a startup token.
    test::AppOptions options;
    options.environment["DESKTOP_STARTUP_ID"] = "tessarine-test_TIME0";
    options.environment["XDG_ACTIVATION_TOKEN"] = "tessarine-test-token";
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = wait_for_record(bundle.root());
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
    const std::string url = record->value("url", "");
    const pid_t pid = record->value("pid", 0);
    orphans.watch(pid);

    // The window shows the page that this very service served.
    auto shown = (*app)->inspector().wait_for_value("[location.href, document.getElementById('service')?.textContent]",
        json { url, std::to_string(pid) });
    EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    std::string requests = test::read_file(bundle.root() + "/requests.log");
    EXPECT_NE(("\n" + requests).find("\nGET /\n"), std::string::npos) << "requests:\n" << requests;

    EXPECT_EQ((*record)["argv"], json({ "node", bundle.service_script_path(), "app", "--port", "0", "--exit-with-parent" }));

    // Standard input and output are pipes with exactly one other end, held
    // by the shell: it holds the write end of what the service reads and the
    // read end of what it writes. Standard error is the shell's own.
    const json& descriptors = (*record)["descriptors"];
    std::map<int, std::string> shell_descriptors = open_descriptors((*app)->pid());
    struct Stream {
        const char* name;
        int fd;
        int service_mode;
        int shell_mode;
    };
    for (const Stream& stream : { Stream { "standard input", STDIN_FILENO, O_RDONLY, O_WRONLY },
             Stream { "standard output", STDOUT_FILENO, O_WRONLY, O_RDONLY } }) {
        SCOPED_TRACE(stream.name);
        std::string target = descriptors.value(std::to_string(stream.fd), "");
        EXPECT_EQ(kind_of(target), "pipe") << target;
        EXPECT_EQ(access_mode(pid, stream.fd), stream.service_mode);
        std::vector<int> shell_modes;
        for (const auto& [fd, shell_target] : shell_descriptors)
            if (shell_target == target)
                shell_modes.push_back(access_mode((*app)->pid(), fd));
        EXPECT_EQ(shell_modes, std::vector<int> { stream.shell_mode }) << target;
    }
    EXPECT_EQ(descriptors.value("2", ""), shell_descriptors[STDERR_FILENO]);

    // Nothing else: no descriptor beyond what node opens by itself, and no
    // socket at all (the X11 connection, the activation socket, D-Bus and
    // WebKit's channels are all sockets; node opens none before its first line).
    auto service_kinds = kinds_above_standard_streams(descriptors);
    auto reference_kinds = kinds_above_standard_streams((*reference)["descriptors"]);
    EXPECT_TRUE(std::includes(reference_kinds.begin(), reference_kinds.end(), service_kinds.begin(), service_kinds.end()))
        << "service: " << joined(service_kinds) << "\nnode started directly: " << joined(reference_kinds)
        << "\nall of the service's: " << descriptors.dump();
    EXPECT_FALSE(service_kinds.contains("socket")) << descriptors.dump();

    // The environment the shell was started with, and its working directory;
    // but the desktop's startup token is the window's, so that the service's
    // own children cannot spend it (DESKTOP_STARTUP_ID on X11,
    // XDG_ACTIVATION_TOKEN on Wayland).
    json environment = starting_environment((*app)->pid());
    json service_environment = (*record)["environment"];
    for (const char* token : { "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN" }) {
        EXPECT_TRUE(environment.contains(token)) << token;
        EXPECT_FALSE(service_environment.contains(token)) << token;
        environment.erase(token);
    }
    EXPECT_EQ(service_environment, environment);
    EXPECT_EQ(record->value("directory", ""), fs::read_symlink("/proc/" + std::to_string((*app)->pid()) + "/cwd").string());

    end_and_expect_nothing_left(**app, orphans, End::Sigterm, pid);
}

// Without a packaged script the shell runs the repository's stand-in service
// (service/, copied to dist/bin/tessarine.cjs by the build) with node from
// PATH, as `scripts/run` does, and the window shows the stand-in's page.
TEST(core_service, development_layout_runs_the_stand_in_service)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the stand-in service";
    }
    const std::string script = std::string(build_time_project_directory().value()) + "/../dist/bin/tessarine.cjs";
    ASSERT_TRUE(fs::is_regular_file(script)) << script << " should come with the build";
    ShellBundle bundle;
    fs::remove(bundle.service_script_path());
    AdoptedOrphans orphans;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;

    auto page = (*app)->inspector().wait_for("document.readyState === 'complete' && [location.href, document.title]",
        [](const json& value) { return value.is_array() && value[0].get<std::string>().starts_with("http:"); });
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    EXPECT_TRUE(std::regex_match((*page)[0].get<std::string>(), std::regex(R"(http://127\.0\.0\.1:\d+/)"))) << *page;
    EXPECT_EQ((*page)[1], "Tessarine");

    std::vector<pid_t> services;
    for (const auto& process : (*app)->descendants())
        if (process.name == "node")
            services.push_back(process.pid);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(proc_strings(services.front(), "cmdline"), (std::vector<std::string> { "node", script, "app", "--port", "0", "--exit-with-parent" }));

    end_and_expect_nothing_left(**app, orphans, End::CloseWindow, services.front());
}

// The packaged runtime (or node from PATH) here is a recording stand-in that
// then runs the real node, so the service still serves its page.
TEST(core_service, packaged_runtime_runs_the_script_and_node_from_path_does_without_it)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string node = test::find_on_path("node");
    if (node.empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }

    struct Row {
        const char* name;
        bool packaged_runtime;
    };
    const Row rows[] = {
        { "packaged runtime present", true },
        { "no packaged runtime", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
        const std::string log = bundle.root() + "/launches.log";
        test::TemporaryDirectory path_directory;
        test::write_file(path_directory / "node", recording_node("path", log, node), true);
        std::string expected = "path " + (path_directory / "node");
        if (row.packaged_runtime) {
            bundle.write_runtime(recording_node("runtime", log, node));
            expected = "runtime " + bundle.resource_directory() + "/runtime/node";
        }
        // One launch, with exactly the service's arguments, and no signal
        // blocked or ignored on the way (the shell itself ignores SIGPIPE).
        expected += " " + bundle.service_script_path() + " app --port 0 --exit-with-parent\n"
                    "SigBlk:\t0000000000000000\n"
                    "SigIgn:\t0000000000000000\n";

        test::AppOptions options;
        options.environment["PATH"] = path_directory.path();
        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t service = record->value("pid", 0);
        orphans.watch(service);
        auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
        EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        EXPECT_EQ(test::read_file(log), expected);
        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, service));
    }
}

// Each failure leaves the app running with its start page and the text on
// it; quitting then still ends cleanly, with nothing left behind.
TEST(core_service, start_failures_are_told_on_the_start_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string node = test::find_on_path("node");
    if (node.empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }

    struct Row {
        const char* name;
        bool node_on_path;
        bool unexecutable_runtime;
        Service service;
        std::string (*text)(const ShellBundle&);
        bool on_standard_error;
    };
    const Row rows[] = {
        { "node not on PATH", false, false, Service::Serve,
            [](const ShellBundle& bundle) {
                return "could not start node " + bundle.service_script_path() + ": No such file or directory (os error 2)";
            },
            true },
        { "packaged runtime not executable", true, true, Service::Serve,
            [](const ShellBundle& bundle) {
                return "could not start " + bundle.resource_directory() + "/runtime/node " + bundle.service_script_path()
                    + ": Permission denied (os error 13)";
            },
            true },
        { "service ends before its handshake", true, false, Service::EndBeforeHandshake,
            [](const ShellBundle&) { return k_service_failure; }, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), row.service));
        if (row.unexecutable_runtime)
            test::write_file(bundle.resource_directory() + "/runtime/node", recording_node("runtime", "/dev/null", node));
        test::TemporaryDirectory empty_directory;
        test::AppOptions options;
        if (!row.node_on_path)
            options.environment["PATH"] = empty_directory.path();
        const std::string text = row.text(bundle);

        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto shown = (*app)->inspector().wait_for_value(k_status_text, text);
        EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();

        std::optional<pid_t> service;
        if (row.service == Service::EndBeforeHandshake) {
            auto record = wait_for_record(bundle.root());
            ASSERT_TRUE(record.ok()) << record.error().message;
            const pid_t first = record->value("pid", 0);
            orphans.watch(first);
            // Reaped while the app runs. Opening the app again tries again:
            // a new service, a fresh start page, and the same text once that
            // service has ended too.
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return leftover(first).empty(); })) << leftover(first);
            ASSERT_TRUE((*app)->inspector().evaluate(std::string(k_status_text) + " = 'before the later launch'").ok());
            auto later = test::run_command({ "env", "-u", "XDG_RUNTIME_DIR", bundle.executable() });
            ASSERT_TRUE(later.ok()) << later.error().message;
            EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
            auto again = wait_for_new_record(bundle.root(), first);
            ASSERT_TRUE(again.ok()) << again.error().message << "\n" << (*app)->standard_error();
            service = again->value("pid", 0);
            orphans.watch(*service);
            auto shown_again = (*app)->inspector().wait_for_value(k_status_text, text);
            EXPECT_TRUE(shown_again.ok()) << shown_again.error().message << "\n" << (*app)->standard_error();
            EXPECT_EQ(lines_of(test::read_file(bundle.root() + "/starts.log")).size(), 2u);
        }
        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, service));

        // Complete now that the app has ended.
        const std::string error = (*app)->standard_error();
        std::vector<std::string> shell_lines;
        std::istringstream lines(error);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("tessarine: "))
                shell_lines.push_back(line);
        if (row.on_standard_error) {
            EXPECT_EQ(shell_lines, std::vector<std::string> { "tessarine: " + text }) << error;
        } else {
            EXPECT_TRUE(shell_lines.empty() && error.find(text) == std::string::npos) << error;
        }
    }
}

// A line far longer than any handshake, without LF for 1 GiB, is skipped as
// it streams (how much memory that costs is bench/flood_memory.sh's to
// measure), and the handshake after it still navigates: the web view asks
// the service for its page. Pushing the gibibyte through takes seconds, more
// on a busy machine, hence the longer bounds.
TEST(core_service, handshake_after_a_line_of_a_gibibyte_navigates)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    ShellBundle bundle;
    bundle.write_service_script(fake_service(bundle.root(), Service::FloodThenServe));
    AdoptedOrphans orphans;
    test::AppOptions options;
    options.inspector = false;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = wait_for_record(bundle.root(), Deadline(std::chrono::seconds(120)));
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
    const pid_t service = record->value("pid", 0);
    orphans.watch(service);
    const std::string requests_log = bundle.root() + "/requests.log";
    EXPECT_TRUE(test::poll_until(Deadline(std::chrono::seconds(60)), [&] {
        return ("\n" + test::read_file(requests_log)).find("\nGET /\n") != std::string::npos;
    })) << "the service's page was never asked for\n" << (*app)->standard_error();
    ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, service));
}

// The service leads a process group that the shell kills at exit, so a
// process the service started goes with it. The shell also watches the
// service itself: when it ends without a handshake while its child still
// holds the output open, the start page tells so at once. When the service
// ends while the app runs, before its handshake or after it, what it started
// is stopped with it then, since a new service may take its place.
TEST(core_service, nothing_the_service_started_outlives_the_app)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    struct Row {
        const char* name;
        Service service;
        bool kill_service;
    };
    const Row rows[] = {
        { "service hands over, then the window closes", Service::Serve, false },
        { "service ends without a handshake", Service::EndBeforeHandshake, false },
        { "service hands over, then is killed", Service::Serve, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), row.service, Grandchild::SharingOutput));
        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t service = record->value("pid", 0);
        const pid_t grandchild = record->value("grandchild", 0);
        ASSERT_GT(grandchild, 0) << record->dump();
        orphans.watch(service);
        orphans.watch(grandchild);

        if (row.service == Service::Serve) {
            auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
            EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        } else {
            auto shown = (*app)->inspector().wait_for_value(k_status_text, k_service_failure);
            EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        }
        if (row.kill_service) {
            (*app)->inspector().disconnect(); // the start page comes in another web process
            ASSERT_EQ(::kill(service, SIGKILL), 0);
        }
        if (row.service == Service::Serve && !row.kill_service) {
            // Still there, holding the service's output open.
            EXPECT_TRUE(test::process_alive(grandchild));
        } else {
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !test::process_alive(grandchild); }))
                << "what the ended service started still runs";
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return leftover(service).empty(); })) << leftover(service);
        }
        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, service));
    }
}

// What the service starts is ended with it even when it has left the
// service's process group and session, its parent long gone, and shrugs off
// SIGTERM: however the app ends, and when the service ends on its own while
// the app runs on. WebKit's processes, children of the shell too, are left
// alone then: the start page comes back in them.
TEST(core_service, nothing_the_service_started_outlives_it_in_a_session_of_its_own)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty() || test::find_on_path("setsid").empty()) {
        GTEST_SKIP() << "needs node and setsid on PATH";
    }
    enum class Way { CtrlQ, CloseButton, Sigterm, ServiceEnds };
    struct Row {
        const char* name;
        Way way;
    };
    const Row rows[] = {
        { "Ctrl+Q", Way::CtrlQ },
        { "the close button", Way::CloseButton },
        { "SIGTERM to the shell", Way::Sigterm },
        { "the service ends while the app runs", Way::ServiceEnds },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), Service::Serve, Grandchild::InASessionOfItsOwn));
        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t service = record->value("pid", 0);
        const pid_t escaped = record->value("grandchild", 0);
        ASSERT_GT(escaped, 0) << record->dump();
        orphans.watch(service);
        orphans.watch(escaped);
        // It really left: another session, and no longer below the shell.
        EXPECT_NE(::getsid(escaped), ::getsid(service));
        EXPECT_EQ(::getpgid(escaped), escaped);
        for (const auto& process : (*app)->descendants())
            EXPECT_NE(process.pid, escaped) << "still below the shell";
        auto listed = wait_for_listed_page((*app)->inspector().port(), record->value("url", ""));
        ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();

        if (row.way == Way::ServiceEnds) {
            auto web_processes = (*app)->web_processes();
            ASSERT_FALSE(web_processes.empty());
            ASSERT_EQ(::kill(service, SIGUSR1), 0);
            EXPECT_TRUE(test::poll_until(Deadline(), [&] {
                return (*app)->standard_error().find("tessarine: the local service ended") != std::string::npos;
            })) << (*app)->standard_error();
            std::vector<std::string> left = orphans.remaining_after(Deadline());
            EXPECT_EQ(joined(left), "(none)") << "left behind by the service that ended";
            EXPECT_FALSE((*app)->ended().has_value()) << "the app ended with its service";
            // The page still works: it stays on screen and answers, in
            // WebKit's processes, which the service's end left alone.
            auto kept = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
            EXPECT_TRUE(kept.ok()) << kept.error().message << "\n" << (*app)->standard_error();
            for (pid_t process : web_processes)
                EXPECT_TRUE(test::process_alive(process)) << "WebKit's process " << process << " was ended with the service";
            ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, std::nullopt));
            continue;
        }

        for (const auto& process : (*app)->descendants())
            orphans.watch(process.pid);
        Result<void> ended = [&]() -> Result<void> {
            if (row.way == Way::Sigterm) {
                if (!(*app)->send_signal(SIGTERM))
                    return Error::text("could not send SIGTERM");
                return {};
            }
            auto window = (*app)->window();
            if (!window)
                return window.error();
            return row.way == Way::CtrlQ ? test::press_keys(*window, "ctrl+q") : test::request_close(*window);
        }();
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "the app is still running";
        EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        std::vector<std::string> left = orphans.remaining_after(Deadline());
        EXPECT_EQ(joined(left), "(none)") << "left behind by the app";
    }
}

// The service here ignores everything but SIGKILL, so only the shell's own
// kill and wait at exit can account for it being gone.
TEST(core_service, ending_the_app_kills_and_reaps_even_a_service_that_ignores_its_end)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string node = test::find_on_path("node");
    if (node.empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }

    struct Row {
        const char* name;
        End end;
    };
    const Row rows[] = {
        { "closing the window", End::CloseWindow },
        { "SIGTERM", End::Sigterm },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t service = record->value("pid", 0);
        orphans.watch(service);
        auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();

        // The service really does shrug off SIGTERM.
        ASSERT_EQ(::kill(service, SIGTERM), 0);
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return test::read_file(bundle.root() + "/signals.log") == "SIGTERM\n"; }));
        EXPECT_TRUE(test::process_alive(service));

        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, row.end, service));
    }
}

// The web process killed while the service's page is shown: a new web
// process shows that page again (a new document, from the service or from
// WebKit's cache), and the app still ends cleanly.
TEST(core_service, window_recovers_the_service_page_when_its_web_process_is_killed)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
    AdoptedOrphans orphans;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = wait_for_record(bundle.root());
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
    const std::string url = record->value("url", "");
    auto& inspector = (*app)->inspector();
    auto shown = inspector.wait_for_value("[location.href, document.getElementById('service') !== null]", json { url, true });
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    ASSERT_TRUE(inspector.evaluate("window.beforeTheCrash = true").ok());

    auto before = (*app)->web_processes();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::process_alive(before.front()); }));

    inspector.disconnect();
    auto reloaded = inspector.wait_for_value(
        "[window.beforeTheCrash === undefined, location.href, document.getElementById('service') !== null]", json { true, url, true });
    EXPECT_TRUE(reloaded.ok()) << reloaded.error().message;
    auto after = (*app)->web_processes();
    EXPECT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
    ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::Sigterm, record->value("pid", 0)));
}

// The service ends while its page is shown, killed or failing on its own.
// The shell reaps it at once and says so on standard error; the page stays
// as it was (the same document, in the same web process), and nothing starts
// the service by itself. Opening the app again (once, or twice at once)
// starts one new service with the same command line and the window goes to
// its page; quitting then, or without opening it again, leaves nothing
// behind.
TEST(core_service, service_that_ends_while_the_app_runs_is_reported_and_a_later_launch_starts_it_again)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    struct Row {
        const char* name;
        int signal_number; // sent to the service
        std::string line;
        int later_launches;
    };
    const Row rows[] = {
        { "killed, then opened again", SIGKILL, "tessarine: the local service ended (signal 9)", 1 },
        { "exit status 3, then opened twice at once", SIGUSR1, "tessarine: the local service ended (exit status 3)", 2 },
        { "killed, then quit", SIGKILL, "tessarine: the local service ended (signal 9)", 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
        const json argv { "node", bundle.service_script_path(), "app", "--port", "0", "--exit-with-parent" };
        AdoptedOrphans orphans;
        // As a desktop starts it, with no renderer chosen: where there is no
        // GPU the shell chooses one for its window, which the service it
        // starts again must not inherit.
        test::AppOptions options;
        options.environment["GSK_RENDERER"] = std::nullopt;
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t first = record->value("pid", 0);
        const std::string first_url = record->value("url", "");
        orphans.watch(first);
        auto& inspector = (*app)->inspector();
        // No session before the service's page is in place (see below).
        auto listed = wait_for_listed_page(inspector.port(), first_url);
        ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();
        auto shown = inspector.wait_for_value("location.href", first_url);
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        ASSERT_TRUE(inspector.evaluate("window.beforeTheEnd = true").ok());
        const std::vector<pid_t> showing_it = (*app)->web_processes();

        ASSERT_EQ(::kill(first, row.signal_number), 0);
        // The line is written once the service has been reaped.
        ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !shell_lines((*app)->standard_error()).empty(); }))
            << (*app)->standard_error();
        EXPECT_EQ(shell_lines((*app)->standard_error()), std::vector<std::string> { row.line });
        EXPECT_EQ(leftover(first), "") << "the ended service was not reaped";
        auto kept = inspector.wait_for_value("[location.href, window.beforeTheEnd === true, document.getElementById('service')?.textContent]",
            json { first_url, true, std::to_string(first) });
        EXPECT_TRUE(kept.ok()) << kept.error().message << "\n" << (*app)->standard_error();
        EXPECT_EQ((*app)->web_processes(), showing_it);
        // Nothing started it again by itself.
        std::vector<std::string> services_running;
        for (const auto& process : (*app)->descendants())
            if (process.name == "node")
                services_running.push_back(std::to_string(process.pid));
        EXPECT_EQ(services_running, std::vector<std::string> {});
        EXPECT_EQ(lines_of(test::read_file(bundle.root() + "/starts.log")).size(), 1u);

        if (row.later_launches == 0) {
            ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, std::nullopt));
            continue;
        }

        // WebKit's inspector server stops answering when a page it has a
        // session with moves to another web process, as the new service's
        // page may: none is open until the page is listed at its new place.
        inspector.disconnect();
        // As a launcher would start it: the running instance is found through
        // the socket in /tmp, as the app's own was made.
        std::vector<std::thread> launches;
        std::vector<Result<test::CommandOutput>> results(static_cast<std::size_t>(row.later_launches), Error::text("not run"));
        for (std::size_t i = 0; i < results.size(); ++i)
            launches.emplace_back([&, i] { results[i] = test::run_command({ "env", "-u", "XDG_RUNTIME_DIR", bundle.executable() }); });
        for (auto& launch : launches)
            launch.join();
        for (auto& result : results) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(result->status, ExitStatus::code(0)) << result->err;
        }

        auto again = wait_for_new_record(bundle.root(), first);
        ASSERT_TRUE(again.ok()) << again.error().message << "\n" << (*app)->standard_error();
        const pid_t second = again->value("pid", 0);
        orphans.watch(second);
        listed = wait_for_listed_page(inspector.port(), again->value("url", ""));
        ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();
        auto back = inspector.wait_for_value("[location.href, document.getElementById('service')?.textContent]",
            json { again->value("url", ""), std::to_string(second) });
        EXPECT_TRUE(back.ok()) << back.error().message << "\n" << (*app)->standard_error();
        // One new service, started as the first was. A second one would
        // have been started before the first could serve its page.
        services_running.clear();
        for (const auto& process : (*app)->descendants())
            if (process.name == "node")
                services_running.push_back(std::to_string(process.pid));
        EXPECT_EQ(services_running, std::vector<std::string> { std::to_string(second) });
        std::vector<std::string> starts = lines_of(test::read_file(bundle.root() + "/starts.log"));
        ASSERT_EQ(starts.size(), 2u);
        for (const std::string& start : starts)
            EXPECT_EQ(json::parse(start), argv);
        // Started again from the window's side, with the environment the
        // app was started with, as the first was.
        EXPECT_EQ((*again)["environment"], starting_environment((*app)->pid()));

        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, second));
        EXPECT_EQ(shell_lines((*app)->standard_error()), std::vector<std::string> { row.line });
    }
}

// What a screen reader finds of the app (tools/atspi_watch.py): one JSON
// object an accessible object, depth first; empty while the app is not on
// the accessibility bus.
std::vector<json> accessible_tree(pid_t pid)
{
    std::vector<json> nodes;
    auto dumped = test::run_command({ "/usr/bin/python3", TESSARINE_TEST_SOURCE_DIR "/tools/atspi_watch.py", "tree", std::to_string(pid) });
    if (!dumped || dumped->status != ExitStatus::code(0))
        return nodes;
    for (const std::string& line : lines_of(dumped->out)) {
        json node = json::parse(line, nullptr, false);
        if (!node.is_discarded())
            nodes.push_back(std::move(node));
    }
    return nodes;
}

// Waits until the window's stopped bar shows, or does not: an alert named by
// its text holding the button "Restart" (with the keyboard focus, when
// `restart_focused`). Absent counts only in a tree that holds the window.
::testing::AssertionResult stopped_bar_shows(pid_t pid, bool shows, bool restart_focused = false)
{
    std::vector<json> tree;
    bool seen = test::poll_until(Deadline(), [&] {
        tree = accessible_tree(pid);
        bool window = false;
        int bar_depth = -1; // inside the alert while deeper than this
        bool bar = false;
        for (const json& node : tree) {
            int depth = node.value("depth", 0);
            if (bar_depth >= 0 && depth <= bar_depth)
                bar_depth = -1;
            if (node.value("role", "") == "frame")
                window = true;
            if (node.value("role", "") == "alert" && node.value("name", "") == "Tessarine's local service stopped.")
                bar_depth = depth;
            else if (bar_depth >= 0 && node.value("role", "") == "push button" && node.value("name", "") == "Restart")
                bar = !restart_focused || node.value("focused", false);
        }
        return window && bar == shows;
    }, std::chrono::milliseconds(200));
    if (seen)
        return ::testing::AssertionSuccess();
    std::string dump;
    for (const json& node : tree)
        dump += node.dump() + "\n";
    return ::testing::AssertionFailure() << "wanted the stopped bar " << (shows ? "shown" : "gone") << "; the tree:\n"
                                         << (dump.empty() ? "(the app is not on the accessibility bus)\n" : dump);
}

test::AppOptions with_accessibility()
{
    test::AppOptions options;
    options.environment["GTK_A11Y"] = std::nullopt;
    return options;
}

// The service ends while the user has typed into its page. The page stays,
// what was typed included, under the window's own bar, which a screen reader
// finds as an alert. Tab out of the page, either way, reaches the bar's
// Restart, and Enter starts the service again with the same command line;
// the window goes to the new address and the bar goes.
TEST(core_service, service_that_ends_keeps_the_typed_page_under_a_bar_whose_restart_starts_it_again)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    struct Row {
        const char* name;
        const char* leave_the_page; // from the page's only control
    };
    const Row rows[] = {
        { "Tab past the page's last control", "Tab" },
        { "shift+Tab before its first", "shift+Tab" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
        const json argv { "node", bundle.service_script_path(), "app", "--port", "0", "--exit-with-parent" };
        AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle, with_accessibility());
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = wait_for_record(bundle.root());
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
        const pid_t first = record->value("pid", 0);
        const std::string first_url = record->value("url", "");
        orphans.watch(first);
        auto& inspector = (*app)->inspector();
        auto listed = wait_for_listed_page(inspector.port(), first_url);
        ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();
        auto shown = inspector.wait_for_value("location.href + ' ' + document.readyState", first_url + " complete");
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        EXPECT_TRUE(stopped_bar_shows((*app)->pid(), false));

        // The user types a draft into the page.
        ASSERT_TRUE(test::press_keys(*window, "Tab").ok());
        auto in_field = inspector.wait_for_value("document.hasFocus() && document.activeElement.id", "draft");
        ASSERT_TRUE(in_field.ok()) << in_field.error().message;
        for (const char* key : { "d", "r", "a", "f", "t" })
            ASSERT_TRUE(test::press_keys(*window, key).ok());
        auto typed = inspector.wait_for_value("document.getElementById('draft').value", "draft");
        ASSERT_TRUE(typed.ok()) << typed.error().message;

        ASSERT_EQ(::kill(first, SIGKILL), 0);
        EXPECT_TRUE(stopped_bar_shows((*app)->pid(), true));
        EXPECT_EQ(shell_lines((*app)->standard_error()), std::vector<std::string> { "tessarine: the local service ended (signal 9)" });
        // The draft is still there, in the same document, and can be selected.
        auto kept = inspector.wait_for_value(
            "(() => { const field = document.getElementById('draft'); field.select();"
            " return [location.href, field.value, field.value.substring(field.selectionStart, field.selectionEnd)]; })()",
            json { first_url, "draft", "draft" });
        EXPECT_TRUE(kept.ok()) << kept.error().message << "\n" << (*app)->standard_error();
        EXPECT_EQ(lines_of(test::read_file(bundle.root() + "/starts.log")).size(), 1u) << "started again by itself";

        // Out of the page by the keyboard, onto Restart; the same key again
        // goes back into the page, round to its control; and out once more.
        ASSERT_TRUE(test::press_keys(*window, row.leave_the_page).ok());
        auto left = inspector.wait_for_value("document.hasFocus()", false);
        ASSERT_TRUE(left.ok()) << left.error().message;
        ASSERT_TRUE(stopped_bar_shows((*app)->pid(), true, true));
        ASSERT_TRUE(test::press_keys(*window, row.leave_the_page).ok());
        auto back_in = inspector.wait_for_value("document.hasFocus() && document.activeElement.id", "draft");
        ASSERT_TRUE(back_in.ok()) << back_in.error().message;
        ASSERT_TRUE(test::press_keys(*window, row.leave_the_page).ok());
        left = inspector.wait_for_value("document.hasFocus()", false);
        ASSERT_TRUE(left.ok()) << left.error().message;
        ASSERT_TRUE(stopped_bar_shows((*app)->pid(), true, true));
        inspector.disconnect(); // the new service's page may come in another web process
        ASSERT_TRUE(test::press_keys(*window, "Return").ok());

        auto again = wait_for_new_record(bundle.root(), first);
        ASSERT_TRUE(again.ok()) << again.error().message << "\n" << (*app)->standard_error();
        const pid_t second = again->value("pid", 0);
        orphans.watch(second);
        listed = wait_for_listed_page(inspector.port(), again->value("url", ""));
        ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();
        auto back = inspector.wait_for_value("[location.href, document.getElementById('service')?.textContent]",
            json { again->value("url", ""), std::to_string(second) });
        EXPECT_TRUE(back.ok()) << back.error().message << "\n" << (*app)->standard_error();
        EXPECT_TRUE(stopped_bar_shows((*app)->pid(), false));
        std::vector<std::string> starts = lines_of(test::read_file(bundle.root() + "/starts.log"));
        ASSERT_EQ(starts.size(), 2u);
        for (const std::string& start : starts)
            EXPECT_EQ(json::parse(start), argv);

        ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, second));
    }
}

// With the bar shown and a page of two controls, the keyboard goes round
// the page and Restart in the order's direction: Shift+Tab before the
// page's first control reaches Restart and then the page's last control;
// Tab past its last reaches Restart and then its first.
TEST(core_service, restart_and_the_page_ends_take_turns_in_the_order_of_the_keys)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    ShellBundle bundle;
    const std::string stop = bundle.root() + "/stop";
    bundle.write_service_script(R"js('use strict';
const fs = require('fs');
// Slow to answer a lone Shift, as a busy page is: WebKit hands that press
// back to the window only after the Tab that follows it has come in.
const page = '<!doctype html><title>Ledger</title><input id="first"> <button id="last">Last</button>'
    + '<script>addEventListener("keydown", (event) => { if (event.key === "Shift") { const end = Date.now() + 300; while (Date.now() < end); } });</script>';
const server = require('http').createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
});
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' }) + '\n');
    setInterval(() => { if (fs.existsSync()js" + test::js_string(stop) + R"js()) process.exit(3); }, 20);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js");
    auto app = AppProcess::launch(bundle, with_accessibility());
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    auto shown = inspector.wait_for("location.protocol + document.readyState", [](const json& value) { return value == "http:complete"; });
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    ASSERT_TRUE(test::press_keys(*window, "Tab").ok());
    auto in_page = inspector.wait_for_value("document.hasFocus() && document.activeElement.id", "first");
    ASSERT_TRUE(in_page.ok()) << in_page.error().message;
    test::write_file(stop, "");
    ASSERT_TRUE(stopped_bar_shows((*app)->pid(), true));

    struct Step {
        const char* keys;
        const char* focused; // the page's focused control after them; null: Restart
    };
    const Step steps[] = {
        { "shift+Tab", nullptr },
        { "shift+Tab", "last" },
        { "Tab", nullptr },
        { "Tab", "first" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.keys) + " to " + (step.focused ? step.focused : "Restart"));
        ASSERT_TRUE(test::press_keys(*window, step.keys).ok());
        if (step.focused) {
            auto focused = inspector.wait_for_value("document.hasFocus() && document.activeElement.id", step.focused);
            ASSERT_TRUE(focused.ok()) << focused.error().message;
        } else {
            auto left = inspector.wait_for_value("document.hasFocus()", false);
            ASSERT_TRUE(left.ok()) << left.error().message;
            ASSERT_TRUE(stopped_bar_shows((*app)->pid(), true, true));
        }
    }
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// With no page of the service's left to keep, the start page tells the
// user instead: its web process killed under the bar, the start page comes
// with the text that tells what to do, and the bar goes.
TEST(core_service, service_that_ends_with_no_page_to_keep_is_told_on_the_start_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    const std::string stopped_text = "Tessarine's local service stopped. Open Tessarine again to restart it.";
    ShellBundle bundle;
    bundle.write_service_script(fake_service(bundle.root(), Service::Serve));
    AdoptedOrphans orphans;
    auto app = AppProcess::launch(bundle, with_accessibility());
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = wait_for_record(bundle.root());
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
    const pid_t service = record->value("pid", 0);
    orphans.watch(service);
    auto& inspector = (*app)->inspector();
    auto listed = wait_for_listed_page(inspector.port(), record->value("url", ""));
    ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();

    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_TRUE(stopped_bar_shows((*app)->pid(), true));
    auto processes = (*app)->web_processes();
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(::kill(processes.front(), SIGKILL), 0);

    listed = wait_for_listed_page(inspector.port(), "tessarine://localhost/index.html");
    ASSERT_TRUE(listed.ok()) << listed.error().message << "\n" << (*app)->standard_error();
    auto told = inspector.wait_for_value(std::string(k_status_text), stopped_text);
    EXPECT_TRUE(told.ok()) << told.error().message << "\n" << (*app)->standard_error();
    EXPECT_TRUE(stopped_bar_shows((*app)->pid(), false));
    ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::CloseWindow, std::nullopt));
}

// After its handshake the service may write anything, a byte that is not
// UTF-8 included: the shell keeps reading, so the service's later writes,
// far more than the pipe holds, all succeed and it keeps running.
TEST(core_service, service_writing_a_stray_byte_after_its_handshake_keeps_its_output)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (test::find_on_path("node").empty()) {
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    }
    ShellBundle bundle;
    bundle.write_service_script(fake_service(bundle.root(), Service::StrayByteAfterHandshake));
    AdoptedOrphans orphans;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = wait_for_record(bundle.root());
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();
    const pid_t service = record->value("pid", 0);
    orphans.watch(service);
    const std::string writes_log = bundle.root() + "/writes.log";
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !test::read_file(writes_log).empty(); }));
    EXPECT_EQ(test::read_file(writes_log), "done\n");
    EXPECT_TRUE(test::process_alive(service));
    EXPECT_TRUE(wait_for_listed_page((*app)->inspector().port(), record->value("url", "")).ok()) << (*app)->standard_error();
    EXPECT_EQ(shell_lines((*app)->standard_error()), std::vector<std::string> {}) << "the service was taken for ended";
    ASSERT_NO_FATAL_FAILURE(end_and_expect_nothing_left(**app, orphans, End::Sigterm, service));
}

} // namespace
} // namespace tessarine
