/*
 * Carries a desktop activation token inside a plain argument list. The sending side picks a usable
 * token from the environment and appends the trailer; the receiving side checks the trailer from
 * its end and strips it. Both apply the same token test, so what one appends the other accepts.
 */
#include "launcher/single_instance/activation_token.h"

#include <charconv>

namespace tessarine {

namespace {

// Trailer: marker, token, count.
constexpr std::size_t k_trailer_size = 3;
// Real tokens are a few dozen characters; this leaves ample room.
constexpr std::size_t k_token_limit = 1024;

// Only the canonical decimal form: "7", not "07", "+7" or " 7".
std::optional<std::size_t> parse_count(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "7x" gives 7 with end short of the text; a
    // number too large for size_t sets ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

bool is_usable_activation_token(std::string_view token)
{
    if (token.empty() || token.size() > k_token_limit)
        return false;
    // Space is refused too, and a byte above 0x7f fails one of the bounds whether char is signed
    // or not.
    for (char c : token)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

std::optional<std::string> activation_token_from_environment(const std::function<const char*(const char*)>& get_variable)
{
    for (const char* name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" }) {
        const char* value = get_variable(name);
        if (value && is_usable_activation_token(value))
            return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::string> append_activation_token(std::vector<std::string> arguments, const std::optional<std::string>& token)
{
    if (!token || !is_usable_activation_token(*token))
        return arguments;
    const std::size_t count = arguments.size();
    arguments.emplace_back(activation_token_marker);
    arguments.push_back(*token);
    arguments.push_back(std::to_string(count));
    return arguments;
}

std::optional<std::string> take_activation_token(std::vector<std::string>& arguments)
{
    if (arguments.size() < k_trailer_size)
        return std::nullopt;
    // The size check above keeps this from wrapping. For app, file, marker, token, "2" the size is
    // 5 and real is 2, which matches the count, and index 2 holds the marker.
    const std::size_t real = arguments.size() - k_trailer_size;
    std::optional<std::size_t> count = parse_count(arguments.back());
    if (!count || *count != real || arguments[real] != activation_token_marker)
        return std::nullopt;
    std::string token = arguments[real + 1];
    if (!is_usable_activation_token(token))
        return std::nullopt;
    arguments.resize(real);
    return token;
}

} // namespace tessarine
