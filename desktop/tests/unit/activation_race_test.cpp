#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessarine {
namespace {

// A launch run as a separate process: the activation_launch tool (see
// tools/activation_launch.cpp), given the socket path and the number of
// hand-overs to wait for.
constexpr const char* report_prefix = "activation-child: ";

struct Launch {
    pid_t pid = -1;
    int stdin_write = -1;
    int stdout_read = -1;
};

Launch start_launch(const std::string& path, std::size_t expected, const std::optional<std::string>& private_directory)
{
    std::string tool = TESSARINE_ACTIVATION_LAUNCH;
    std::string socket_path = path;
    std::string expect = std::to_string(expected);
    std::string directory = private_directory.value_or("");
    std::vector<char*> argv = { tool.data(), socket_path.data(), expect.data() };
    if (private_directory)
        argv.push_back(directory.data());
    argv.push_back(nullptr);

    // Close-on-exec pipes: each child gets only its own ends, as 0 and 1, so
    // the running instance sees its standard input close when the test says so.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    Launch launch;
    int spawned = ::posix_spawn(&launch.pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return {};
    }
    launch.stdin_write = in[1];
    launch.stdout_read = out[0];
    return launch;
}

// Reads the child's output until a report line or the end; the report
// without its prefix, or nothing.
std::optional<std::string> read_report(int fd)
{
    std::string pending;
    char chunk[512];
    while (true) {
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line.starts_with(report_prefix))
                return line.substr(std::strlen(report_prefix));
        }
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

int exit_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A socket file nobody listens on, as an instance that was killed leaves it.
void leave_stale_socket(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

TEST(ActivationRace, launches_started_together_leave_exactly_one_running_instance)
{
    constexpr std::size_t launches = 20;
    struct Row {
        const char* name;
        bool stale_file;
        bool private_directory; // as launches without a runtime directory
    };
    const Row rows[] = {
        { "no socket file", false, false },
        { "stale socket file", true, false },
        { "in a private directory made by the first to come", false, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory dir; // private, so tests never meet the real socket path
        std::string path = dir.path() + "/app_si.sock";
        if (row.stale_file)
            leave_stale_socket(path);

        std::optional<std::string> private_directory;
        if (row.private_directory)
            private_directory = dir.path() + "/private";
        std::vector<Launch> started;
        for (std::size_t i = 0; i < launches; ++i) {
            started.push_back(start_launch(path, launches - 1, private_directory));
            ASSERT_GT(started.back().pid, 0);
        }
        // Every child is up and waiting; let them all go at once.
        for (const Launch& launch : started)
            ASSERT_EQ(::write(launch.stdin_write, "g", 1), 1);

        std::vector<std::size_t> first;
        for (std::size_t i = 0; i < launches; ++i) {
            std::optional<std::string> report = read_report(started[i].stdout_read);
            if (report == "first")
                first.push_back(i);
            else
                EXPECT_EQ(report, std::nullopt) << "launch " << i;
        }
        EXPECT_EQ(first.size(), 1u);

        for (std::size_t i = 0; i < launches; ++i) {
            ::close(started[i].stdin_write);
            if (std::find(first.begin(), first.end(), i) != first.end()) {
                EXPECT_EQ(read_report(started[i].stdout_read), "received " + std::to_string(launches - 1));
                EXPECT_EQ(exit_status(started[i].pid), 3);
            } else {
                EXPECT_EQ(exit_status(started[i].pid), 0) << "launch " << i << " did not hand over";
            }
            ::close(started[i].stdout_read);
        }
        // Nothing is left once the instance has ended, the directory included.
        EXPECT_FALSE(std::filesystem::exists(path));
        if (private_directory) {
            EXPECT_FALSE(std::filesystem::exists(*private_directory));
        }
    }
}

} // namespace
} // namespace tessarine
