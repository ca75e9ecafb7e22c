#include "shell/setup_hook.h"

#include "core_service/handshake.h"
#include "core_service/launcher.h"
#include "core_service/status_message.h"
#include "platform/web_shell.h"
#include "shell/core.h"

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
// the user worked with its page, says so and brings the start page back.
// Until mark_core_down no later launch starts another, so what is reported
// here reaches the window before a restart's fresh start page.
void on_service_end(const App& app, pid_t pid, ServiceEnd end)
{
    std::optional<int> status = reap_ended_core(app, pid);
    if (status && end == ServiceEnd::AfterHandshake) {
        write_to_standard_error("tessarine: " + service_end_description(*status) + "\n");
        if (auto window = app.find_window("main")) {
            app.show_start_page(*window);
            show_message(app, k_core_stopped);
        }
    }
    mark_core_down(app);
}

// Starts the service, stores it and starts its reader; reports a failure to
// start on standard error and on the start page.
void start_core_service(const App& app)
{
    App handle = app;
    auto child = start_core(handle);
    if (!child) {
        // The line on standard error comes before the page is asked to show it.
        write_to_standard_error("tessarine: " + child.error().message + "\n");
        show_message(handle, child.error().message);
        mark_core_down(handle);
        return;
    }

    const pid_t pid = child->pid;
    UniqueFd stdout_read = std::move(child->stdout_read);
    UniqueFd service_process = std::move(child->pidfd);
    // Stored before the reader exists, so the exit path finds it whatever the
    // reader does. Not stored when the app is quitting: it is stopped already.
    if (!store_child(handle, std::move(child.value())))
        return;
    try {
        std::thread(read_core_output, handle, std::move(stdout_read), std::move(service_process),
            [handle, pid](ServiceEnd end) { on_service_end(handle, pid, end); })
            .detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(stderr);
        // The process ends here without its exit path, which would stop the service.
        stop_core(handle);
        _exit(101);
    }
}

} // namespace

Result<void> setup_core_service(const App& app)
{
    start_core_service(app);
    return {};
}

void restart_core_service(const App& app)
{
    // Two later launches at once, or one while the app quits: only the
    // claim's winner starts a service, and store_child stops it if the app
    // quit meanwhile.
    if (!claim_core_restart(app))
        return;
    if (auto window = app.find_window("main"))
        app.show_start_page(*window);
    start_core_service(app);
}

} // namespace tessarine
