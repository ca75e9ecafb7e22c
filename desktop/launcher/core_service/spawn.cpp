#include "launcher/core_service/launch_plan.h"

#include "base/own_environment.h"
#include "base/utf8.h"
#include "launcher/core_service/service_mark.h"

#include <array>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace tessarine {

namespace {

// The child's end of a pipe is dup2()ed onto 0 or 1. Kept at 3 or above so
// that, when the shell was started with a standard stream closed, neither end
// lands on a standard descriptor of the shell or of the child.
int keep_above_standard_streams(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO)
        return 0;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return errno;
    fd.reset(moved);
    return 0;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

int make_pipe(Pipe& pipe)
{
    std::array<int, 2> fds {};
    if (::pipe2(fds.data(), O_CLOEXEC) < 0)
        return errno;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    if (int err = keep_above_standard_streams(pipe.read))
        return err;
    return keep_above_standard_streams(pipe.write);
}

// What the child needs between fork and exec, made before the fork: the
// child of a process with threads may only make calls that take no lock and
// allocate nothing.
struct ChildSetup {
    int input = -1;
    int output = -1;
    int report = -1; // the exec's errno goes here when it fails
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* environment = nullptr;
};

[[noreturn]] void fail_in_child(int report, int err)
{
    // Nothing to do if the shell stopped listening: it sees no report and
    // reaps an exit status of 127.
    [[maybe_unused]] ssize_t written = ::write(report, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildSetup& setup)
{
    // Marked before it runs a single instruction of its own, so that
    // whatever it starts at once (a double fork into a session of its own,
    // before the shell could mark it from outside) carries the mark too.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0) {
        rlim_t mark = service_mark(::getpid());
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= mark) {
            limit.rlim_cur = mark;
            ::setrlimit(RLIMIT_RTTIME, &limit);
        }
    }
    // A process group of its own, led by the child, so that the group can be
    // killed as one, grandchildren included.
    if (::setpgid(0, 0) != 0)
        fail_in_child(setup.report, errno);
    // Whatever the shell ignores (SIGPIPE, for one) must not leak into the
    // service: every signal starts at its default action, and none is
    // blocked. Handled signals go back to their defaults at exec anyway;
    // those glibc keeps for itself refuse, and are handled.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &by_default, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0)
        fail_in_child(setup.report, errno);
    // Everything the shell opens is close-on-exec already; this also covers
    // descriptors that libraries opened without the flag. Marked rather than
    // closed, so that the report stays open until the exec.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit files {};
        rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? files.rlim_cur : 65536;
        for (rlim_t fd = STDERR_FILENO + 1; fd < highest; ++fd)
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    // The search path is the shell's own, as for any program it starts.
    ::execvpe(setup.program, setup.argv, setup.environment);
    fail_in_child(setup.report, errno);
}

int spawn(const LaunchPlan& plan, ChildProcess& child)
{
    // The C interfaces below would cut a path at an embedded NUL and start
    // something else.
    if (plan.program.find('\0') != std::string::npos || plan.script.find('\0') != std::string::npos)
        return EINVAL;

    Pipe input;
    Pipe output;
    if (int err = make_pipe(input))
        return err;
    if (int err = make_pipe(output))
        return err;

    std::string arg_app = "app";
    std::string arg_port = "--port";
    std::string arg_zero = "0";
    std::string arg_exit = "--exit-with-parent";
    std::string program = plan.program;
    std::string script = plan.script;
    std::array<char*, 7> argv { program.data(), script.data(), arg_app.data(), arg_port.data(),
        arg_zero.data(), arg_exit.data(), nullptr };

    // The shell's own environment, but for the desktop's startup token (it
    // belongs to the shell's window, and a program the service starts would
    // otherwise spend it) and what the shell set for its own libraries.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with("DESKTOP_STARTUP_ID=") && !variable.starts_with("XDG_ACTIVATION_TOKEN=")
            && !is_own_process_setting(variable))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    Pipe report;
    if (int err = make_pipe(report))
        return err;
    const ChildSetup setup { input.read.get(), output.write.get(), report.write.get(), program.c_str(), argv.data(),
        environment.data() };

    // No signal handler of the shell may run in the child before it has set
    // them all back.
    sigset_t all;
    sigset_t held;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &held);
    const pid_t pid = ::fork();
    if (pid == 0)
        run_child(setup);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
    if (pid < 0)
        return fork_error;

    // The report's end closes at the child's exec, or carries why it failed:
    // a wait on the child's own few steps, never on what it runs.
    report.write.reset();
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        ::waitpid(pid, nullptr, 0);
        return exec_error;
    }
    // The child is ours and not yet waited for, so its pid cannot have been
    // reused.
    // Without pidfds (kernels before 5.3) the reader watches only the pipe.
    // (The system call directly: Debian 12's <sys/pidfd.h> lacks C linkage.)
    child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The child's ends close here, when `input` and `output` go out of scope.
    child.pid = pid;
    child.stdin_write = std::move(input.write);
    child.stdout_read = std::move(output.read);
    return 0;
}

} // namespace

Error start_error(const LaunchPlan& plan, int err)
{
    return Error { "could not start " + to_utf8_lossy(plan.program) + " " + to_utf8_lossy(plan.script) + ": "
            + Error::from_errno(err).message,
        err };
}

Result<ChildProcess> spawn_core(const LaunchPlan& plan)
{
    ChildProcess child;
    if (int err = spawn(plan, child))
        return start_error(plan, err);
    return child;
}

} // namespace tessarine
