#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class App;

inline constexpr std::string_view k_core_stopped = "Tessarine's local service stopped. Open Tessarine again to restart it.";

// "the local service ended (exit status N)" or "(signal N)", for a wait
// status as waitpid reports it.
std::string service_end_description(int wait_status);

// The text as a JSON string literal, quotes included: `"` and `\` escaped,
// \b \t \n \f \r, other controls below U+0020 as \u00xx (lower-case hex),
// everything else as UTF-8 unchanged. Nothing when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text);

// "document.getElementById('status').textContent = <literal>;", with the empty
// literal when the message cannot be encoded.
std::string status_script(std::string_view message);

// Writes the message into the start page's element `status` of window `main`,
// from any thread. Silent on every failure.
void show_message(const App& app, std::string_view message);

} // namespace tessarine
