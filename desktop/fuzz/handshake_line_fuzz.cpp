// One line from the service's output, as the reader hands it to the handshake
// test (valid UTF-8, no LF), against a reference of the handshake rules: after
// trimming Unicode white space the line must be exactly one JSON text, an
// object whose last "url" member is a string holding an absolute URL. A raw
// NUL byte can never be part of a JSON text, so a line holding one is never a
// handshake, whatever follows it.

#include "fuzz/reference.h"

#include "core_service/handshake.h"
#include "url/url.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using namespace tessarine;

// The product's side, kept to one call.
std::optional<std::string> product(std::string_view line)
{
    return handshake_url(line);
}

std::optional<std::string> reference(std::string_view line)
{
    if (line.find('\0') != std::string_view::npos)
        return std::nullopt; // JSON has no place for a raw NUL
    std::string text = fuzz::reference_trim(line);
    // nlohmann's parser skips a leading byte order mark; JSON has none.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // The whole text as one document: trailing text fails it. Repeated keys
    // keep the last value.
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    auto member = document.find("url");
    if (member == document.end() || !member->is_string())
        return std::nullopt;
    return parse_absolute_url(member->get<std::string>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // The reader never hands over a line with LF or invalid UTF-8.
    if (line.find('\n') != std::string_view::npos || !fuzz::reference_valid_utf8(line))
        return 0;
    auto got = product(line);
    auto expected = reference(line);
    if (got != expected)
        fuzz::fail(got ? "the line was taken as a handshake; the rules skip it" : "a handshake line by the rules was skipped",
            std::string(line) + " -> " + got.value_or("(skipped)") + ", expected " + expected.value_or("(skipped)"));
    return 0;
}
