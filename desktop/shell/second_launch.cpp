#include "shell/second_launch.h"

#include "config/app_context.h"
#include "platform/web_shell.h"
#include "shell/core_record.h"
#include "shell/setup_hook.h"
#include "launcher/single_instance/activation_token.h"

namespace tessarine {

void bring_main_window_back(const App& app, std::vector<std::string> args, std::string)
{
    std::optional<std::string> token = take_activation_token(args);
    std::optional<Window> window = app.find_window(k_main_window_label);
    if (window) {
        // Focus acts only on a window that is visible and not minimised,
        // hence this order.
        app.restore_window(*window);
        app.show_window(*window);
        app.focus_window(*window, token);
    }
    // The later launch has ended, whether or not there was a window to
    // raise: the desktop's start-up feedback for it ends too.
    if (token)
        app.end_startup_notification(std::move(*token));
    // Opening the app again is how the user asks for a service that is gone,
    // or for its page when the window no longer shows it.
    if (window && !restart_core_service(app) && core_running(app))
        app.return_to_service(*window);
}

} // namespace tessarine
