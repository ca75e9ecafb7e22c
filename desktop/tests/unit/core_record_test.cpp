#include "launcher/core_service/launch_plan.h"
#include "shell/core_record.h"
#include "shell/second_launch.h"
#include "shell/setup_hook.h"
#include "support/deadline.h"
#include "support/fake_app.h"
#include "support/reap_on_exit.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

namespace tessarine {
namespace {

// Ignores the end of its standard input, so only SIGKILL ends it quickly.
const LaunchPlan k_long_running { "/bin/sh", TESSARINE_FIXTURES_DIR "/outlive_stdin.sh" };
// Ends at once, whatever its arguments.
const LaunchPlan k_short_lived { "/bin/true", "unused.cjs" };

// A record registered the way run() does it, over a fake application.
struct CoreFixture {
    test_support::FakeApp fake;
    std::shared_ptr<Core> core = std::make_shared<Core>();

    CoreFixture() { EXPECT_TRUE(fake.state->put(core).ok()); }
};

ChildProcess start(const LaunchPlan& plan)
{
    Result<ChildProcess> child = spawn_core(plan);
    EXPECT_TRUE(child.ok()) << child.error().message;
    return child.ok() ? std::move(child.value()) : ChildProcess {};
}

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

bool was_reaped(pid_t pid)
{
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// True while the process runs; false once it has ended, reaped or not.
bool is_running(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(CoreRecord, stop_core_kills_and_reaps_a_running_service)
{
    CoreFixture fixture;
    ChildProcess child = start(k_long_running);
    ASSERT_GT(child.pid, 0);
    test::ReapOnExit reap { child.pid };
    const pid_t pid = child.pid;
    const int stdin_fd = child.stdin_write.get();
    const int stdout_fd = child.stdout_read.get();
    store_child(fixture.fake.app, std::move(child));
    ASSERT_TRUE(is_running(pid));

    stop_core(fixture.fake.app);

    EXPECT_TRUE(was_reaped(pid));
    EXPECT_FALSE(is_open(stdin_fd));
    EXPECT_FALSE(is_open(stdout_fd));
    EXPECT_FALSE(fixture.core->child.has_value());
}

// The service leads a process group of its own, and stopping it stops the
// group: a process it started does not outlive the shell. This test adopts
// the orphan (as a subreaper) to see it end.
TEST(CoreRecord, stop_core_kills_what_the_service_started)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    CoreFixture fixture;
    ChildProcess child = start({ "/bin/sh", TESSARINE_FIXTURES_DIR "/starts_a_grandchild.sh" });
    ASSERT_GT(child.pid, 0);
    test::ReapOnExit reap { child.pid };
    const pid_t pid = child.pid;
    EXPECT_EQ(::getpgid(pid), pid);

    std::string text;
    char byte = 0;
    while (text.find('\n') == std::string::npos && ::read(child.stdout_read.get(), &byte, 1) == 1)
        text.push_back(byte);
    const pid_t grandchild = static_cast<pid_t>(std::stol(text));
    ASSERT_GT(grandchild, 0);
    store_child(fixture.fake.app, std::move(child));

    stop_core(fixture.fake.app);

    EXPECT_TRUE(was_reaped(pid));
    // Once orphaned it is ours to reap; bounded, as a guard against hanging.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::waitpid(grandchild, &status, WNOHANG) == grandchild;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the service's own child survived";
    if (!ended) {
        ::kill(grandchild, SIGKILL);
        ::waitpid(grandchild, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// The first line a child writes on the pipe: a pid.
pid_t pid_line(int fd)
{
    std::string text;
    char byte = 0;
    while (text.find('\n') == std::string::npos && ::read(fd, &byte, 1) == 1)
        text.push_back(byte);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Whether the process has ended, reaping it if it is ours (as a subreaper,
// this test adopts the orphans).
bool ended_soon(pid_t pid)
{
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && ::kill(pid, 0) != 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What left the service's process group and session, its parent gone, ends
// with the service whether the app quits or the service ends first; the
// same kind of process started by another child of the shell (WebKit's,
// the desktop's) is never touched.
TEST(CoreRecord, what_left_the_services_session_ends_with_it_and_nothing_else_does)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    const std::string script = TESSARINE_FIXTURES_DIR "/leaves_its_session.sh";
    struct Row {
        const char* name;
        bool service_ends_first;
    };
    const Row rows[] = { { "the app quits", false }, { "the service ends on its own", true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Another child of the shell, started as GLib starts WebKit's.
        int bystander_output[2];
        ASSERT_EQ(::pipe2(bystander_output, O_CLOEXEC), 0);
        pid_t bystander = ::fork();
        ASSERT_GE(bystander, 0);
        if (bystander == 0) {
            ::dup2(bystander_output[1], STDOUT_FILENO);
            ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(bystander_output[1]);
        test::ReapOnExit reap_bystander { bystander };
        const pid_t bystanders_own = pid_line(bystander_output[0]);
        ::close(bystander_output[0]);
        ASSERT_GT(bystanders_own, 0);

        CoreFixture fixture;
        ChildProcess child = start({ "/bin/sh", script });
        ASSERT_GT(child.pid, 0);
        test::ReapOnExit reap { child.pid };
        const pid_t pid = child.pid;
        const pid_t escaped = pid_line(child.stdout_read.get());
        ASSERT_GT(escaped, 0);
        EXPECT_NE(::getsid(escaped), ::getsid(pid));
        store_child(fixture.fake.app, std::move(child));

        if (row.service_ends_first) {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            siginfo_t info {};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
            EXPECT_TRUE(reap_ended_core(fixture.fake.app, pid).has_value());
        } else {
            stop_core(fixture.fake.app);
        }

        EXPECT_TRUE(was_reaped(pid));
        EXPECT_TRUE(ended_soon(escaped)) << "what the service started survived it";
        EXPECT_EQ(::kill(bystanders_own, 0), 0) << "another child's process was ended";
        EXPECT_TRUE(is_running(bystander));
        for (pid_t left : { escaped, bystanders_own, bystander }) {
            ::kill(left, SIGKILL);
            ::waitpid(left, nullptr, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

TEST(CoreRecord, stop_core_reaps_a_service_that_already_ended)
{
    CoreFixture fixture;
    ChildProcess child = start(k_short_lived);
    ASSERT_GT(child.pid, 0);
    test::ReapOnExit reap { child.pid };
    const pid_t pid = child.pid;
    // As in the shell, the reader has taken standard output before the store.
    UniqueFd stdout_read = std::move(child.stdout_read);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0); // ended, still unreaped
    store_child(fixture.fake.app, std::move(child));

    stop_core(fixture.fake.app);

    EXPECT_TRUE(was_reaped(pid));
    EXPECT_FALSE(fixture.core->child.has_value());
}

// A start that fails, for restart_core.
std::optional<ChildProcess> no_service()
{
    return std::nullopt;
}

// With no service stored, stopping signals and reaps nothing: another child
// of the shell keeps running unreaped (a signal to a made-up process or
// group, or a wait for any child, would end or take it). The record stops
// all the same: a later launch starts nothing after it.
TEST(CoreRecord, stop_core_with_nothing_stored_touches_no_other_process)
{
    struct Row {
        const char* name;
        bool registered;
    };
    const Row rows[] = { { "empty record", true }, { "no record registered", false } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess bystander = start(k_long_running);
        ASSERT_GT(bystander.pid, 0);
        test::ReapOnExit reap { bystander.pid };
        std::optional<CoreFixture> fixture;
        test_support::FakeApp without_record;
        if (row.registered)
            fixture.emplace();
        const App& app = row.registered ? fixture->fake.app : without_record.app;
        mark_core_down(app); // as after a start that failed

        stop_core(app);

        EXPECT_TRUE(is_running(bystander.pid)) << "another child of the shell was stopped";
        EXPECT_FALSE(was_reaped(bystander.pid));
        bool started = false;
        EXPECT_FALSE(restart_core(app, [&] {
            started = true;
            return no_service();
        }));
        EXPECT_FALSE(started);
        if (fixture) {
            EXPECT_FALSE(fixture->core->child.has_value());
            EXPECT_EQ(fixture->core->state, CoreState::Stopped);
        }
    }
}

CoreState state_of(const CoreFixture& fixture)
{
    std::lock_guard lock(fixture.core->mutex);
    return fixture.core->state;
}

// A service that ends on its own is reaped at once by whoever noticed it,
// with its status, and only then may a later launch start another, once.
TEST(CoreRecord, ended_service_is_reaped_with_its_status_and_restarted_once)
{
    struct Row {
        const char* name;
        LaunchPlan plan;
        bool kill_it;
        bool exited;
        int code;
    };
    const Row rows[] = {
        { "exit status 3", { "/bin/sh", TESSARINE_FIXTURES_DIR "/exit_with_status.sh" }, false, true, 3 },
        { "killed", k_long_running, true, false, SIGKILL },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoreFixture fixture;
        ChildProcess child = start(row.plan);
        ASSERT_GT(child.pid, 0);
        test::ReapOnExit reap { child.pid };
        const pid_t pid = child.pid;
        UniqueFd pidfd = std::move(child.pidfd);
        ASSERT_TRUE(store_child(fixture.fake.app, std::move(child)));
        EXPECT_EQ(state_of(fixture), CoreState::Running);
        EXPECT_FALSE(restart_core(fixture.fake.app, no_service)) << "the service still runs";
        if (row.kill_it)
            ::kill(pid, SIGKILL);
        siginfo_t info {};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0); // ended, still unreaped

        EXPECT_EQ(reap_ended_core(fixture.fake.app, pid + 1), std::nullopt) << "not the record's service";
        std::optional<int> status = reap_ended_core(fixture.fake.app, pid);

        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(WIFEXITED(*status), row.exited);
        EXPECT_EQ(row.exited ? WEXITSTATUS(*status) : WTERMSIG(*status), row.code);
        EXPECT_TRUE(was_reaped(pid));
        EXPECT_FALSE(fixture.core->child.has_value());
        EXPECT_EQ(reap_ended_core(fixture.fake.app, pid), std::nullopt) << "reaped twice";
        // Not before the end has been reported.
        EXPECT_FALSE(restart_core(fixture.fake.app, no_service));
        mark_core_down(fixture.fake.app);
        ChildProcess next = start(k_long_running);
        ASSERT_GT(next.pid, 0);
        test::ReapOnExit reap_next { next.pid };
        const pid_t next_pid = next.pid;
        EXPECT_TRUE(restart_core(fixture.fake.app, [&] { return std::optional<ChildProcess>(std::move(next)); }));
        EXPECT_EQ(state_of(fixture), CoreState::Running);
        EXPECT_FALSE(restart_core(fixture.fake.app, no_service)) << "a second later launch started another";
        stop_core(fixture.fake.app);
        EXPECT_TRUE(was_reaped(next_pid));
    }
}

// Quitting wins over everything that would start a service again.
TEST(CoreRecord, after_stop_core_nothing_starts_and_a_late_child_is_stopped)
{
    CoreFixture fixture;
    mark_core_down(fixture.fake.app);
    stop_core(fixture.fake.app);
    mark_core_down(fixture.fake.app);
    EXPECT_FALSE(restart_core(fixture.fake.app, no_service));
    EXPECT_EQ(state_of(fixture), CoreState::Stopped);

    ChildProcess child = start(k_long_running);
    ASSERT_GT(child.pid, 0);
    test::ReapOnExit reap { child.pid };
    const pid_t pid = child.pid;
    const int stdin_fd = child.stdin_write.get();
    EXPECT_FALSE(store_child(fixture.fake.app, std::move(child)));
    EXPECT_TRUE(was_reaped(pid));
    EXPECT_FALSE(is_open(stdin_fd));
    EXPECT_FALSE(fixture.core->child.has_value());
}

// Quitting while a later launch starts the service: the exit path waits for
// the start and then stops the new service, which is never left running.
TEST(CoreRecord, quitting_during_a_restart_stops_the_new_service)
{
    CoreFixture fixture;
    mark_core_down(fixture.fake.app);
    pid_t pid = -1;
    std::thread quitting;
    bool restarted = restart_core(fixture.fake.app, [&] {
        ChildProcess child = start(k_long_running);
        pid = child.pid;
        // The app quits now, on another thread, while the start is under way.
        quitting = std::thread([&] { stop_core(fixture.fake.app); });
        return std::optional<ChildProcess>(std::move(child));
    });
    quitting.join();
    ASSERT_GT(pid, 0);
    test::ReapOnExit reap { pid };
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(was_reaped(pid)) << "the service started during the quit still runs";
    EXPECT_EQ(state_of(fixture), CoreState::Stopped);
    EXPECT_FALSE(restart_core(fixture.fake.app, no_service));
}

// Later launches are served on worker threads; several at once while the
// service is down start exactly one new service, which is then read and
// navigated to like the first.
TEST(CoreRecord, later_launches_at_once_restart_one_service)
{
    test::TemporaryDirectory resources;
    const std::string log = resources / "starts.log";
    test::write_file(resources / "bin/tessarine.cjs", "");
    // Stands in for node: notes the start, hands over and runs until its
    // standard input closes.
    test::write_file(resources / "runtime/node",
        "#!/bin/sh\necho \"$@\" >> '" + log + "'\necho '{\"url\":\"http://127.0.0.1:4000/\"}'\nexec cat > /dev/null\n", true);
    CoreFixture fixture;
    fixture.fake.services->set_windows({ "main" });
    fixture.fake.services->set_resource_directory(resources.path());
    mark_core_down(fixture.fake.app);

    std::vector<std::thread> launches;
    for (int i = 0; i < 4; ++i)
        launches.emplace_back([&] { restart_core_service(fixture.fake.app); });
    for (auto& launch : launches)
        launch.join();

    // The window is told first, then the new service's page loads.
    ASSERT_TRUE(fixture.fake.services->wait_for_calls(2));
    using Kind = test_support::WindowCall::Kind;
    const std::vector<test_support::WindowCall> expected {
        { Kind::ServiceRestarting, "main", "" },
        { Kind::LoadUrl, "main", "http://127.0.0.1:4000/" },
    };
    EXPECT_EQ(fixture.fake.services->calls(), expected);
    pid_t pid = -1;
    {
        std::lock_guard lock(fixture.core->mutex);
        ASSERT_TRUE(fixture.core->child.has_value());
        pid = fixture.core->child->pid;
    }
    test::ReapOnExit reap { pid };
    // The winner noted its start before it handed over.
    std::istringstream starts(test::read_file(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(starts, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string> { resources / "bin/tessarine.cjs app --port 0 --exit-with-parent" });

    stop_core(fixture.fake.app);
    EXPECT_TRUE(was_reaped(pid));
}

// A service that ends after its handshake: it is reaped, and the window is
// told to keep its page with a restart on offer. That restart starts the
// service again as a later launch would, with the same command line, and the
// window goes to the new address. A later launch while the service runs does
// not start another: it asks the window for the service's page instead.
TEST(CoreRecord, a_service_that_ends_offers_a_restart_and_a_later_launch_returns_to_the_running_one)
{
    test::TemporaryDirectory resources;
    const std::string log = resources / "starts.log";
    const std::string once = resources / "ended-once";
    test::write_file(resources / "bin/tessarine.cjs", "");
    // Stands in for node: notes the start and hands over; ends at once the
    // first time, runs until its standard input closes after that.
    test::write_file(resources / "runtime/node",
        "#!/bin/sh\necho \"$@\" >> '" + log + "'\necho '{\"url\":\"http://127.0.0.1:4000/\"}'\n"
        "if [ ! -e '" + once + "' ]; then : > '" + once + "'; exit 3; fi\nexec cat > /dev/null\n", true);
    CoreFixture fixture;
    fixture.fake.services->set_windows({ "main" });
    fixture.fake.services->set_resource_directory(resources.path());
    mark_core_down(fixture.fake.app);

    using Kind = test_support::WindowCall::Kind;
    using Calls = std::vector<test_support::WindowCall>;
    EXPECT_TRUE(restart_core_service(fixture.fake.app));
    ASSERT_TRUE(fixture.fake.services->wait_for_calls(3));
    Calls expected {
        { Kind::ServiceRestarting, "main", "" },
        { Kind::LoadUrl, "main", "http://127.0.0.1:4000/" },
        { Kind::ServiceStopped, "main", "" },
    };
    EXPECT_EQ(fixture.fake.services->calls(), expected);
    // Told before the record lets a restart in: wait for that.
    ASSERT_TRUE(test::poll_until(test::Deadline(), [&] {
        std::lock_guard lock(fixture.core->mutex);
        return fixture.core->state == CoreState::Down;
    }));
    EXPECT_FALSE(fixture.core->child.has_value()) << "the ended service was not taken out";

    std::function<void()> restart = fixture.fake.services->offered_restart();
    ASSERT_TRUE(restart);
    restart();
    ASSERT_TRUE(fixture.fake.services->wait_for_calls(5));
    expected.push_back({ Kind::ServiceRestarting, "main", "" });
    expected.push_back({ Kind::LoadUrl, "main", "http://127.0.0.1:4000/" });
    EXPECT_EQ(fixture.fake.services->calls(), expected);
    pid_t pid = -1;
    {
        std::lock_guard lock(fixture.core->mutex);
        ASSERT_TRUE(fixture.core->child.has_value());
        EXPECT_EQ(fixture.core->state, CoreState::Running);
        pid = fixture.core->child->pid;
    }
    test::ReapOnExit reap { pid };
    const std::string command_line = resources / "bin/tessarine.cjs app --port 0 --exit-with-parent";
    std::istringstream starts(test::read_file(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(starts, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string> { command_line, command_line }));

    bring_main_window_back(fixture.fake.app, {}, "/");
    for (Kind kind : { Kind::Restore, Kind::Show, Kind::Focus, Kind::ReturnToService })
        expected.push_back({ kind, "main", "" });
    EXPECT_EQ(fixture.fake.services->calls(), expected);
    EXPECT_EQ(test::read_file(log).size(), 2 * (command_line.size() + 1)) << "a later launch started another";

    stop_core(fixture.fake.app);
    EXPECT_TRUE(was_reaped(pid));
    fixture.fake.services->drop_resources();
    fixture.fake.services->join_workers();
}

TEST(CoreRecord, second_store_closes_the_first_childs_pipes_but_leaves_it_running)
{
    CoreFixture fixture;
    ChildProcess first = start(k_long_running);
    ChildProcess second = start(k_long_running);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    test::ReapOnExit reap_first { first.pid };
    test::ReapOnExit reap_second { second.pid };
    const pid_t first_pid = first.pid;
    const pid_t second_pid = second.pid;
    const int first_stdin = first.stdin_write.get();
    const int first_stdout = first.stdout_read.get();
    const int second_stdin = second.stdin_write.get();

    store_child(fixture.fake.app, std::move(first));
    store_child(fixture.fake.app, std::move(second));

    EXPECT_FALSE(is_open(first_stdin));
    EXPECT_FALSE(is_open(first_stdout));
    EXPECT_TRUE(is_running(first_pid));
    ASSERT_TRUE(fixture.core->child.has_value());
    EXPECT_EQ(fixture.core->child->pid, second_pid);
    EXPECT_TRUE(is_open(second_stdin));

    stop_core(fixture.fake.app);
    EXPECT_TRUE(was_reaped(second_pid));
    EXPECT_TRUE(is_running(first_pid)) << "stop_core reaches only the stored child";
}

} // namespace
} // namespace tessarine
