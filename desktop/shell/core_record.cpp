#include "shell/core_record.h"

#include "core_service/service_mark.h"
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

// The wait status once reaped; nothing on a failure or at the deadline.
std::optional<int> reap_within(pid_t pid, std::chrono::steady_clock::duration deadline)
{
    auto const give_up = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::microseconds(100);
    while (true) {
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return status;
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= give_up)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

// Kills and reaps the child; its wait status, if it could be reaped in time.
std::optional<int> stop_child(ChildProcess& child)
{
    // kill() and waitpid() with 0 or -1 would reach whole process groups. The
    // service leads a group of its own: killing the group ends what it
    // started too. The group outlives its leader's death until the leader is
    // reaped, so its id cannot have been reused; the service itself is
    // signalled on its own as well, in case it left the group.
    // What left the group (a new session, a double fork) still carries
    // the service's mark, and goes too; the service, unreaped, keeps its pid
    // and with it its mark to itself meanwhile. Nothing of that is waited
    // for: whoever is the parent by then, or init, reaps it.
    std::optional<int> status;
    bool has_process = child.pid > 1;
    if (has_process) {
        ::kill(-child.pid, SIGKILL);
        ::kill(child.pid, SIGKILL);
        kill_marked(service_mark(child.pid));
    }
    child.stdin_write.reset();
    if (has_process)
        status = reap_within(child.pid, k_reap_deadline);
    child.pidfd.reset();
    child.stdout_read.reset();
    return status;
}

} // namespace

bool store_child(const App& app, ChildProcess child)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return false; // the record is registered before the build; dropping the child closes its pipes

    std::lock_guard lock(core->mutex);
    if (core->state == CoreState::Stopped) {
        // A later launch started it while the app was quitting.
        stop_child(child);
        return false;
    }
    core->child.reset();
    core->child.emplace(std::move(child));
    core->state = CoreState::Running;
    return true;
}

void stop_core(Core& core)
{
    // Held until the service has been reaped: the shell neither cleans up nor
    // exits before that.
    std::lock_guard lock(core.mutex);
    core.state = CoreState::Stopped;
    std::optional<ChildProcess> child = std::exchange(core.child, std::nullopt);
    if (child)
        stop_child(*child);
}

void stop_core(const App& app)
{
    if (Core* core = app.get_state<Core>())
        stop_core(*core);
}

std::optional<int> reap_ended_core(const App& app, pid_t pid)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return std::nullopt;

    // Only the record's own child is reaped, under the lock: once reaped its
    // pid may be reused, and nothing else may signal it by then.
    std::lock_guard lock(core->mutex);
    if (!core->child || core->child->pid != pid || core->state != CoreState::Running)
        return std::nullopt;
    std::optional<ChildProcess> child = std::exchange(core->child, std::nullopt);
    core->state = CoreState::Settling;
    // What the service started goes with it, as it would at exit: the next
    // service must not meet the last one's leftovers, and at exit nothing
    // would know of them any more.
    return stop_child(*child);
}

void mark_core_down(const App& app)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return;
    std::lock_guard lock(core->mutex);
    if (core->state == CoreState::Settling)
        core->state = CoreState::Down;
}

bool core_running(const App& app)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return false;
    std::lock_guard lock(core->mutex);
    return core->state == CoreState::Running;
}

bool restart_core(const App& app, const std::function<std::optional<ChildProcess>()>& start)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return false;
    std::lock_guard lock(core->mutex);
    if (core->state != CoreState::Down)
        return false;
    std::optional<ChildProcess> child = start();
    if (child) {
        core->child.emplace(std::move(*child));
        core->state = CoreState::Running;
    }
    return true;
}

} // namespace tessarine
