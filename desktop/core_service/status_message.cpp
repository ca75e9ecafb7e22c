/*
 * Words a service's exit for the user and puts text on the start page by running a generated
 * script in the main window. The two functions share no state.
 */
#include "core_service/status_message.h"

#include "config/app_context.h"
#include "loading/status_text.h"
#include "platform/web_shell.h"

#include <exception>
#include <sys/wait.h>

namespace tessarine {

namespace {

constexpr std::string_view k_main_window = k_main_window_label;

} // namespace

std::string service_end_description(int wait_status)
{
    // WTERMSIG means something only when WIFSIGNALED holds, so that is tested first: on Linux,
    // status 9 gives "signal 9" and 256 gives "exit status 1".
    std::string how = WIFSIGNALED(wait_status) ? "signal " + std::to_string(WTERMSIG(wait_status))
                                               : "exit status " + std::to_string(WEXITSTATUS(wait_status));
    return "the local service ended (" + how + ")";
}

void show_message(const App& app, std::string_view message)
{
    try {
        auto window = app.find_window(k_main_window);
        if (!window)
            return;
        app.run_script(*window, status_script(message));
    } catch (const std::exception&) {
        // Nothing the caller could do about it; the start page keeps its text.
    }
}

} // namespace tessarine
