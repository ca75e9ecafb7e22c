// The JSON string literal written into start-page scripts: for valid UTF-8 it
// is exactly the reference encoding (quote and backslash escaped, \b \t \n \f
// \r, other controls below U+0020 as \u00xx in lower case, everything else
// unchanged, U+2028 and U+2029 included) and a JSON parser reads it back as
// the input; for anything else there is no literal.

#include "fuzz/reference.h"

#include "loading/status_text.h"

#include <nlohmann/json.hpp>

using namespace tessarine;

namespace {

// The product's side, one call.
std::optional<std::string> product(std::string_view text)
{
    return json_string_literal(text);
}

std::string reference(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto literal = product(text);
    if (!fuzz::reference_valid_utf8(text)) {
        fuzz::check(!literal, "a literal was written for invalid UTF-8", text);
        return 0;
    }
    fuzz::check(literal.has_value(), "no literal for valid UTF-8", text);
    fuzz::check(*literal == reference(text), "the escapes differ from the rules", *literal);
    auto parsed = nlohmann::json::parse(*literal, nullptr, false);
    fuzz::check(parsed.is_string() && parsed.get<std::string>() == text, "the literal does not parse back to the input", *literal);
    return 0;
}
