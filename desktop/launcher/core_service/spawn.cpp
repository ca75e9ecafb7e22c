#include "launcher/core_service/launch_plan.h"

#include "base/utf8.h"
#include "launcher/core_service/service_mark.h"

#include <array>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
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

class SpawnFileActions {
public:
    SpawnFileActions()
    {
        m_error = ::posix_spawn_file_actions_init(&m_actions);
        m_initialised = m_error == 0;
    }
    ~SpawnFileActions()
    {
        if (m_initialised)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // Records the first failure; later steps are skipped.
    void dup2(int fd, int target)
    {
        if (m_error == 0)
            m_error = ::posix_spawn_file_actions_adddup2(&m_actions, fd, target);
    }
    void close_from(int lowest)
    {
        if (m_error == 0)
            m_error = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, lowest);
    }

    int error() const { return m_error; }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions {};
    int m_error = 0;
    bool m_initialised = false;
};

class SpawnAttributes {
public:
    SpawnAttributes()
    {
        m_error = ::posix_spawnattr_init(&m_attributes);
        m_initialised = m_error == 0;
    }
    ~SpawnAttributes()
    {
        if (m_initialised)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // Whatever the shell ignores or blocks (SIGPIPE, for one) must not leak
    // into the service: every catchable signal starts at its default action,
    // and none is blocked.
    void reset_signals()
    {
        if (m_error != 0)
            return;
        // Not sigfillset(): it leaves out the two real-time signals glibc keeps
        // for itself, and glibc's spawn then hands them to the child ignored.
        // The child's own C library installs its handlers for them when it
        // needs them; until then they should be at their defaults as well.
        sigset_t all;
        std::memset(&all, 0xff, sizeof all);
        sigset_t none;
        ::sigemptyset(&none);
        if ((m_error = ::posix_spawnattr_setsigdefault(&m_attributes, &all)) != 0)
            return;
        if ((m_error = ::posix_spawnattr_setsigmask(&m_attributes, &none)) != 0)
            return;
        m_flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        m_error = ::posix_spawnattr_setflags(&m_attributes, m_flags);
    }

    // A process group of its own, led by the child, so that the group can be
    // killed as one, grandchildren included.
    void own_process_group()
    {
        if (m_error != 0)
            return;
        if ((m_error = ::posix_spawnattr_setpgroup(&m_attributes, 0)) != 0)
            return;
        m_flags |= POSIX_SPAWN_SETPGROUP;
        m_error = ::posix_spawnattr_setflags(&m_attributes, m_flags);
    }

    int error() const { return m_error; }
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes {};
    short m_flags = 0;
    int m_error = 0;
    bool m_initialised = false;
};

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

    SpawnFileActions actions;
    actions.dup2(input.read.get(), STDIN_FILENO);
    actions.dup2(output.write.get(), STDOUT_FILENO);
    // Everything the shell opens is close-on-exec already; this also covers
    // descriptors that libraries opened without the flag.
    actions.close_from(STDERR_FILENO + 1);
    if (actions.error() != 0)
        return actions.error();

    SpawnAttributes attributes;
    attributes.reset_signals();
    attributes.own_process_group();
    if (attributes.error() != 0)
        return attributes.error();

    std::string arg_app = "app";
    std::string arg_port = "--port";
    std::string arg_zero = "0";
    std::string arg_exit = "--exit-with-parent";
    std::string program = plan.program;
    std::string script = plan.script;
    std::array<char*, 7> argv { program.data(), script.data(), arg_app.data(), arg_port.data(),
        arg_zero.data(), arg_exit.data(), nullptr };

    // The shell's own environment, but for the desktop's startup token: it
    // belongs to the shell's window, and a program the service starts would
    // otherwise spend it.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with("DESKTOP_STARTUP_ID=") && !variable.starts_with("XDG_ACTIVATION_TOKEN="))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    pid_t pid = -1;
    if (int err = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment.data()))
        return err;

    // The child is ours and not yet waited for, so its pid cannot have been
    // reused. It has only just started what it was given, which has started
    // nothing yet; whatever escapes the marking stays in its process group.
    mark_service(pid);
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
