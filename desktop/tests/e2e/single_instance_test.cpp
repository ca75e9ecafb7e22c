// One running instance of the shipped shell, seen from outside: a later
// launch hands over and ends with status 0 without a window or a core
// service of its own; the running window comes back from wherever the user
// left it; the socket file goes with a normal exit; and a launch that comes
// after the running instance's event loop has ended starts a new instance.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessarine {
namespace {

using test::AppOptions;
using test::AppProcess;
using test::CommandOutput;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::XWindow;

const std::string k_socket_path = "/tmp/com_corvane_tessarine_si.sock";

bool socket_file_exists()
{
    struct stat status {};
    return ::lstat(k_socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// An X client tool run to its end; its standard output, or what went wrong.
Result<std::string> x_tool(const std::vector<std::string>& argv)
{
    auto output = test::run_command(argv, Deadline(std::chrono::seconds(10)));
    if (!output)
        return output.error();
    if (output->status != ExitStatus::code(0)) {
        std::ostringstream message;
        message << argv[0] << " " << argv[1] << ": " << output->status << ": " << output->err;
        return Error::text(message.str());
    }
    return std::move(output->out);
}

// The line of xprop's output that describes `property`.
std::string property_line(const std::string& xprop_output, const std::string& property)
{
    std::istringstream lines(xprop_output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(property + "(") || line.starts_with(property + ":"))
            return line;
    return {};
}

// Window ids listed in an xprop line such as "..(WINDOW): window id # 0x600004, 0xa00004".
std::vector<unsigned long> window_ids(const std::string& line)
{
    std::vector<unsigned long> ids;
    static const std::regex k_id("0x[0-9a-fA-F]+");
    auto hash = line.find('#');
    if (hash == std::string::npos)
        return ids;
    std::string list = line.substr(hash);
    for (std::sregex_iterator it(list.begin(), list.end(), k_id), end; it != end; ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

// "NAME(CARDINAL) = 3" gives 3; -1 when the property is missing.
long cardinal(const std::string& line)
{
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("= (\\d+)")))
        return -1;
    return std::stol(match[1]);
}

// The managed top-level windows, bottom to top.
Result<std::vector<unsigned long>> managed_windows()
{
    auto root = x_tool({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" });
    if (!root)
        return root.error();
    return window_ids(property_line(*root, "_NET_CLIENT_LIST_STACKING"));
}

// Window `main` as the X server and the window manager have it.
struct WindowView {
    bool viewable = false;   // mapped, with every ancestor mapped
    std::string wm_state;    // WM_STATE: "Normal", "Iconic"; empty once withdrawn
    bool hidden = false;     // _NET_WM_STATE_HIDDEN
    bool active = false;     // the root's _NET_ACTIVE_WINDOW
    bool on_top = false;     // last of the managed windows in stacking order
    long desktop = -1;       // _NET_WM_DESKTOP
    long current_desktop = -1;
    std::string failure;     // what could not be read

    bool on_current_desktop() const { return desktop == current_desktop; }
    bool brought_back() const
    {
        return failure.empty() && viewable && wm_state == "Normal" && !hidden && active && on_top && on_current_desktop();
    }
};

std::ostream& operator<<(std::ostream& out, const WindowView& view)
{
    out << "{ " << (view.viewable ? "viewable" : "not viewable") << ", WM_STATE " << (view.wm_state.empty() ? "none" : view.wm_state)
        << (view.hidden ? ", hidden" : "") << (view.active ? ", active" : ", not active") << (view.on_top ? ", on top" : ", not on top")
        << ", desktop " << view.desktop << " of current " << view.current_desktop << " }";
    if (!view.failure.empty())
        out << " (" << view.failure << ")";
    return out;
}

WindowView observe(const XWindow& window)
{
    WindowView view;
    auto info = x_tool({ "xwininfo", "-id", window.id_text() });
    auto own = x_tool({ "xprop", "-id", window.id_text(), "WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP" });
    auto root = x_tool({ "xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP" });
    for (const Result<std::string>* output : { &info, &own, &root })
        if (!*output)
            view.failure += output->error().message;
    if (!view.failure.empty())
        return view;

    view.viewable = info->find("Map State: IsViewable") != std::string::npos;
    std::smatch state;
    if (std::regex_search(*own, state, std::regex("window state: (\\w+)")))
        view.wm_state = state[1];
    view.hidden = property_line(*own, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    view.desktop = cardinal(property_line(*own, "_NET_WM_DESKTOP"));
    view.current_desktop = cardinal(property_line(*root, "_NET_CURRENT_DESKTOP"));
    auto active = window_ids(property_line(*root, "_NET_ACTIVE_WINDOW"));
    view.active = active.size() == 1 && active[0] == window.id;
    auto stacking = window_ids(property_line(*root, "_NET_CLIENT_LIST_STACKING"));
    view.on_top = !stacking.empty() && stacking.back() == window.id;
    return view;
}

// Polls the window until `accept` holds for what it shows; the last view either way.
WindowView wait_for_view(const XWindow& window, const std::function<bool(const WindowView&)>& accept)
{
    WindowView view;
    test::poll_until(Deadline(), [&] {
        view = observe(window);
        return accept(view);
    });
    return view;
}

// Another application's window holding the focus, as the user's terminal
// does when they launch the app again from it: a plain GTK window shown by
// gtk4-builder-tool (Debian package libgtk-4-bin, which GTK itself pulls in).
class OtherWindow {
public:
    static Result<std::unique_ptr<OtherWindow>> open()
    {
        std::unique_ptr<OtherWindow> other(new OtherWindow());
        test::write_file(other->m_directory / "other.ui",
            "<interface><object class=\"GtkWindow\" id=\"other\"><property name=\"title\">Other</property>"
            "<property name=\"default-width\">640</property><property name=\"default-height\">480</property></object></interface>\n");
        test::SpawnOptions options;
        options.environment = { { "GSK_RENDERER", "cairo" }, { "GTK_A11Y", "none" } };
        options.stderr_path = other->m_directory / "stderr";
        auto process = test::Subprocess::spawn({ "gtk4-builder-tool", "preview", other->m_directory / "other.ui" }, options);
        if (!process)
            return process.error();
        other->m_process.emplace(std::move(*process));
        auto window = test::wait_for_visible_window(other->m_process->pid());
        if (!window)
            return Error::text(window.error().message + "\n" + test::read_file(other->m_directory / "stderr"));
        other->m_window = *window;
        return other;
    }

    // As a click on it would: the window manager raises and focuses it.
    Result<void> activate()
    {
        auto done = x_tool({ "xdotool", "windowactivate", "--sync", m_window.id_text() });
        if (!done)
            return done.error();
        return {};
    }

private:
    OtherWindow() = default;

    test::TemporaryDirectory m_directory;
    std::optional<test::Subprocess> m_process;
    XWindow m_window;
};

enum class DisplayAccess { given, withheld };

// The shell started again, from `directory`, while one runs; it is expected
// to end on its own.
Result<CommandOutput> launch_again(const ShellBundle& bundle, const std::string& directory, DisplayAccess display = DisplayAccess::given)
{
    std::vector<std::string> argv { "env", "--chdir=" + directory };
    if (display == DisplayAccess::withheld)
        argv.insert(argv.end(), { "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY" });
    argv.push_back(bundle.executable());
    return test::run_command(argv);
}

// Where the running window can be when the user launches the app again.
struct StartingState {
    const char* name;
    std::function<std::vector<std::string>(const XWindow&)> command;
    std::function<bool(const WindowView&)> reached;
};

const StartingState k_minimised {
    "minimised",
    [](const XWindow& window) { return std::vector<std::string> { "xdotool", "windowminimize", "--sync", window.id_text() }; },
    [](const WindowView& view) { return !view.viewable && view.wm_state == "Iconic" && view.hidden; },
};

class single_instance : public testing::Test {
protected:
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        m_bundle.emplace();
        m_bundle->write_service_script(
            "// Notes each start with its parent's process id.\n"
            "require('fs').appendFileSync("
            + test::js_string(service_log()) + ", `${process.ppid}\\n`);\n" + test::idle_service_script());
    }

    std::string service_log() const { return m_bundle->root() + "/service-starts"; }

    // The process ids of the shells that started a core service, one per start.
    std::vector<pid_t> service_parents() const
    {
        std::vector<pid_t> parents;
        std::istringstream lines(test::read_file(service_log()));
        for (pid_t parent = 0; lines >> parent;)
            parents.push_back(parent);
        return parents;
    }

    std::vector<pid_t> wait_for_service_starts(size_t count) const
    {
        std::vector<pid_t> parents;
        test::poll_until(Deadline(), [&] {
            parents = service_parents();
            return parents.size() >= count;
        });
        return parents;
    }

    static Result<std::unique_ptr<AppProcess>> launch(const ShellBundle& bundle)
    {
        AppOptions options;
        options.inspector = false;
        return AppProcess::launch(bundle, options);
    }

    // Starts the shell, puts its window into `state` while another window
    // has the focus, launches again from `directory`, and expects the window
    // back in front: visible, not minimised, on the desktop in view, active.
    void expect_brought_back(const StartingState& state, const std::string& directory)
    {
        SCOPED_TRACE(state.name);
        auto other = OtherWindow::open();
        ASSERT_TRUE(other.ok()) << other.error().message;
        auto app = launch(*m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        // Settled first: the window manager gives a new window the focus.
        WindowView view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
        ASSERT_TRUE(view.brought_back()) << "the window never settled after opening: " << view;

        auto activated = (*other)->activate();
        ASSERT_TRUE(activated.ok()) << activated.error().message;
        if (state.command) {
            auto applied = x_tool(state.command(*window));
            ASSERT_TRUE(applied.ok()) << applied.error().message;
        }
        view = wait_for_view(*window, state.reached);
        ASSERT_TRUE(state.reached(view)) << "the starting state was not reached: " << view;

        auto later = launch_again(*m_bundle, directory);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;

        view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
        EXPECT_TRUE(view.brought_back()) << view;
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }

    void TearDown() override
    {
        // A test that switched desktops must not leave the next one looking at an empty one.
        if (test::display_available())
            (void)x_tool({ "xdotool", "set_desktop", "0" });
    }

    std::optional<ShellBundle> m_bundle;
};

// The later launch ends before it opens the display: it still hands over,
// and ends with 0, when it has no display at all.
TEST_F(single_instance, a_later_launch_ends_with_status_0_without_a_window_or_a_core_service)
{
    auto app = launch(*m_bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1), std::vector<pid_t> { (*app)->pid() });

    struct Row {
        const char* name;
        DisplayAccess display;
    };
    const Row rows[] = { { "with the display", DisplayAccess::given }, { "without a display", DisplayAccess::withheld } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto later = launch_again(*m_bundle, m_bundle->root(), row.display);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0));
        EXPECT_EQ(later->out, "");
        EXPECT_EQ(later->err, "");
        auto windows = managed_windows();
        ASSERT_TRUE(windows.ok()) << windows.error().message;
        EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
    }
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_TRUE((*app)->running());
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Each way a user can put the window out of sight, with another
// application's window active, as when the app is launched from a terminal.
TEST_F(single_instance, a_later_launch_brings_the_window_back_from_where_the_user_left_it)
{
    const StartingState states[] = {
        k_minimised,
        // Withdrawn: unmapped by another client (as tray and "hide window"
        // tools do); the window manager stops managing it.
        {
            "withdrawn",
            [](const XWindow& window) { return std::vector<std::string> { "xdotool", "windowunmap", "--sync", window.id_text() }; },
            [](const WindowView& view) { return !view.viewable && (view.wm_state.empty() || view.wm_state == "Withdrawn"); },
        },
        // Covered by the other window.
        {
            "behind another window",
            nullptr,
            [](const WindowView& view) { return view.viewable && !view.active && !view.on_top; },
        },
        // Left on another desktop: the user switched to desktop 2.
        {
            "on a desktop out of view",
            [](const XWindow&) { return std::vector<std::string> { "xdotool", "set_desktop", "1" }; },
            [](const WindowView& view) { return !view.viewable && view.current_desktop == 1 && view.desktop == 0; },
        },
    };
    for (const StartingState& state : states)
        expect_brought_back(state, m_bundle->root());
}

// The directory goes into the activation message as text with U+FFFD in
// place of the bad bytes; the hand-over must not stumble on it.
TEST_F(single_instance, a_later_launch_from_a_directory_named_in_invalid_utf8_brings_the_window_back)
{
    std::string directory = m_bundle->root() + "/\xff\xfe-not-utf8";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0) << std::strerror(errno);
    expect_brought_back(k_minimised, directory);
}

// The ".lock" file beside it stays by design: it is only ever locked, and
// removing it could let two launches lock two different files.
TEST_F(single_instance, a_normal_exit_leaves_no_socket_file)
{
    struct Row {
        const char* name;
        std::function<Result<void>(AppProcess&, const XWindow&)> end;
    };
    const Row rows[] = {
        { "SIGTERM",
            [](AppProcess& app, const XWindow&) -> Result<void> {
                if (!app.send_signal(SIGTERM))
                    return Error::text("could not send SIGTERM");
                return {};
            } },
        { "closing the window", [](AppProcess&, const XWindow& window) { return test::request_close(window); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto app = launch(*m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        ASSERT_TRUE(socket_file_exists()) << "no socket at " << k_socket_path << " while the app runs";

        auto ended = row.end(**app, *window);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_FALSE(socket_file_exists());
    }
}

// The socket file goes as soon as the loop has ended, while the instance
// still stops its core service; a launch from then on is the new instance,
// with its own window, service and socket.
TEST_F(single_instance, a_launch_after_the_running_loop_ended_becomes_the_new_instance)
{
    auto first = launch(*m_bundle);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto first_window = (*first)->window();
    ASSERT_TRUE(first_window.ok()) << first_window.error().message << "\n" << (*first)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1).size(), 1u);

    ASSERT_TRUE((*first)->send_signal(SIGTERM));
    ASSERT_TRUE(test::poll_until(Deadline(), [] { return !socket_file_exists(); })) << "the socket file stayed";

    auto second = launch(*m_bundle);
    ASSERT_TRUE(second.ok()) << second.error().message;
    auto first_status = (*first)->wait_for_exit();
    ASSERT_TRUE(first_status.has_value()) << "the first instance is still running";
    EXPECT_EQ(*first_status, ExitStatus::code(0)) << (*first)->standard_error();

    auto second_window = (*second)->window();
    ASSERT_TRUE(second_window.ok()) << second_window.error().message << "\n" << (*second)->standard_error();
    EXPECT_EQ(wait_for_service_starts(2), (std::vector<pid_t> { (*first)->pid(), (*second)->pid() }));
    // Guarded again: one more launch hands over to it.
    EXPECT_TRUE(test::poll_until(Deadline(), [] { return socket_file_exists(); }));
    auto later = launch_again(*m_bundle, m_bundle->root());
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
    EXPECT_EQ((*second)->stop(), ExitStatus::code(0)) << (*second)->standard_error();
}

} // namespace
} // namespace tessarine
