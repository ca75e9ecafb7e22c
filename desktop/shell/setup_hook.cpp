#include "shell/setup_hook.h"

#include "config/app_context.h"
#include "core_service/handshake.h"
#include "launcher/core_service/launch_plan.h"
#include "core_service/status_message.h"
#include "platform/web_shell.h"
#include "shell/core_record.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tessarine {

namespace {

void write_to_standard_error(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// On the reader's thread, once: reaps the service and, when it ended while
// the user worked with its page, says so: the window keeps the page under a
// bar whose Restart starts the service again. Until mark_core_down no later
// launch starts another, so what is reported here reaches the window before
// a restart does.
void on_service_end(const App& app, pid_t pid, ServiceEnd end)
{
    std::optional<int> status = reap_ended_core(app, pid);
    if (status && end == ServiceEnd::AfterHandshake) {
        write_to_standard_error("tessarine: " + service_end_description(*status) + "\n");
        if (auto window = app.find_window(k_main_window_label))
            app.show_service_stopped(*window, [app] { restart_core_service(app); });
    }
    mark_core_down(app);
}

// Starts the service; a failure to start is reported on standard error and
// on the start page.
std::optional<ChildProcess> start_reported(const App& app)
{
    auto child = start_core(app.resource_directory());
    if (!child) {
        // The line on standard error comes before the page is asked to show it.
        write_to_standard_error("tessarine: " + child.error().message + "\n");
        show_message(app, child.error().message);
        return std::nullopt;
    }
    return std::move(child.value());
}

// The reader thread for a stored service.
void read_in_the_background(const App& app, pid_t pid, UniqueFd stdout_read, UniqueFd service_process)
{
    try {
        std::thread(read_core_output, app, std::move(stdout_read), std::move(service_process),
            [app, pid](ServiceEnd end) { on_service_end(app, pid, end); })
            .detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(stderr);
        // The process ends here without its exit path, which would stop the service.
        stop_core(app);
        _exit(101);
    }
}

} // namespace

Result<void> setup_core_service(const App& app, const std::optional<std::string>& start_failure)
{
    if (auto* windows = app.get_state<WindowsCreated>())
        windows->open();
    if (start_failure) {
        show_message(app, *start_failure);
        mark_core_down(app);
    }
    return {};
}

void read_started_core_service(const App& app)
{
    Core* core = app.get_state<Core>();
    if (core == nullptr)
        return;
    pid_t pid = -1;
    UniqueFd stdout_read;
    UniqueFd service_process;
    {
        std::lock_guard lock(core->mutex);
        if (!core->child || core->state != CoreState::Running)
            return;
        pid = core->child->pid;
        stdout_read = std::move(core->child->stdout_read);
        service_process = std::move(core->child->pidfd);
    }
    read_in_the_background(app, pid, std::move(stdout_read), std::move(service_process));
}

bool restart_core_service(const App& app)
{
    pid_t pid = -1;
    UniqueFd stdout_read;
    UniqueFd service_process;
    bool restarted = restart_core(app, [&]() -> std::optional<ChildProcess> {
        // Before the start, so that its failure texts come after.
        if (auto window = app.find_window(k_main_window_label))
            app.service_restarting(*window);
        std::optional<ChildProcess> child = start_reported(app);
        if (child) {
            pid = child->pid;
            stdout_read = std::move(child->stdout_read);
            service_process = std::move(child->pidfd);
        }
        return child;
    });
    // Stored by now, so the exit path finds it whatever the reader does.
    if (stdout_read)
        read_in_the_background(app, pid, std::move(stdout_read), std::move(service_process));
    return restarted;
}

} // namespace tessarine
