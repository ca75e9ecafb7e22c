#pragma once

// Child processes for tests: the shipped shell, a forked copy of the test
// binary that runs a WebShell itself, and the X11 command-line tools. Every
// child is killed and reaped when its owner goes, however the test ends, and
// dies with the test process (PR_SET_PDEATHSIG) if that is killed.

#include "base/result.h"
#include "base/unique_fd.h"
#include "support/deadline.h"

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine::test {

struct ChildStreams;

// How a child ended, comparable in assertions: EXPECT_EQ(status, ExitStatus::code(0)).
struct ExitStatus {
    bool signalled = false;
    int value = 0; // the exit code, or the signal number when signalled

    static ExitStatus code(int exit_code) { return { false, exit_code }; }
    static ExitStatus signal(int signal_number) { return { true, signal_number }; }
    static ExitStatus from_wait_status(int status);

    bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream&, const ExitStatus&);

// Changes to the test's own environment for a child: a value sets the
// variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct SpawnOptions {
    EnvironmentChanges environment;
    // Files that receive the child's standard output and error; empty keeps
    // the test's own. Standard input is always /dev/null.
    std::string stdout_path;
    std::string stderr_path;
};

struct CommandOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

class Subprocess {
public:
    // Starts `argv[0]` (looked up on the child's PATH when it has no slash).
    static Result<Subprocess> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    // Forks the test process; the child applies the options and ends with
    // _exit(body()), so it never returns into the test framework. Only for a
    // single-threaded parent that has not initialised a toolkit.
    static Result<Subprocess> fork(const std::function<int()>& body, const SpawnOptions& options = {});

    Subprocess(Subprocess&&) noexcept;
    Subprocess& operator=(Subprocess&&) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    // Kills (SIGKILL) and reaps the child if it has not been reaped yet.
    ~Subprocess();

    pid_t pid() const { return m_pid; }
    bool running();
    // Sends a signal to the child; false once it has been reaped.
    bool send_signal(int signal_number);
    // Reaps the child if it ends before the deadline.
    std::optional<ExitStatus> wait_for_exit(const Deadline& deadline);
    // SIGKILL and reap; the status it ended with.
    ExitStatus kill_and_reap();

private:
    static Result<Subprocess> spawn_with(const std::vector<std::string>& argv, const EnvironmentChanges&, const ChildStreams&);
    friend Result<CommandOutput> run_command(const std::vector<std::string>&, const Deadline&, const EnvironmentChanges&);

    explicit Subprocess(pid_t pid)
        : m_pid(pid)
    {
    }

    pid_t m_pid = -1;
    std::optional<ExitStatus> m_status;
};

// Runs a short command (xprop, xdotool, ...) to its end with both output
// streams captured; an error when it cannot start or outlives the deadline.
Result<CommandOutput> run_command(const std::vector<std::string>& argv, const Deadline& deadline = Deadline(),
    const EnvironmentChanges& environment = {});

// Processes below `ancestor` in the process tree, at any depth, as
// {pid, command name}: the name is the kernel's, at most 15 characters.
struct ProcessEntry {
    pid_t pid;
    std::string name;
};
std::vector<ProcessEntry> descendant_processes(pid_t ancestor);
// Whether a process with this id exists and is not a zombie.
bool process_alive(pid_t pid);

// The first executable `name` along the test's PATH, or "".
std::string find_on_path(const std::string& name);

} // namespace tessarine::test
