#include "core_service/handshake.h"

#include "config/app_context.h"
#include "core_service/line_reader.h"
#include "core_service/status_message.h"
#include "loading/status_text.h"
#include "url/url.h"
#include "platform/web_shell.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr std::string_view k_main_window = k_main_window_label;

// Follows the parse of one JSON text and keeps the string value of the top
// object's last "url" member, without building the document: most lines that
// reach the parser are log records whose other members are of no interest.
class UrlMemberReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> url;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override
    {
        if (m_depth == 1 && m_at_url) {
            m_at_url = false;
            url = std::move(text);
            return true;
        }
        return value();
    }
    bool start_object(std::size_t) override
    {
        if (m_depth > 0 && !value())
            return false;
        ++m_depth;
        return true;
    }
    bool key(string_t& name) override
    {
        if (m_depth == 1)
            m_at_url = name == "url";
        return true;
    }
    bool end_object() override
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (!value())
            return false;
        ++m_depth;
        return true;
    }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Every value but strings and objects inside the top object passes here.
    // The text must be an object, and a "url" member that is not a string
    // hides an earlier one that was.
    bool value()
    {
        if (m_depth == 0)
            return false; // the text is not an object
        if (m_depth == 1 && m_at_url) {
            m_at_url = false;
            url.reset();
        }
        return true;
    }

    int m_depth = 0;
    bool m_at_url = false;
};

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

    // The JSON lexer takes a NUL for the end of its input and would stop
    // there; a NUL is no JSON white space and no raw string character, so a
    // line holding one is never exactly one JSON text.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;

    // Strict parse: trailing text fails it. A repeated key keeps its last value.
    UrlMemberReader reader;
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true))
        return std::nullopt;
    return std::move(reader.url);
}

void wait_for_windows(const App& app)
{
    if (auto* windows = app.get_state<WindowsCreated>())
        windows->wait();
}

// Steps of one line before navigation. Returns whether the navigation was asked for.
bool try_handshake(const App& app, LineReader& reader, std::string_view line)
{
    auto url = handshake_url(line);
    if (!url)
        return false;
    if (auto* windows = app.get_state<WindowsCreated>()) {
        // The window may not be there yet. Meanwhile what the service goes on
        // writing is taken and thrown away, as after the navigation, so that
        // the service never waits on a full pipe for the window.
        reader.discard_until(windows->opened_descriptor());
        windows->wait();
    }
    auto window = app.find_window(k_main_window);
    if (!window)
        return false;
    app.load_url(*window, std::move(*url));
    return true;
}

} // namespace

WindowsCreated::WindowsCreated()
    : m_opened_descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void WindowsCreated::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_opened.notify_all();
    // Never read, so it stays readable for every watcher.
    if (m_opened_descriptor.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_opened_descriptor.get(), &one, sizeof one);
    }
}

void WindowsCreated::wait()
{
    std::unique_lock lock(m_mutex);
    m_opened.wait(lock, [this] { return m_open; });
}

std::optional<std::string> handshake_url(std::string_view line)
{
    auto url_text = url_member(line);
    if (!url_text)
        return std::nullopt;
    return parse_absolute_url(*url_text);
}

void read_core_output(App app, UniqueFd stdout_read, UniqueFd service_process, ServiceEndHandler ended)
{
    bool navigated = false;
    bool told_end = false;
    auto tell_end = [&] {
        told_end = true;
        if (ended)
            ended(ServiceEnd::AfterHandshake);
    };
    try {
        LineReader reader(stdout_read.get(), service_process.get());
        while (auto line = reader.next_line()) {
            if (try_handshake(app, reader, *line)) {
                navigated = true;
                break;
            }
        }
        if (navigated)
            reader.drain(tell_end);
    } catch (const std::exception&) {
        // Only memory can run out here (assembling a line); that ends the
        // reading like a failed read, and the thread must not die of it.
    }
    stdout_read.reset();
    service_process.reset();

    if (!navigated) {
        wait_for_windows(app);
        show_message(app, k_core_start_failure);
        // After the text: whatever the end handler lets happen next (a
        // later launch's restart and its fresh start page) comes after it.
        if (ended)
            ended(ServiceEnd::BeforeHandshake);
    } else if (!told_end) {
        tell_end();
    }
}

} // namespace tessarine
