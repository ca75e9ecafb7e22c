/*
 * Starts children by fork, with or without exec, and follows them until they are reaped. The
 * parent opens the redirections and, for exec, builds the argument and environment arrays before
 * it forks; the child then applies the streams and resets its signals. m_pid and m_status carry
 * the state afterwards: a child is owned while m_pid is positive and m_status is empty, and once a
 * status is stored its pid is not signalled or waited for again. The functions at the end look at
 * other processes through /proc and at programs on the PATH.
 */
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessarine::test {

// The redirections of a child, opened in the parent so that the child only
// has to dup2 them; an invalid `out` or `err` keeps the test's own stream.
struct ChildStreams {
    UniqueFd in, out, err;
};

namespace {

Result<UniqueFd> open_fd(const std::string& path, int flags)
{
    // Close-on-exec keeps this descriptor out of programs started later; the child passes on only
    // the copies made by dup2, which do not inherit the flag.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error::from_syscall(("open " + path).c_str(), errno);
    return UniqueFd(fd);
}

// The test's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const EnvironmentChanges& changes)
{
    std::vector<std::string> result;
    // Inherited entries named in the changes are dropped here, whether they are to be replaced or
    // removed. The loop below adds back those with a value, so no name appears twice because of a
    // change.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string name(text.substr(0, text.find('=')));
        if (!changes.contains(name))
            result.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// exec has used them. The closing null is the end marker that exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

Result<ChildStreams> open_streams(const SpawnOptions& options)
{
    // An early return closes whatever was opened so far, since each descriptor is owned by its
    // UniqueFd.
    ChildStreams streams;
    auto in = open_fd("/dev/null", O_RDONLY);
    if (!in)
        return in.error();
    streams.in = std::move(*in);
    if (!options.stdout_path.empty()) {
        auto out = open_fd(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
        if (!out)
            return out.error();
        streams.out = std::move(*out);
    }
    if (!options.stderr_path.empty()) {
        auto err = open_fd(options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
        if (!err)
            return err.error();
        streams.err = std::move(*err);
    }
    return streams;
}

// In the child, straight after fork: async-signal-safe calls only.
void become_child(const ChildStreams& streams, pid_t parent)
{
    // A killed test run must not leave apps behind on the display.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would ever arrive. The child has
    // a different parent by then, so it ends itself.
    if (::getppid() != parent)
        _exit(127);
    ::dup2(streams.in.get(), STDIN_FILENO);
    if (streams.out)
        ::dup2(streams.out.get(), STDOUT_FILENO);
    if (streams.err)
        ::dup2(streams.err.get(), STDERR_FILENO);
    // The test binary may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exec resets handlers but leaves ignored signals ignored, and a child that only forks keeps
    // both, so the defaults are restored explicitly.
    for (int signal_number : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD })
        ::signal(signal_number, SIG_DFL);
}

} // namespace

ExitStatus ExitStatus::from_wait_status(int status)
{
    // A child ended by SIGKILL gives {true, 9}, and one that called exit(3) gives {false, 3}.
    // WEXITSTATUS has a meaning only for a normal exit, so the signal case is tested first.
    if (WIFSIGNALED(status))
        return signal(WTERMSIG(status));
    return code(WEXITSTATUS(status));
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
    if (status.signalled)
        return out << "killed by signal " << status.value << " (" << strsignal(status.value) << ")";
    return out << "exit status " << status.value;
}

Result<Subprocess> Subprocess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    auto streams = open_streams(options);
    if (!streams)
        return streams.error();
    // The streams are closed in the parent when this function returns; by then the child has its
    // own copies.
    return spawn_with(argv, options.environment, *streams);
}

Result<Subprocess> Subprocess::spawn_with(const std::vector<std::string>& argv, const EnvironmentChanges& changes, const ChildStreams& streams)
{
    if (argv.empty())
        return Error::text("no program to start");
    // exec takes non-const char pointers, hence the copy. All four arrays are built before fork
    // because allocating memory in the child is not async-signal-safe.
    std::vector<std::string> arguments = argv;
    std::vector<char*> argument_pointers = pointers_to(arguments);
    std::vector<std::string> environment = environment_with(changes);
    std::vector<char*> environment_pointers = pointers_to(environment);

    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), so the parent reads end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return Error::from_syscall("pipe2", errno);
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    // Taken before fork so that the child can compare it with getppid().
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return Error::from_syscall("fork", errno);
    if (pid == 0) {
        become_child(streams, parent);
        // execvp searches the PATH of `environ`, so the child's own PATH applies.
        environ = environment_pointers.data();
        ::execvp(argument_pointers[0], argument_pointers.data());
        // Saved at once, because the write below may change errno.
        int error = errno;
        (void)!::write(report_write.get(), &error, sizeof error);
        // _exit skips destructors, exit handlers and buffered output, which are copies of the
        // test's own.
        _exit(127);
    }
    // While the parent held a write end of its own, the read below would never reach end of file
    // after a successful exec.
    report_write.reset();
    // From here on the object owns the child, so every return path either hands it over or reaps
    // it.
    Subprocess child(pid);
    int error = 0;
    ssize_t got;
    do
        got = ::read(report_read.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    // A whole int means that exec failed and holds its errno. End of file gives 0 and leaves the
    // child to the caller; a child that exits in become_child also looks like this and shows up
    // later as exit status 127.
    if (got == sizeof error) {
        child.wait_for_exit(Deadline());
        return Error::from_syscall(("exec " + argv[0]).c_str(), error);
    }
    return child;
}

Result<Subprocess> Subprocess::fork(const std::function<int()>& body, const SpawnOptions& options)
{
    auto streams = open_streams(options);
    if (!streams)
        return streams.error();
    // Text still in the stdio buffers would be copied by fork and written twice, once by each
    // process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return Error::from_syscall("fork", errno);
    if (pid == 0) {
        become_child(*streams, parent);
        // Unlike in spawn_with, the child goes on running the test binary, so its own environment
        // is edited in place instead of being replaced for exec.
        for (const auto& [name, value] : options.environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        int status = 1;
        // An exception must not unwind into the copied test framework, which would then go on
        // running tests in the child. It becomes exit status 125.
        try {
            status = body();
        } catch (...) {
            status = 125;
        }
        // _exit does not flush stdio, so output from the body would be lost without this.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return Subprocess(pid);
}

// The source is left with pid -1, so its destructor does not kill the child that has moved here.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept
{
    if (this != &other) {
        // The child held so far has no other owner, so it is ended before its pid is overwritten.
        if (m_pid > 0 && !m_status)
            kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

Subprocess::~Subprocess()
{
    if (m_pid > 0 && !m_status)
        kill_and_reap();
}

bool Subprocess::running()
{
    // A reaped pid may be reused by the system, so it is not waited for again.
    if (m_pid <= 0 || m_status)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child lives. When it has ended, this call is also what reaps it,
    // so the status must be kept now: it can be fetched only once.
    pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        m_status = ExitStatus::from_wait_status(status);
        return false;
    }
    return true;
}

bool Subprocess::send_signal(int signal_number)
{
    // An unreaped child keeps its pid even after it has ended, so the signal cannot reach another
    // process as long as m_status is empty.
    if (m_pid <= 0 || m_status)
        return false;
    return ::kill(m_pid, signal_number) == 0;
}

std::optional<ExitStatus> Subprocess::wait_for_exit(const Deadline& deadline)
{
    // running() stores the status as a side effect, which is what gets returned. After a timeout
    // the result is empty, the child is left alone and the call may be repeated.
    poll_until(deadline, [&] { return !running(); }, std::chrono::milliseconds(10));
    return m_status;
}

ExitStatus Subprocess::kill_and_reap()
{
    // A second call returns the status already stored. An object without a child, such as one
    // moved from, reports SIGKILL.
    if (m_status || m_pid <= 0)
        return m_status.value_or(ExitStatus::signal(SIGKILL));
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(m_pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // The child may have ended by itself before the signal came, so its real status is used;
    // SIGKILL is assumed only when waitpid fails.
    m_status = got == m_pid ? ExitStatus::from_wait_status(status) : ExitStatus::signal(SIGKILL);
    return *m_status;
}

Result<CommandOutput> run_command(const std::vector<std::string>& argv, const Deadline& deadline, const EnvironmentChanges& environment)
{
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return Error::from_syscall("pipe2", errno);
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return Error::from_syscall("pipe2", errno);
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    auto in = open_fd("/dev/null", O_RDONLY);
    if (!in)
        return in.error();
    // The read ends stay with the parent. Being close-on-exec, they are not passed to the command.
    ChildStreams streams { std::move(*in), std::move(out_write), std::move(err_write) };
    auto child = Subprocess::spawn_with(argv, environment, streams);
    // Only the child may hold the write ends, or the reads below never end.
    streams = {};
    if (!child)
        return child.error();

    CommandOutput output;
    // Both pipes are drained together. Reading one to its end first could hang: the command may
    // block on the other once that pipe is full.
    struct pollfd fds[2] = { { out_read.get(), POLLIN, 0 }, { err_read.get(), POLLIN, 0 } };
    std::string* sinks[2] = { &output.out, &output.err };
    int open_streams_left = 2;
    while (open_streams_left > 0) {
        int ready = ::poll(fds, 2, deadline.poll_timeout());
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means that the deadline has passed. Returning destroys `child`, which kills and
        // reaps the command.
        if (ready <= 0)
            return Error::text(argv[0] + " did not finish in time");
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN when the writer has closed. It still has to lead to
            // a read, whose result of 0 ends the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[8192];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips entries with a negative descriptor, so a finished stream does not
                // wake it again. The UniqueFd still closes the real one.
                fds[i].fd = -1;
                --open_streams_left;
            }
        }
    }
    // A command may close its outputs before it exits, so its end is awaited separately under the
    // same deadline.
    auto status = child->wait_for_exit(deadline);
    if (!status)
        return Error::text(argv[0] + " did not finish in time");
    output.status = *status;
    return output;
}

std::vector<ProcessEntry> descendant_processes(pid_t ancestor)
{
    struct Entry {
        pid_t pid;
        pid_t parent;
        std::string name;
    };
    std::vector<Entry> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* item = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(item->d_name, &end, 10);
            // Only names that are wholly numeric are processes; "self" and "meminfo" are skipped.
            if (pid <= 0 || *end)
                continue;
            // A process that ends between the listing and the read leaves an empty text.
            std::string stat = read_file("/proc/" + std::string(item->d_name) + "/stat");
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            auto open = stat.find('(');
            // Taking the last parenthesis keeps odd names whole: "42 (a) b) S 7" gives the name
            // "a) b", state S and parent 7.
            auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open)
                continue;
            std::istringstream rest(stat.substr(close + 1));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (state == 'Z')
                continue;
            all.push_back({ static_cast<pid_t>(pid), static_cast<pid_t>(parent), stat.substr(open + 1, close - open - 1) });
        }
        ::closedir(proc);
    }
    std::vector<ProcessEntry> found;
    // Walks down from the ancestor, which is not part of the result itself. Each process found is
    // queued in turn so that its own children are looked up in the same snapshot.
    std::vector<pid_t> frontier { ancestor };
    while (!frontier.empty()) {
        pid_t parent = frontier.back();
        frontier.pop_back();
        for (const Entry& entry : all) {
            if (entry.parent == parent) {
                found.push_back({ entry.pid, entry.name });
                frontier.push_back(entry.pid);
            }
        }
    }
    return found;
}

bool process_alive(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    // A process that is gone reads as an empty text. The state stands two characters after the
    // last parenthesis: in "42 (sh) S 1" that is at 6 and the S at 8.
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    return stat[close + 2] != 'Z';
}

std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // An empty element means the current directory: "/usr/bin::/bin" also tries "./" plus the
        // name, between the other two.
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

} // namespace tessarine::test
