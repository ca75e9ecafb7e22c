#include "core_service/handshake.h"

#include "core_service/line_reader.h"
#include "core_service/status_message.h"
#include "core_service/url/url.h"
#include "platform/web_shell.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace tessarine {

namespace {

constexpr std::string_view k_main_window = "main";

// The string value of the last "url" member of a line that is exactly one JSON
// object, after trimming.
std::optional<std::string> url_member(std::string_view line)
{
    std::string_view text = trim_unicode_whitespace(line);

    // Most lines are plain log output. An object starts with '{' and, as JSON
    // white space is Unicode white space too, ends with '}' after trimming.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    // A member named url is written "url", or with \u escapes for its letters:
    // a line with neither cannot hold one (JSON-formatted logs end here).
    if (text.find(R"("url")") == std::string_view::npos && text.find(R"(\u)") == std::string_view::npos)
        return std::nullopt;

    // Strict parse: trailing text fails it. A repeated key keeps its last value.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    auto member = value.find("url");
    if (member == value.end() || !member->is_string())
        return std::nullopt;
    return std::move(member->get_ref<std::string&>());
}

// Steps of one line before navigation. Returns whether the navigation was asked for.
bool try_handshake(const App& app, std::string_view line)
{
    auto url_text = url_member(line);
    if (!url_text)
        return false;
    // The window lookup and the URL parse are both made before either is judged.
    auto window = app.find_window(k_main_window);
    auto url = parse_absolute_url(*url_text);
    if (!window || !url)
        return false;
    app.load_url(*window, std::move(*url));
    return true;
}

} // namespace

std::optional<std::string> handshake_url(std::string_view line)
{
    auto url_text = url_member(line);
    if (!url_text)
        return std::nullopt;
    return parse_absolute_url(*url_text);
}

void read_core_output(App app, UniqueFd stdout_read)
{
    bool navigated = false;
    try {
        LineReader reader(stdout_read.get());
        while (auto line = reader.next_line()) {
            if (try_handshake(app, *line)) {
                navigated = true;
                break;
            }
        }
        if (navigated)
            reader.drain();
    } catch (const std::exception&) {
        // Only memory can run out here (a line too long to assemble); that ends
        // the reading like a failed read, and the thread must not die of it.
    }
    stdout_read.reset();

    if (!navigated)
        show_message(app, k_core_start_failure);
}

} // namespace tessarine
