#pragma once

// The desktop's activation token travelling with a later launch. A compositor
// gives the focus to a running window only for a request that carries a
// token from the launch the user started (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11), so the later launch passes its token on.
//
// The activation message keeps its fields; the token rides in a trailer of
// three extra arguments after the real ones:
//
//     <real arguments...> "--tessarine-activation-token" <token> <number of real arguments>
//
// A receiver that knows the trailer recognises it only when the last
// argument is exactly the count of the arguments before the marker and the
// marker sits right there, so an ordinary command line is never read as one
// by accident. An older receiver sees three more arguments, which it ignores.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

inline constexpr std::string_view activation_token_marker = "--tessarine-activation-token";

// Tokens are short printable ASCII; anything else is not forwarded.
bool is_usable_activation_token(std::string_view token);

// The launch's token from its environment: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; nothing when neither holds a usable token.
std::optional<std::string> activation_token_from_environment(
    const std::function<const char*(const char*)>& get_variable);

// The arguments with the trailer appended; unchanged without a token.
std::vector<std::string> append_activation_token(std::vector<std::string> arguments,
    const std::optional<std::string>& token);

// Takes the trailer off the arguments and returns its token; when the
// arguments end in no well-formed trailer they stay as they are.
std::optional<std::string> take_activation_token(std::vector<std::string>& arguments);

} // namespace tessarine
