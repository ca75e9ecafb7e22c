#include "core_service/status_message.h"

#include "config/app_context.h"
#include "platform/web_shell.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <sys/wait.h>

namespace tessarine {

namespace {

constexpr std::string_view k_main_window = k_main_window_label;

} // namespace

std::optional<std::string> json_string_literal(std::string_view text)
{
    // nlohmann's writer already escapes exactly the quote, the backslash and
    // the controls below U+0020 (short forms where JSON has them, otherwise
    // \u00xx in lower case); with ensure_ascii off everything else, U+007F,
    // U+2028 and U+2029 included, stays as it is. The strict handler throws
    // on bytes that are not UTF-8 instead of replacing or dropping them.
    try {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

std::string service_end_description(int wait_status)
{
    std::string how = WIFSIGNALED(wait_status) ? "signal " + std::to_string(WTERMSIG(wait_status))
                                               : "exit status " + std::to_string(WEXITSTATUS(wait_status));
    return "the local service ended (" + how + ")";
}

std::string status_script(std::string_view message)
{
    std::string literal = json_string_literal(message).value_or(R"("")");
    return "document.getElementById('status').textContent = " + literal + ";";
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
