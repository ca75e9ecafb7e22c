#include "shell/core_record.h"

#include "launcher/core_service/stop_service.h"
#include "platform/web_shell.h"

#include <utility>

namespace tessarine {

bool store_child(const App& app, ChildProcess child)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return false; // the record is registered before the build; dropping the child closes its pipes

    std::lock_guard lock(core->mutex);
    if (core->state == CoreState::Stopped) {
        // A later launch started it while the app was quitting.
        stop_service(child);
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
        stop_service(*child);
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
    return stop_service(*child);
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
