#include "loading/status_text.h"

#include <nlohmann/json.hpp>

namespace tessarine {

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

std::string status_script(std::string_view message)
{
    // Text content, never markup: the message cannot add elements or run.
    std::string literal = json_string_literal(message).value_or(R"("")");
    return "document.getElementById('status').textContent = " + literal + ";";
}

} // namespace tessarine
