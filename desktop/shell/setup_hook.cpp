#include "shell/setup_hook.h"

#include "core_service/handshake.h"
#include "core_service/launcher.h"
#include "core_service/status_message.h"
#include "platform/web_shell.h"
#include "shell/core.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tessarine {

Result<void> setup_core_service(const App& app)
{
    App handle = app;
    auto child = start_core(handle);
    if (!child) {
        // The line on standard error comes before the page is asked to show it.
        std::string line = "tessarine: " + child.error().message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        show_message(handle, child.error().message);
        return {};
    }

    UniqueFd stdout_read = std::move(child->stdout_read);
    UniqueFd service_process = std::move(child->pidfd);
    // Stored before the reader exists, so the exit path finds it whatever the reader does.
    store_child(handle, std::move(child.value()));
    try {
        std::thread(read_core_output, handle, std::move(stdout_read), std::move(service_process)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(stderr);
        // The process ends here without its exit path, which would stop the service.
        stop_core(handle);
        _exit(101);
    }
    return {};
}

} // namespace tessarine
