#pragma once

// What the shell writes into the start page (index.html, beside this file):
// its status texts, and the script that puts one into the element `status`.

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// The core service's output ended (or a handshake's address could not be
// shown) before the window reached the service.
inline constexpr std::string_view k_core_start_failure = "Tessarine could not start its local service. Quit and open it again.";

// The core service ended while the user worked with its page, and there is
// no page of it left to keep (its web process went too): on the start page.
inline constexpr std::string_view k_core_stopped = "Tessarine's local service stopped. Open Tessarine again to restart it.";

// The page's web process died again soon after it had been reloaded once.
inline constexpr std::string_view k_page_stopped = "The page stopped working. Open Tessarine again to reload it.";

// The same, on the bar the window shows above the page it keeps, beside the
// button that starts the service again.
inline constexpr std::string_view k_core_stopped_bar = "Tessarine's local service stopped.";
inline constexpr std::string_view k_restart_button = "Restart";

// The text as a JSON string literal, quotes included: `"` and `\` escaped,
// \b \t \n \f \r, other controls below U+0020 as \u00xx (lower-case hex),
// everything else as UTF-8 unchanged. Nothing when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text);

// "document.getElementById('status').textContent = <literal>;", with the empty
// literal when the message cannot be encoded.
std::string status_script(std::string_view message);

} // namespace tessarine
