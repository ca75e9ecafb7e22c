/*
 * Starts real child processes through spawn_core and start_core and examines them from outside:
 * the command line they report and, through /proc, their descriptors, signal settings and
 * environment. The child is a script that reports its arguments and then becomes cat, so a test
 * reads the report first and echoes a line before it looks at /proc. Failed starts are checked for
 * their error and for descriptors or children left behind. Several tests change state of the whole
 * test process, such as PATH, signal handling or standard error, so the order of changing,
 * spawning and restoring matters.
 */
#include "base/own_environment.h"
#include "launcher/core_service/launch_plan.h"
#include "support/fake_app.h"
#include "support/test_paths.h"
#include "support/reap_on_exit.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

// Adjacent literals are joined at compile time, so the build has to define the macro as a quoted
// string.
const std::string k_report_fixture = TESSARINE_FIXTURES_DIR "/report_command_line.sh";

// Puts PATH back when the test ends.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value)
    {
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("PATH"))
            m_old = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath()
    {
        // A PATH that was not set is removed again, since an empty PATH is not the same as none.
        if (m_old)
            ::setenv("PATH", m_old->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> m_old;
};

// The fixture's report: its command line, one argument a line, up to an empty line.
std::vector<std::string> read_report(int fd)
{
    std::string text;
    char buffer[512];
    // One read may bring any part of the report, so pieces are gathered until the empty line shows
    // up. End of file or an error ends the loop with what has come so far.
    while (text.find("\n\n") == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // In "a\nb\n\n" the newlines are at 1, 3 and 4; at 4 end equals start, so the loop stops with
    // "a" and "b". A last line cut off before its newline is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos && end != start; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Once the fixture echoes, it has become cat and holds only what it inherited.
std::string echo_through(const ChildProcess& child, const std::string& line)
{
    EXPECT_EQ(::write(child.stdin_write.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string echoed;
    char buffer[64];
    // The read blocks until the child answers. If the child has gone, the shorter text fails the
    // caller's comparison.
    while (echoed.size() < line.size()) {
        ssize_t n = ::read(child.stdout_read.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        echoed.append(buffer, static_cast<size_t>(n));
    }
    return echoed;
}

// The program comes first exactly as the plan spells it, followed by the script and the arguments
// that are the same for every start.
std::vector<std::string> expected_command_line(const std::string& program, const std::string& script)
{
    return { program, script, "app", "--port", "0", "--exit-with-parent" };
}

std::set<int> open_fds(const std::string& fd_directory)
{
    // For /proc/self/fd the listing also holds the descriptor that the iteration itself uses. Two
    // listings still compare equal when nothing was opened in between, as that descriptor takes
    // the lowest free number both times.
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator(fd_directory))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::string status_field(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon keeps a field from matching a longer name that begins the same. For
        // "SigIgn:\t00" the value is looked for from index 7, past the tab.
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    // Also the result when the file cannot be opened, so a vanished child fails the comparison.
    return "(missing)";
}

// This thread's children, running or not yet reaped.
std::string child_pids()
{
    return test::read_file("/proc/self/task/" + std::to_string(::gettid()) + "/children");
}

// Both ends of a pipe have the same inode number, which lets a test match the child's end with the
// one held here.
ino_t inode_of_fd(int fd)
{
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_ino;
}

// stat follows links, so for an entry of /proc/<pid>/fd this is the inode of the open pipe and not
// of the link.
ino_t inode_of_path(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST(SpawnCore, passes_the_fixed_command_line_and_pipes_both_streams)
{
    Result<ChildProcess> child = spawn_core({ "/bin/bash", k_report_fixture });
    ASSERT_TRUE(child.ok()) << child.error().message;
    // Set up before the next assertions, since a failed one returns from the test at once.
    test::ReapOnExit reap { child->pid };
    ASSERT_TRUE(child->stdin_write.valid());
    ASSERT_TRUE(child->stdout_read.valid());

    EXPECT_EQ(read_report(child->stdout_read.get()), expected_command_line("/bin/bash", k_report_fixture));
    // Works only after the report has been read; otherwise its bytes would come back in place of
    // the echo.
    EXPECT_EQ(echo_through(*child, "through both pipes\n"), "through both pipes\n");
}

TEST(SpawnCore, looks_a_bare_node_up_on_path_and_keeps_the_bare_name)
{
    test::TemporaryDirectory bin;
    // Bash under the name node can run the fixture. The first PATH entry below does not exist, so
    // the search has to go on to this directory.
    fs::create_symlink("/bin/bash", bin / "node");
    // The fixture itself needs tr and cat from the system directories.
    ScopedPath path("/nonexistent-entry:" + bin.path() + ":/usr/bin:/bin");

    Result<ChildProcess> child = spawn_core({ "node", k_report_fixture });
    ASSERT_TRUE(child.ok()) << child.error().message;
    test::ReapOnExit reap { child->pid };

    EXPECT_EQ(read_report(child->stdout_read.get()), expected_command_line("node", k_report_fixture));
}

TEST(SpawnCore, child_starts_clean_whatever_the_shell_holds_ignores_or_blocks)
{
    // A descriptor opened without close-on-exec, as a careless library might.
    test::TemporaryDirectory scratch;
    // Stays open across the spawn, so a child that inherited it would show a fourth descriptor
    // below.
    UniqueFd leaky(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(leaky.valid());

    // Our standard error goes, for the spawn, to a pipe nobody else uses, so
    // the child's descriptor 2 can be told apart from any other.
    std::array<int, 2> stderr_pipe {};
    // These ends are close-on-exec, so they cannot be mistaken for a leak in the child.
    ASSERT_EQ(::pipe2(stderr_pipe.data(), O_CLOEXEC), 0);
    UniqueFd stderr_read(stderr_pipe[0]);
    UniqueFd stderr_write(stderr_pipe[1]);
    // The copy gets number 3 or higher, which keeps it out of the standard three.
    UniqueFd saved_stderr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    ASSERT_TRUE(saved_stderr.valid());

    // The shell ignores SIGPIPE; here SIGTERM too, and SIGUSR1 is blocked.
    struct sigaction ignore {};
    // Ignored signals stay ignored across exec, unlike handled ones, and the blocked mask is
    // inherited too. Both would reach the child unless the spawn resets them.
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    struct sigaction old_term {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old_term), 0);
    sigset_t block;
    sigset_t old_mask;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    ::dup2(stderr_write.get(), STDERR_FILENO);
    // No assertion stands between the redirection and the last restoring call: a failing one would
    // return with standard error still going to the pipe and the signals still changed.
    Result<ChildProcess> child = spawn_core({ "/bin/bash", k_report_fixture });
    ::dup2(saved_stderr.get(), STDERR_FILENO);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    ASSERT_TRUE(child.ok()) << child.error().message;
    test::ReapOnExit reap { child->pid };
    read_report(child->stdout_read.get());
    // The echo proves that the script has become cat. Before that, the shell may hold descriptors
    // of its own, such as the script it is reading, and the exact set below would not match.
    ASSERT_EQ(echo_through(*child, "ready\n"), "ready\n");

    std::string fd_directory = "/proc/" + std::to_string(child->pid) + "/fd";
    EXPECT_EQ(open_fds(fd_directory), (std::set<int> { 0, 1, 2 }));
    EXPECT_EQ(inode_of_path(fd_directory + "/0"), inode_of_fd(child->stdin_write.get()));
    EXPECT_EQ(inode_of_path(fd_directory + "/1"), inode_of_fd(child->stdout_read.get()));
    EXPECT_EQ(inode_of_path(fd_directory + "/2"), inode_of_fd(stderr_write.get()));
    // The mask is hexadecimal with signal n at bit n-1. SIGPIPE (13) and SIGTERM (15), had they
    // stayed ignored, would make it end in 5000.
    EXPECT_EQ(status_field(child->pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(status_field(child->pid, "SigBlk"), "0000000000000000");
}

// The shell sets some variables for its own libraries (GTK's renderer, where
// there is no GPU); the service gets the user's environment, and a variable
// the user had set already stays theirs.
TEST(SpawnCore, keeps_what_the_shell_set_for_itself_out_of_the_service)
{
    // Set directly and first, so that the variable already exists when set_for_own_process is
    // called for it.
    ASSERT_EQ(::setenv("TESSARINE_TEST_USERS", "the user's", 1), 0);
    set_for_own_process("TESSARINE_TEST_USERS", "the shell's");
    set_for_own_process("TESSARINE_TEST_SHELLS", "the shell's");
    ASSERT_STREQ(std::getenv("TESSARINE_TEST_USERS"), "the user's");
    ASSERT_STREQ(std::getenv("TESSARINE_TEST_SHELLS"), "the shell's");
    // Only the variable that was really set is listed; the one that kept the user's value is not.
    EXPECT_EQ(own_process_settings(), std::vector<std::string> { "TESSARINE_TEST_SHELLS" });

    Result<ChildProcess> child = spawn_core({ "/bin/bash", k_report_fixture });
    ASSERT_TRUE(child.ok()) << child.error().message;
    test::ReapOnExit reap { child->pid };
    read_report(child->stdout_read.get());
    ASSERT_EQ(echo_through(*child, "ready\n"), "ready\n");

    std::set<std::string> environment;
    std::string text = test::read_file("/proc/" + std::to_string(child->pid) + "/environ");
    // Each entry ends in a NUL: "A=1\0B=2\0" has them at 3 and 7 and yields "A=1" and "B=2".
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        environment.insert(text.substr(start, end - start));
    EXPECT_TRUE(environment.contains("TESSARINE_TEST_USERS=the user's"));
    // Bash adds variables of its own, so single entries are checked and not the whole set.
    for (const std::string& entry : environment)
        EXPECT_FALSE(entry.starts_with("TESSARINE_TEST_SHELLS")) << entry;
    // Shows that the rest of the environment was passed on, not just the variables set above.
    EXPECT_TRUE(environment.contains("PATH=" + std::string(std::getenv("PATH"))));
    ::unsetenv("TESSARINE_TEST_USERS");
    ::unsetenv("TESSARINE_TEST_SHELLS");
}

TEST(SpawnCore, failure_gives_the_error_text_and_leaves_nothing_open)
{
    test::TemporaryDirectory bundle;
    test::write_file(bundle / "runtime/node", "#!/bin/sh\n"); // not executable
    test::TemporaryDirectory empty_bin;
    // PATH holds one empty directory, so a bare node is not found even on a machine that has it
    // installed.
    ScopedPath path(empty_bin.path());

    struct FailureCase {
        const char* name;
        LaunchPlan plan;
        std::string message;
        int code;
    };
    // In the last row \xff gives one U+FFFD, and \xe2\x82, a sequence cut short by "x", gives one
    // for both bytes. \x80 cannot follow \xe0, so those two bytes give one each.
    const std::vector<FailureCase> cases = {
        { "node not on the search path", { "node", "/x/dist/bin/tessarine.cjs" },
            "could not start node /x/dist/bin/tessarine.cjs: No such file or directory (os error 2)", ENOENT },
        { "runtime not executable", { bundle / "runtime/node", bundle / "bin/tessarine.cjs" },
            "could not start " + bundle.path() + "/runtime/node " + bundle.path()
                + "/bin/tessarine.cjs: Permission denied (os error 13)",
            EACCES },
        { "runtime missing", { bundle / "runtime/gone", "/s.cjs" },
            "could not start " + bundle.path() + "/runtime/gone /s.cjs: No such file or directory (os error 2)", ENOENT },
        { "bytes that are not UTF-8 are shown as U+FFFD", { bundle / "r\xff\xe2\x82x/node", "/s\xe0\x80.cjs" },
            "could not start " + bundle.path()
                + "/r\uFFFD\uFFFDx/node /s\uFFFD\uFFFD.cjs: No such file or directory (os error 2)",
            ENOENT },
    };

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Taken anew for each row, so a leak is reported under the row that caused it.
        std::set<int> fds_before = open_fds("/proc/self/fd");
        std::string children_before = child_pids();

        Result<ChildProcess> child = spawn_core(row.plan);

        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().message, row.message);
        EXPECT_EQ(child.error().code, row.code);
        EXPECT_EQ(open_fds("/proc/self/fd"), fds_before);
        // A child made for a failed start stays in this list until it is waited for, so one that
        // was not reaped shows up here.
        EXPECT_EQ(child_pids(), children_before) << "a child was left behind";
    }
}

TEST(StartCore, runs_the_packaged_script_with_the_packaged_runtime)
{
    test::TemporaryDirectory bundle;
    // The file holds the shell fixture in spite of its .cjs name, which works because the runtime
    // linked below is bash.
    test::write_file(bundle / "bin/tessarine.cjs", test::read_file(k_report_fixture), true);
    fs::create_directories(bundle / "runtime");
    fs::create_symlink("/bin/bash", bundle / "runtime/node");
    test_support::FakeApp fake;
    fake.services->set_resource_directory(bundle.path());

    Result<ChildProcess> child = start_core(fake.app.resource_directory());
    ASSERT_TRUE(child.ok()) << child.error().message;
    test::ReapOnExit reap { child->pid };

    EXPECT_EQ(read_report(child->stdout_read.get()),
        expected_command_line(bundle / "runtime/node", bundle / "bin/tessarine.cjs"));
}

TEST(StartCore, without_a_bundle_reports_the_development_script_it_could_not_start)
{
    test::TemporaryDirectory empty_bin;
    // Makes the start fail for want of node, whether or not the development script has been built.
    ScopedPath path(empty_bin.path());
    test_support::FakeApp fake;
    fake.services->set_resource_directory(Error::text("no application bundle"));

    Result<ChildProcess> child = start_core(fake.app.resource_directory());

    ASSERT_FALSE(child.ok());
    // value() throws when the build carries no project directory, so this test needs the
    // development layout.
    EXPECT_EQ(child.error().message,
        "could not start node " + std::string(build_time_project_directory().value())
            + "/../dist/bin/tessarine.cjs: No such file or directory (os error 2)");
}

} // namespace
} // namespace tessarine
