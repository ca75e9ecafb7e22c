/*
 * Looks at and drives windows by running X command-line tools and parsing what they print, so the
 * test process needs no X connection of its own. An XWindow carries its id and its display, and
 * the functions taking one pass that display to the tool. Searches produce such windows, queries
 * read their properties, and input functions activate the window before sending real events.
 * VirtualScreen and XSettings each own a server process, with its files in a temporary directory,
 * and end it in their destructors; XSettings changes settings by rewriting its file and signalling
 * the daemon.
 */
#include "support/display.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tessarine::test {

namespace {

// An empty display changes nothing, so the tool inherits the test's own DISPLAY.
EnvironmentChanges on_display(const std::string& display)
{
    if (display.empty())
        return {};
    return { { "DISPLAY", display } };
}

// Runs an X client tool and returns its standard output; a failure names
// the command and what it wrote to standard error.
Result<std::string> x_tool(const std::vector<std::string>& argv, const std::string& display = {})
{
    auto output = run_command(argv, Deadline(std::chrono::seconds(10)), on_display(display));
    // Two kinds of failure: here the command could not be run to its end, below it ran but ended
    // with a status other than 0.
    if (!output)
        return output.error();
    if (output->status != ExitStatus::code(0)) {
        std::string command;
        for (const auto& argument : argv)
            command += (command.empty() ? "" : " ") + argument;
        std::ostringstream message;
        message << command << ": " << output->status << ": " << output->err;
        return Error::text(message.str());
    }
    return std::move(output->out);
}

std::string hex_id(const XWindow& window)
{
    // Room enough: "0x", at most 16 digits for a 64-bit id and the final NUL take 19 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window.id);
    return text;
}

// The quoted strings of an xprop line, unescaped.
std::vector<std::string> quoted_strings(const std::string& text)
{
    std::vector<std::string> strings;
    // Each round starts at an opening quote and leaves `at` on the closing one, so the search
    // resumes behind it. WM_CLASS(STRING) = "a", "B" gives a and B. A string with no closing quote
    // runs to the end of the text and ends the loop.
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
        std::string value;
        ++at;
        while (at < text.size() && text[at] != '"') {
            // Skips the backslash and takes the next character as it is, so an escaped quote does
            // not end the string.
            if (text[at] == '\\' && at + 1 < text.size())
                ++at;
            value += text[at++];
        }
        strings.push_back(std::move(value));
    }
    return strings;
}

// Reads one size from xprop's text: "program specified minimum size: 640 by 480" gives 640 x 480.
// nullopt means that the window sets no such limit.
std::optional<Size> hint_size(const std::string& hints, const std::string& which)
{
    std::smatch match;
    std::regex pattern("program specified " + which + " size: (\\d+) by (\\d+)");
    if (!std::regex_search(hints, match, pattern))
        return std::nullopt;
    return Size { std::stoi(match[1]), std::stoi(match[2]) };
}

} // namespace

bool display_available()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

std::ostream& operator<<(std::ostream& out, const Size& size)
{
    return out << size.width << " x " << size.height;
}

Result<XWindow> wait_for_visible_window(pid_t pid, const std::string& display, const Deadline& deadline,
    const std::function<bool()>& give_up)
{
    std::optional<XWindow> found;
    std::string last;
    poll_until(deadline, [&] {
        // True only stops the polling; `found` stays empty, so the caller still gets the error
        // below.
        if (give_up && give_up())
            return true;
        // Exit status 1 with no output while nothing matches yet.
        auto output = run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid) }, deadline, on_display(display));
        if (!output) {
            // Kept for the final error, which then ends with the last reason the search failed.
            last = output.error().message;
            return false;
        }
        std::istringstream ids(output->out);
        unsigned long id = 0;
        // Takes the first id listed; use visible_windows() where a process may show several.
        if (ids >> id) {
            found = XWindow { id, display };
            return true;
        }
        last = output->err;
        return false;
    });
    if (!found)
        return Error::text("no visible window of process " + std::to_string(pid) + " appeared in time " + last);
    return *found;
}

std::vector<XWindow> visible_windows(pid_t pid, const std::optional<std::string>& title)
{
    std::vector<std::string> command { "xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid) };
    // xdotool treats the name as a pattern and may match longer titles, so the loop below compares
    // each title exactly.
    if (title)
        command.insert(command.end(), { "--name", *title });
    std::vector<XWindow> windows;
    auto found = run_command(command);
    // A failed search looks the same as no windows: the list is empty.
    if (!found)
        return windows;
    std::istringstream ids(found->out);
    for (unsigned long id; ids >> id;) {
        XWindow window { id, {} };
        if (!title)
            windows.push_back(window);
        else if (auto name = text_property(window, "_NET_WM_NAME"); name.ok() && *name == *title)
            windows.push_back(window);
    }
    return windows;
}

Result<Size> window_size(const XWindow& window)
{
    auto info = x_tool({ "xwininfo", "-id", hex_id(window) }, window.display);
    if (!info)
        return info.error();
    std::smatch width, height;
    // Anchored to the start of a line, so that a window title containing "Width: 5" is not taken
    // for the size.
    if (!std::regex_search(*info, width, std::regex("\\n\\s*Width: (\\d+)"))
        || !std::regex_search(*info, height, std::regex("\\n\\s*Height: (\\d+)")))
        return Error::text("xwininfo printed no size: " + *info);
    return Size { std::stoi(width[1]), std::stoi(height[1]) };
}

Result<SizeHints> size_hints(const XWindow& window)
{
    auto hints = x_tool({ "xprop", "-id", hex_id(window), "WM_NORMAL_HINTS" }, window.display);
    if (!hints)
        return hints.error();
    // xprop reports a missing property in its output and still exits with 0, so the text has to be
    // checked.
    if (hints->find("WM_NORMAL_HINTS(WM_SIZE_HINTS)") == std::string::npos)
        return Error::text("the window has no WM_NORMAL_HINTS: " + *hints);
    return SizeHints { hint_size(*hints, "minimum"), hint_size(*hints, "maximum") };
}

Result<std::vector<std::string>> wm_class(const XWindow& window)
{
    auto line = x_tool({ "xprop", "-id", hex_id(window), "WM_CLASS" }, window.display);
    if (!line)
        return line.error();
    return quoted_strings(*line);
}

Result<std::string> text_property(const XWindow& window, const std::string& property)
{
    auto line = x_tool({ "xprop", "-id", hex_id(window), property }, window.display);
    if (!line)
        return line.error();
    auto strings = quoted_strings(*line);
    // A missing property prints no quotes and is an error; an empty one prints "" and yields an
    // empty string.
    if (strings.empty())
        return Error::text("no text in " + *line);
    return strings.front();
}

Result<std::vector<std::uint32_t>> net_wm_icon(const XWindow& window)
{
    // The format 32c without the type makes xprop print plain unsigned numbers rather than a
    // drawing of the icon.
    auto line = x_tool({ "xprop", "-id", hex_id(window), "-notype", "32c", "_NET_WM_ICON" }, window.display);
    if (!line)
        return line.error();
    auto equals = line->find(" = ");
    if (equals == std::string::npos)
        return Error::text("the window has no _NET_WM_ICON: " + *line);
    std::vector<std::uint32_t> values;
    std::istringstream numbers(line->substr(equals + 3));
    std::string number;
    // "_NET_WM_ICON = 1, 1, 4278190080" gives three values: width, height and one ARGB pixel.
    // std::stoul skips the space after each comma.
    while (std::getline(numbers, number, ','))
        values.push_back(static_cast<std::uint32_t>(std::stoul(number)));
    return values;
}

Result<std::optional<XWindow>> active_window(const std::string& display)
{
    auto line = x_tool({ "xprop", "-root", "_NET_ACTIVE_WINDOW" }, display);
    if (!line)
        return line.error();
    std::smatch match;
    // No match means the root window has no such property, as when no window manager has set it;
    // that is an answer, not an error.
    if (!std::regex_search(*line, match, std::regex("window id # (0x[0-9a-fA-F]+)")))
        return std::optional<XWindow>();
    unsigned long id = std::stoul(match[1], nullptr, 16);
    // Window managers set id 0 while no window is active.
    if (id == 0)
        return std::optional<XWindow>();
    return std::optional<XWindow>(XWindow { id, display });
}

Result<void> request_close(const XWindow& window)
{
    // Asks the window manager to close the window, so the app can still handle or refuse the
    // request. -i makes wmctrl read the argument as an id instead of a title.
    auto done = x_tool({ "wmctrl", "-i", "-c", hex_id(window) }, window.display);
    if (!done)
        return done.error();
    return {};
}

Result<void> request_size(const XWindow& window, Size size)
{
    // Success means the request was sent; the window may take its new size later or keep another,
    // so poll window_size() for the result.
    auto done = x_tool({ "xdotool", "windowsize", window.id_text(), std::to_string(size.width), std::to_string(size.height) }, window.display);
    if (!done)
        return done.error();
    return {};
}

Result<void> press_keys(const XWindow& window, const std::string& keys)
{
    // Events sent to a window directly are marked synthetic and GTK drops
    // them; real ones go to the focused window, so focus it first.
    auto focused = x_tool({ "xdotool", "windowactivate", "--sync", window.id_text() }, window.display);
    if (!focused)
        return focused.error();
    // --clearmodifiers lifts modifier keys that are held down, which would otherwise change the
    // shortcut.
    auto typed = x_tool({ "xdotool", "key", "--clearmodifiers", keys }, window.display);
    if (!typed)
        return typed.error();
    return {};
}

Result<void> hold_key(const XWindow& window, const std::string& key, std::chrono::milliseconds held)
{
    // Order matters: auto-repeat is switched on and the window focused before the key goes down,
    // so that the press and its repeats reach this window.
    for (const std::vector<std::string>& step : { std::vector<std::string> { "xset", "r", "on" },
             std::vector<std::string> { "xdotool", "windowactivate", "--sync", window.id_text() },
             std::vector<std::string> { "xdotool", "keydown", key } }) {
        auto done = x_tool(step, window.display);
        if (!done)
            return done.error();
    }
    // The key is down in the server meanwhile, which produces the repeats itself; `held` therefore
    // decides how many the app sees.
    std::this_thread::sleep_for(held);
    auto released = x_tool({ "xdotool", "keyup", key }, window.display);
    if (!released)
        return released.error();
    return {};
}

Result<void> click(const XWindow& window, int x, int y, int button)
{
    auto focused = x_tool({ "xdotool", "windowactivate", "--sync", window.id_text() }, window.display);
    if (!focused)
        return focused.error();
    // No --sync on the move: xdotool then waits for the pointer to move and
    // hangs when it already rests there (the same point of a window placed
    // where the last one was). The server applies the move before the click
    // either way, as both come in order on one connection.
    auto clicked = x_tool({ "xdotool", "mousemove", "--window", window.id_text(), std::to_string(x), std::to_string(y), "click",
                              std::to_string(button) },
        window.display);
    if (!clicked)
        return clicked.error();
    return {};
}

Result<std::unique_ptr<VirtualScreen>> VirtualScreen::start(Size size)
{
    std::unique_ptr<VirtualScreen> screen(new VirtualScreen());
    // -displayfd: the server picks a free display number and writes it to
    // its standard output once it accepts connections. -noreset: otherwise
    // the server resets when its last client leaves (a readiness probe, say)
    // and may refuse the next one while it does.
    std::string screen_spec = std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
    // Descriptor 1 is redirected to the file "display", which the loop below reads, and standard
    // error goes to "log".
    auto server = Subprocess::spawn({ "Xvfb", "-displayfd", "1", "-screen", "0", screen_spec, "-nolisten", "tcp", "-noreset" },
        SpawnOptions { {}, screen->m_directory / "display", screen->m_directory / "log" });
    if (!server)
        return server.error();
    screen->m_server.emplace(std::move(*server));
    bool ready = poll_until(Deadline(), [&] {
        std::string number = read_file(screen->m_directory / "display");
        // Without the final newline the number may be half written: "9" could still become "99".
        // Polling goes on unless the server has ended, which stops it with m_display empty.
        if (number.empty() || number.back() != '\n')
            return !screen->m_server->running();
        // "99\n" becomes ":99".
        screen->m_display = ":" + number.substr(0, number.size() - 1);
        return true;
    });
    // Both checks are needed: `ready` is also true when the server ended without giving a number.
    if (!ready || screen->m_display.empty())
        return Error::text("Xvfb did not start: " + read_file(screen->m_directory / "log"));
    return screen;
}

VirtualScreen::~VirtualScreen()
{
    if (m_server) {
        m_server->send_signal(SIGTERM);
        // Gives the server five seconds to end by itself, then kills it, so that no process
        // outlives the object.
        if (!m_server->wait_for_exit(Deadline(std::chrono::seconds(5))))
            m_server->kill_and_reap();
    }
}

Result<std::unique_ptr<XSettings>> XSettings::start(const std::string& theme_name, std::optional<int> xft_dpi)
{
    std::unique_ptr<XSettings> settings(new XSettings());
    settings->m_theme_name = theme_name;
    settings->m_xft_dpi = xft_dpi;
    // The file has to exist before the daemon starts, as it is given on the command line.
    if (auto written = settings->write_config(); !written)
        return written.error();
    auto daemon = Subprocess::spawn({ "xsettingsd", "-c", settings->m_directory / "xsettingsd.conf" },
        SpawnOptions { {}, {}, settings->m_directory / "xsettingsd.log" });
    if (!daemon)
        return daemon.error();
    settings->m_daemon.emplace(std::move(*daemon));
    return settings;
}

XSettings::~XSettings()
{
    if (m_daemon) {
        m_daemon->send_signal(SIGTERM);
        if (!m_daemon->wait_for_exit(Deadline(std::chrono::seconds(5))))
            m_daemon->kill_and_reap();
    }
}

Result<void> XSettings::write_config()
{
    std::string config = "Net/ThemeName \"" + m_theme_name + "\"\n";
    // Without a value the line is left out, so clients see no Xft/DPI setting at all. The number
    // is written as given; XSETTINGS counts it in 1024ths, so 96 dpi is 98304.
    if (m_xft_dpi)
        config += "Xft/DPI " + std::to_string(*m_xft_dpi) + "\n";
    write_file(m_directory / "xsettingsd.conf", config);
    return {};
}

Result<void> XSettings::set_theme(const std::string& theme_name)
{
    m_theme_name = theme_name;
    // The whole file is written again from the members, so a DPI set earlier is kept.
    return reload();
}

Result<void> XSettings::set_xft_dpi(int xft_dpi)
{
    m_xft_dpi = xft_dpi;
    return reload();
}

Result<void> XSettings::reload()
{
    // Written before the signal, or the daemon would read the old settings again.
    if (auto written = write_config(); !written)
        return written.error();
    // Checked first so that the error can show the log of a daemon that has ended.
    if (!m_daemon || !m_daemon->running())
        return Error::text("xsettingsd is not running: " + read_file(m_directory / "xsettingsd.log"));
    // xsettingsd rereads its file on SIGHUP and tells every client.
    if (!m_daemon->send_signal(SIGHUP))
        return Error::text("could not signal xsettingsd");
    return {};
}

} // namespace tessarine::test
