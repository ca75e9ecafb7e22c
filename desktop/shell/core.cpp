#include "shell/core.h"

#include "platform/web_shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <utility>

namespace tessarine {

namespace {

// A killed process is normally gone within a millisecond; one stuck in the
// kernel (a dead network file system, say) must not keep the shell from
// exiting. Once the shell has exited, init reaps whatever is left.
constexpr auto k_reap_deadline = std::chrono::seconds(2);

void reap_within(pid_t pid, std::chrono::steady_clock::duration deadline)
{
    auto const give_up = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::microseconds(100);
    while (true) {
        pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= give_up)
            return;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

void store_child(const App& app, ChildProcess child)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return; // the record is registered before the build; dropping the child closes its pipes

    std::lock_guard lock(core->mutex);
    core->child.reset();
    core->child.emplace(std::move(child));
}

void stop_core(const App& app)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return;

    // Held until the service has been reaped: the shell neither cleans up nor
    // exits before that.
    std::lock_guard lock(core->mutex);
    std::optional<ChildProcess> child = std::exchange(core->child, std::nullopt);
    if (!child)
        return;

    // kill() and waitpid() with 0 or -1 would reach whole process groups. The
    // service leads a group of its own: killing the group ends what it
    // started too. The group outlives its leader's death until the leader is
    // reaped, so its id cannot have been reused; the service itself is
    // signalled on its own as well, in case it left the group.
    bool has_process = child->pid > 1;
    if (has_process) {
        ::kill(-child->pid, SIGKILL);
        ::kill(child->pid, SIGKILL);
    }
    child->stdin_write.reset();
    if (has_process)
        reap_within(child->pid, k_reap_deadline);
    child->pidfd.reset();
    child->stdout_read.reset();
}

} // namespace tessarine
