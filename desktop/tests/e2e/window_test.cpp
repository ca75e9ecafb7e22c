// Window `main` of the shipped shell as the window manager sees it, and the
// ways the app ends: its identity, size and limits, its icon, the focus it
// takes when it opens, its fit to a small screen, the size and maximised
// state it comes back with, the normal ends with status 0 and the missing
// display with status 101.

#include "support/app_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessarine {
namespace {

using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::Size;
using test::XWindow;

// One shell for the checks that only read the window.
class MainWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::display_available())
            return;
        s_bundle = std::make_unique<ShellBundle>();
        test::AppOptions options;
        options.inspector = false;
        auto app = AppProcess::launch(*s_bundle, options);
        if (!app) {
            s_failure = app.error().message;
            return;
        }
        s_app = std::move(*app);
        auto window = s_app->window();
        if (!window)
            s_failure = window.error().message + "\n" + s_app->standard_error();
    }
    static void TearDownTestSuite()
    {
        if (s_app) {
            EXPECT_EQ(s_app->stop(), ExitStatus::code(0)) << s_app->standard_error();
        }
        s_app.reset();
        s_bundle.reset();
    }
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(s_app && s_failure.empty()) << s_failure;
        m_window = s_app->window().value();
    }

    XWindow m_window;
    static inline std::unique_ptr<ShellBundle> s_bundle;
    static inline std::unique_ptr<AppProcess> s_app;
    static inline std::string s_failure;
};

TEST_F(MainWindow, opens_at_1280_by_820)
{
    auto size = test::window_size(m_window);
    ASSERT_TRUE(size.ok()) << size.error().message;
    EXPECT_EQ(*size, (Size { 1280, 820 }));
}

TEST_F(MainWindow, tells_the_window_manager_its_minimum_and_no_maximum)
{
    auto hints = test::size_hints(m_window);
    ASSERT_TRUE(hints.ok()) << hints.error().message;
    EXPECT_EQ(hints->minimum, (Size { 900, 600 }));
    EXPECT_EQ(hints->maximum, std::nullopt);
}

// Desktops group the window with the app's launcher by its class.
TEST_F(MainWindow, carries_the_application_identity)
{
    auto classes = test::wm_class(m_window);
    ASSERT_TRUE(classes.ok()) << classes.error().message;
    EXPECT_EQ(*classes, (std::vector<std::string> { "com.corvane.tessarine", "com.corvane.tessarine" }));
    auto title = test::text_property(m_window, "_NET_WM_NAME");
    ASSERT_TRUE(title.ok()) << title.error().message;
    EXPECT_EQ(*title, "Tessarine");
}

// The pixels are read from icons/32x32.png by libpng here, not taken from
// the app's own copy, so a conversion that swaps channels, premultiplies
// alpha or scales the icon shows.
TEST_F(MainWindow, shows_the_built_in_32_by_32_icon)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, TESSARINE_TEST_SOURCE_DIR "/../icons/32x32.png")) << png.message;
    // _NET_WM_ICON holds width, height, then one unpremultiplied ARGB pixel
    // per value: A in the top byte, B in the lowest.
    png.format = PNG_FORMAT_ARGB;
    std::vector<unsigned char> argb(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, argb.data(), 0, nullptr)) << png.message;
    std::vector<std::uint32_t> expected { png.width, png.height };
    bool translucent = false;
    bool red_differs_from_blue = false;
    for (size_t i = 0; i < argb.size(); i += 4) {
        expected.push_back(std::uint32_t(argb[i]) << 24 | std::uint32_t(argb[i + 1]) << 16 | std::uint32_t(argb[i + 2]) << 8 | argb[i + 3]);
        translucent |= argb[i] != 0 && argb[i] != 255 && (argb[i + 1] | argb[i + 2] | argb[i + 3]) != 0;
        red_differs_from_blue |= argb[i] == 255 && argb[i + 1] != argb[i + 3];
    }
    // The icon itself can show each of those faults.
    ASSERT_EQ(expected[0], 32u);
    ASSERT_EQ(expected[1], 32u);
    ASSERT_TRUE(translucent) << "no pixel is partly transparent: premultiplying would not show";
    ASSERT_TRUE(red_differs_from_blue) << "no opaque pixel has red apart from blue: a swap would not show";

    auto shown = test::net_wm_icon(m_window);
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    ASSERT_GE(shown->size(), 2u);
    EXPECT_EQ((*shown)[0], 32u);
    EXPECT_EQ((*shown)[1], 32u);
    EXPECT_EQ(shown->size(), expected.size());
    std::size_t first_difference = 0;
    while (first_difference < std::min(shown->size(), expected.size()) && (*shown)[first_difference] == expected[first_difference])
        ++first_difference;
    EXPECT_TRUE(*shown == expected) << "the pixels differ from icons/32x32.png from value " << first_difference;
}

// A window manager on a screen of the test's own, as the desktop has one: it
// frames the window and tells the frame's size (_NET_FRAME_EXTENTS).
// `configuration`, when given, is its rc.xml (what it leaves out keeps
// openbox's defaults).
class WindowManager {
public:
    static Result<std::unique_ptr<WindowManager>> start(const std::string& display, const std::string& configuration = {})
    {
        std::unique_ptr<WindowManager> manager(new WindowManager());
        std::string last;
        bool reachable = test::poll_until(Deadline(), [&] {
            auto root = test::run_command({ "xprop", "-root", "-len", "0" }, Deadline(), { { "DISPLAY", display } });
            last = root ? root->err : root.error().message;
            return root && root->status == ExitStatus::code(0);
        });
        if (!reachable)
            return Error::text("display " + display + " is not reachable: " + last);
        std::vector<std::string> command { "openbox" };
        if (!configuration.empty()) {
            test::write_file(manager->m_directory / "rc.xml", configuration);
            command.insert(command.end(), { "--config-file", manager->m_directory / "rc.xml" });
        }
        auto process = test::Subprocess::spawn(command,
            test::SpawnOptions { { { "DISPLAY", display } }, manager->m_directory / "log", manager->m_directory / "log" });
        if (!process)
            return process.error();
        manager->m_process.emplace(std::move(*process));
        bool ready = test::poll_until(Deadline(), [&] {
            auto check = test::run_command({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, Deadline(), { { "DISPLAY", display } });
            return !manager->m_process->running() || (check && check->out.find("window id") != std::string::npos);
        });
        if (!ready || !manager->m_process->running()) {
            std::ostringstream message;
            message << "openbox did not start";
            if (auto status = manager->m_process->wait_for_exit(Deadline(std::chrono::seconds(0))))
                message << " (" << *status << ")";
            return Error::text(message.str() + ": " + test::read_file(manager->m_directory / "log"));
        }
        return manager;
    }

private:
    WindowManager() = default;
    test::TemporaryDirectory m_directory;
    std::optional<test::Subprocess> m_process;
};

// Output of an X tool on the window's display.
std::string x_output(const XWindow& window, std::vector<std::string> argv)
{
    test::EnvironmentChanges environment;
    if (!window.display.empty())
        environment["DISPLAY"] = window.display;
    auto output = test::run_command(argv, Deadline(std::chrono::seconds(10)), environment);
    return output ? output->out : std::string();
}

std::string hex(const XWindow& window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window.id);
    return text;
}

// Where the window and the frame around it lie on the screen, in device
// pixels, once the window manager has framed it.
struct FramedGeometry {
    int x = 0, y = 0, width = 0, height = 0;    // the window's inner area
    int left = 0, right = 0, top = 0, bottom = 0; // the frame
    int outer_left() const { return x - left; }
    int outer_top() const { return y - top; }
    int outer_right() const { return x + width + right; }
    int outer_bottom() const { return y + height + bottom; }
};

std::ostream& operator<<(std::ostream& out, const FramedGeometry& g)
{
    return out << g.width << " x " << g.height << " at " << g.x << "," << g.y << " in a frame of " << g.left << ","
               << g.right << "," << g.top << "," << g.bottom;
}

std::optional<FramedGeometry> framed_geometry(const XWindow& window)
{
    std::string info = x_output(window, { "xwininfo", "-id", hex(window) });
    std::string extents = x_output(window, { "xprop", "-id", hex(window), "_NET_FRAME_EXTENTS" });
    std::smatch x, y, width, height, frame;
    if (!std::regex_search(info, x, std::regex("Absolute upper-left X: +(-?\\d+)"))
        || !std::regex_search(info, y, std::regex("Absolute upper-left Y: +(-?\\d+)"))
        || !std::regex_search(info, width, std::regex("\\n\\s*Width: (\\d+)"))
        || !std::regex_search(info, height, std::regex("\\n\\s*Height: (\\d+)"))
        || !std::regex_search(extents, frame, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)")))
        return std::nullopt;
    return FramedGeometry { std::stoi(x[1]), std::stoi(y[1]), std::stoi(width[1]), std::stoi(height[1]), std::stoi(frame[1]),
        std::stoi(frame[2]), std::stoi(frame[3]), std::stoi(frame[4]) };
}

bool is_maximized(const XWindow& window)
{
    std::string state = x_output(window, { "xprop", "-id", hex(window), "_NET_WM_STATE" });
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos
        && state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

Result<void> set_maximized(const XWindow& window, bool maximized)
{
    test::EnvironmentChanges environment;
    if (!window.display.empty())
        environment["DISPLAY"] = window.display;
    auto done = test::run_command({ "wmctrl", "-i", "-r", hex(window), "-b",
                                      std::string(maximized ? "add" : "remove") + ",maximized_vert,maximized_horz" },
        Deadline(std::chrono::seconds(10)), environment);
    if (!done || done->status != ExitStatus::code(0))
        return Error::text("wmctrl could not change the maximised state");
    return {};
}

// Where the shell keeps the window's size under a state home.
std::string kept_file_in(const std::string& state_home)
{
    return state_home + "/com.corvane.tessarine/main-window.json";
}

// The app's state folder as the shell makes it, 0700, and empty.
void make_state_folder(const std::string& state_home)
{
    std::filesystem::create_directories(state_home + "/com.corvane.tessarine");
    ::chmod((state_home + "/com.corvane.tessarine").c_str(), 0700);
}

void write_kept_file(const std::string& state_home, const std::string& content)
{
    make_state_folder(state_home);
    test::write_file(kept_file_in(state_home), content);
}

// On a screen too small for the window as wanted, the window and its frame
// fit the screen and fill it: the close button stays in sight. The minimum
// of 900 × 600 holds unless the screen is smaller than that too.
TEST(MainWindowOnASmallScreen, fits_the_screen_with_its_frame)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        Size screen;
        int scale;
        std::optional<std::string> kept; // the state file left by an earlier launch
        Size minimum;                    // in device pixels; 0: the window's own height
    };
    const Row rows[] = {
        { "1024 x 768", { 1024, 768 }, 1, std::nullopt, { 900, 600 } },
        // 960 × 600 logical pixels: less than 600 high once framed.
        { "1920 x 1200 at scale 2", { 1920, 1200 }, 2, std::nullopt, { 1800, 0 } },
        { "a kept size bigger than the screen", { 1024, 768 }, 1, R"({"width":3000,"height":2000,"maximized":false})",
            { 900, 600 } },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto screen = test::VirtualScreen::start(row.screen);
        ASSERT_TRUE(screen.ok()) << screen.error().message;
        auto manager = WindowManager::start((*screen)->display());
        ASSERT_TRUE(manager.ok()) << manager.error().message;
        test::TemporaryDirectory state;
        if (row.kept)
            write_kept_file(state.path(), *row.kept);

        test::AppOptions options;
        options.inspector = false;
        options.environment["DISPLAY"] = (*screen)->display();
        options.environment["XDG_STATE_HOME"] = state.path();
        if (row.scale != 1)
            options.environment["GDK_SCALE"] = std::to_string(row.scale);
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();

        // Inside the screen, and no more than a scale step short of its edges.
        auto fits = [&](const FramedGeometry& g) {
            return g.outer_left() >= 0 && g.outer_top() >= 0 && g.outer_right() <= row.screen.width
                && g.outer_bottom() <= row.screen.height;
        };
        auto fills = [&](const FramedGeometry& g) {
            return g.left + g.width + g.right > row.screen.width - row.scale
                && g.top + g.height + g.bottom > row.screen.height - row.scale;
        };
        // The size and the minimum reach the window manager in separate
        // requests: both are awaited, the minimum as it goes with the size.
        auto minimum_for = [&](const FramedGeometry& g) {
            Size minimum = row.minimum;
            if (minimum.height == 0)
                minimum.height = g.height;
            return minimum;
        };
        std::optional<FramedGeometry> geometry;
        test::poll_until(Deadline(), [&] {
            geometry = framed_geometry(*window);
            if (!geometry || !fits(*geometry) || !fills(*geometry))
                return false;
            auto hints = test::size_hints(*window);
            return hints.ok() && hints->minimum == minimum_for(*geometry);
        });
        ASSERT_TRUE(geometry.has_value()) << "the window manager never framed the window";
        EXPECT_TRUE(fits(*geometry)) << *geometry;
        EXPECT_TRUE(fills(*geometry)) << *geometry;

        auto hints = test::size_hints(*window);
        ASSERT_TRUE(hints.ok()) << hints.error().message;
        EXPECT_EQ(hints->minimum, minimum_for(*geometry));
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// The window the user launched has the keyboard once it is open. Openbox
// as the tests otherwise run it focuses every new window by itself; here it
// is told to focus none, so the window is active only if the app asks for
// it, as it must where a desktop holds new windows back.
TEST(MainWindowFocus, is_the_active_window_once_open)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto screen = test::VirtualScreen::start({ 1920, 1080 });
    ASSERT_TRUE(screen.ok()) << screen.error().message;
    auto manager = WindowManager::start((*screen)->display(),
        "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
        "  <focus><focusNew>no</focusNew></focus>\n</openbox_config>\n");
    ASSERT_TRUE(manager.ok()) << manager.error().message;

    ShellBundle bundle;
    test::AppOptions options;
    options.inspector = false;
    options.environment["DISPLAY"] = (*screen)->display();
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();

    std::optional<XWindow> active;
    test::poll_until(Deadline(), [&] {
        auto now = test::active_window((*screen)->display());
        active = now.ok() ? *now : std::nullopt;
        return active && active->id == window->id;
    });
    ASSERT_TRUE(active.has_value()) << "no window is active";
    EXPECT_EQ(active->id, window->id);
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Launches the shell on the test's display with its state under `state_home`,
// and waits for its page: the page's size shows what GTK itself has taken in.
struct KeptApp {
    std::unique_ptr<AppProcess> app;
    XWindow window;
};

Result<KeptApp> launch_keeping(const ShellBundle& bundle, const std::string& state_home, std::vector<std::string> prefix = {})
{
    test::AppOptions options;
    options.environment["XDG_STATE_HOME"] = state_home;
    options.command_prefix = std::move(prefix);
    auto app = AppProcess::launch(bundle, options);
    if (!app)
        return app.error();
    auto window = (*app)->window();
    if (!window)
        return Error::text(window.error().message + "\n" + (*app)->standard_error());
    if (auto page = (*app)->wait_for_start_page(); !page)
        return Error::text(page.error().message + "\n" + (*app)->standard_error());
    return KeptApp { std::move(*app), *window };
}

// The page's inner size: the web view has been given the window's new size.
Result<void> wait_for_page_size(AppProcess& app, Size size)
{
    auto seen = app.inspector().wait_for_value("innerWidth + 'x' + innerHeight",
        std::to_string(size.width) + "x" + std::to_string(size.height));
    if (!seen)
        return seen.error();
    return {};
}

Size wait_for_window_size(const XWindow& window, Size expected)
{
    Size last;
    test::poll_until(Deadline(), [&] {
        auto size = test::window_size(window);
        last = size.ok() ? *size : Size {};
        return last == expected;
    });
    return last;
}

// The next launch opens as the user left the window, however the app ended.
TEST(MainWindowKept, comes_back_at_the_size_the_user_left_it)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        std::function<Result<void>(AppProcess&, const XWindow&)> end;
    };
    const Row rows[] = {
        { "closing the window", [](AppProcess&, const XWindow& window) { return test::request_close(window); } },
        { "Ctrl+Q", [](AppProcess&, const XWindow& window) { return test::press_keys(window, "ctrl+q"); } },
        { "SIGTERM",
            [](AppProcess& app, const XWindow&) -> Result<void> {
                if (!app.send_signal(SIGTERM))
                    return Error::text("could not send the signal");
                return {};
            } },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory state;
        auto first = launch_keeping(bundle, state.path());
        ASSERT_TRUE(first.ok()) << first.error().message;
        EXPECT_EQ(test::window_size(first->window).value(), (Size { 1280, 820 })) << "the first launch's size";
        ASSERT_TRUE(test::request_size(first->window, { 1000, 700 }).ok());
        auto resized = wait_for_page_size(*first->app, { 1000, 700 });
        ASSERT_TRUE(resized.ok()) << resized.error().message;
        auto ended = row.end(*first->app, first->window);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        auto status = first->app->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, ExitStatus::code(0)) << first->app->standard_error();

        auto next = launch_keeping(bundle, state.path());
        ASSERT_TRUE(next.ok()) << next.error().message;
        EXPECT_EQ(test::window_size(next->window).value(), (Size { 1000, 700 }));
        EXPECT_FALSE(is_maximized(next->window));
        EXPECT_EQ(next->app->stop(), ExitStatus::code(0)) << next->app->standard_error();
    }
}

// A maximised window comes back maximised, and un-maximising it gives the
// size it had before.
TEST(MainWindowKept, comes_back_maximised_and_unmaximises_to_the_size_before)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    test::TemporaryDirectory state;
    auto first = launch_keeping(bundle, state.path());
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(test::request_size(first->window, { 1000, 700 }).ok());
    ASSERT_TRUE(wait_for_page_size(*first->app, { 1000, 700 }).ok());
    ASSERT_TRUE(set_maximized(first->window, true).ok());
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return is_maximized(first->window); })) << "openbox did not maximise it";
    Size maximized;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        auto size = test::window_size(first->window);
        maximized = size.ok() ? *size : Size {};
        return size.ok() && maximized.width > 1000 && maximized.height > 700;
    })) << "still " << maximized;
    ASSERT_TRUE(wait_for_page_size(*first->app, maximized).ok());
    ASSERT_TRUE(test::request_close(first->window).ok());
    auto status = first->app->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, ExitStatus::code(0)) << first->app->standard_error();

    auto next = launch_keeping(bundle, state.path());
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return is_maximized(next->window); })) << "not maximised";
    ASSERT_TRUE(set_maximized(next->window, false).ok());
    EXPECT_EQ(wait_for_window_size(next->window, { 1000, 700 }), (Size { 1000, 700 }));
    EXPECT_EQ(next->app->stop(), ExitStatus::code(0)) << next->app->standard_error();
}

// A run on a small screen (or at scale 2) fits the window to it, and that
// fitted size is not the user's: the size kept from a big screen stays, and
// the next run there comes back at it. What the user does on the small
// screen is theirs: a resize is kept, and maximising keeps the flag with the
// size chosen before.
TEST(MainWindowKept, a_size_fitted_to_a_small_screen_is_not_kept_over_the_users)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    enum class Action { None, Resize, Maximize };
    struct Row {
        const char* name;
        int scale;
        Action action;
        nlohmann::json expected;
    };
    const Size chosen { 1300, 830 };
    const Size resized { 950, 650 };
    const nlohmann::json kept_from_the_big_screen { { "width", chosen.width }, { "height", chosen.height }, { "maximized", false } };
    const Row rows[] = {
        { "left as it opened", 1, Action::None, kept_from_the_big_screen },
        { "left as it opened, at scale 2", 2, Action::None, kept_from_the_big_screen },
        { "resized by the user", 1, Action::Resize,
            { { "width", resized.width }, { "height", resized.height }, { "maximized", false } } },
        { "maximised by the user", 1, Action::Maximize, { { "width", chosen.width }, { "height", chosen.height }, { "maximized", true } } },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory state;
        write_kept_file(state.path(), kept_from_the_big_screen.dump());

        {
            auto screen = test::VirtualScreen::start({ 1024, 768 });
            ASSERT_TRUE(screen.ok()) << screen.error().message;
            auto manager = WindowManager::start((*screen)->display());
            ASSERT_TRUE(manager.ok()) << manager.error().message;
            test::AppOptions options;
            options.environment["DISPLAY"] = (*screen)->display();
            options.environment["XDG_STATE_HOME"] = state.path();
            if (row.scale != 1)
                options.environment["GDK_SCALE"] = std::to_string(row.scale);
            auto app = AppProcess::launch(bundle, options);
            ASSERT_TRUE(app.ok()) << app.error().message;
            auto window = (*app)->window();
            ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
            // Fitted to the screen, and GTK has taken the size in.
            std::optional<FramedGeometry> geometry;
            ASSERT_TRUE(test::poll_until(Deadline(), [&] {
                geometry = framed_geometry(*window);
                return geometry && geometry->left + geometry->width + geometry->right > 1024 - row.scale
                    && geometry->top + geometry->height + geometry->bottom > 768 - row.scale;
            })) << "never fitted to the screen";
            const Size fitted { geometry->width / row.scale, geometry->height / row.scale };
            ASSERT_TRUE(wait_for_page_size(**app, fitted).ok()) << fitted;
            if (row.action == Action::Resize) {
                ASSERT_TRUE(test::request_size(*window, resized).ok());
                auto taken = wait_for_page_size(**app, resized);
                ASSERT_TRUE(taken.ok()) << taken.error().message;
            } else if (row.action == Action::Maximize) {
                ASSERT_TRUE(set_maximized(*window, true).ok());
                ASSERT_TRUE(test::poll_until(Deadline(), [&] { return is_maximized(*window); })) << "openbox did not maximise it";
            }
            ASSERT_TRUE(test::press_keys(*window, "ctrl+q").ok());
            auto status = (*app)->wait_for_exit();
            ASSERT_TRUE(status.has_value()) << "still running";
            EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        }
        auto kept = nlohmann::json::parse(test::read_file(kept_file_in(state.path())), nullptr, false);
        EXPECT_EQ(kept, row.expected);

        // Back on the big screen.
        auto next = launch_keeping(bundle, state.path());
        ASSERT_TRUE(next.ok()) << next.error().message;
        if (row.expected["maximized"] == true) {
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return is_maximized(next->window); })) << "not maximised";
        } else {
            Size expected { row.expected["width"].get<int>(), row.expected["height"].get<int>() };
            EXPECT_EQ(wait_for_window_size(next->window, expected), expected);
        }
        EXPECT_EQ(next->app->stop(), ExitStatus::code(0)) << next->app->standard_error();
    }
}

// Whatever else is found where the size is kept counts as nothing kept: the
// window opens at its configured size, and the next launch finds a good file.
TEST(MainWindowKept, anything_but_a_good_state_file_gives_the_configured_size)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        std::function<void(const std::string& file)> plant;
    };
    const Row rows[] = {
        { "not JSON", [](const std::string& file) { test::write_file(file, "width=1000\nheight=700\n"); } },
        { "sizes as text",
            [](const std::string& file) { test::write_file(file, R"({"width":"1000","height":"700","maximized":false})"); } },
        { "a size of 0", [](const std::string& file) { test::write_file(file, R"({"width":0,"height":0,"maximized":true})"); } },
        { "a megabyte",
            [](const std::string& file) {
                test::write_file(file, R"({"width":1000,"height":700,"maximized":false})" + std::string(1 << 20, ' '));
            } },
        { "a folder", [](const std::string& file) { std::filesystem::create_directories(file + "/x"); } },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory state;
        make_state_folder(state.path());
        row.plant(kept_file_in(state.path()));
        auto app = launch_keeping(bundle, state.path());
        ASSERT_TRUE(app.ok()) << app.error().message;
        EXPECT_EQ(test::window_size(app->window).value(), (Size { 1280, 820 }));
        EXPECT_FALSE(is_maximized(app->window));
        EXPECT_EQ(app->app->stop(), ExitStatus::code(0)) << app->app->standard_error();
        // A folder in the way stays; a file is replaced by a good one.
        if (!std::filesystem::is_directory(kept_file_in(state.path()))) {
            auto kept = nlohmann::json::parse(test::read_file(kept_file_in(state.path())), nullptr, false);
            EXPECT_EQ(kept, (nlohmann::json { { "width", 1280 }, { "height", 820 }, { "maximized", false } }));
        }
    }
}

mode_t mode_of(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// The size is the user's own business: a 0600 file in a 0700 folder, even
// under a umask that would let others read it; and a folder that others
// could change is neither read nor written.
TEST(MainWindowKept, stays_private_to_the_user)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    {
        test::TemporaryDirectory state;
        auto app = launch_keeping(bundle, state.path(), { "sh", "-c", "umask 0; exec \"$0\" \"$@\"" });
        ASSERT_TRUE(app.ok()) << app.error().message;
        EXPECT_EQ(app->app->stop(), ExitStatus::code(0)) << app->app->standard_error();
        EXPECT_EQ(mode_of(state / "com.corvane.tessarine"), 0700u);
        EXPECT_EQ(mode_of(kept_file_in(state.path())), 0600u);
    }
    {
        test::TemporaryDirectory state;
        const std::string planted = R"({"width":1000,"height":700,"maximized":true})";
        write_kept_file(state.path(), planted);
        ASSERT_EQ(::chmod((state / "com.corvane.tessarine").c_str(), 0777), 0);
        auto app = launch_keeping(bundle, state.path());
        ASSERT_TRUE(app.ok()) << app.error().message;
        EXPECT_EQ(test::window_size(app->window).value(), (Size { 1280, 820 }));
        EXPECT_FALSE(is_maximized(app->window));
        EXPECT_EQ(app->app->stop(), ExitStatus::code(0)) << app->app->standard_error();
        EXPECT_EQ(test::read_file(kept_file_in(state.path())), planted);
        std::string error = app->app->standard_error();
        EXPECT_NE(error.find("tessarine: keeping nothing this run (no cookies, no page storage, no window size): "
                      + (state / "com.corvane.tessarine") + ": writable by other users\n"),
            std::string::npos)
            << error;
    }
}

// A headless Wayland compositor with one monitor of the given size; clients
// reach it with environment().
class HeadlessCompositor {
public:
    static Result<std::unique_ptr<HeadlessCompositor>> start(Size monitor)
    {
        std::unique_ptr<HeadlessCompositor> compositor(new HeadlessCompositor());
        ::chmod(compositor->m_runtime.path().c_str(), 0700);
        test::SpawnOptions options;
        options.environment = { { "XDG_RUNTIME_DIR", compositor->m_runtime.path() } };
        options.stdout_path = compositor->m_runtime / "mutter.log";
        options.stderr_path = options.stdout_path;
        auto process = test::Subprocess::spawn({ "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                                   std::to_string(monitor.width) + "x" + std::to_string(monitor.height),
                                                   "--wayland-display=" + std::string(k_socket) },
            options);
        if (!process)
            return process.error();
        compositor->m_process.emplace(std::move(*process));
        if (!test::poll_until(Deadline(), [&] {
                return std::filesystem::exists(compositor->m_runtime / k_socket) || !compositor->m_process->running();
            })
            || !compositor->m_process->running())
            return Error::text("mutter did not start: " + test::read_file(compositor->m_runtime / "mutter.log"));
        return compositor;
    }

    // The protocol log on standard error shows what the window asks for.
    test::EnvironmentChanges environment() const
    {
        return { { "XDG_RUNTIME_DIR", m_runtime.path() }, { "WAYLAND_DISPLAY", std::string(k_socket) },
            { "DISPLAY", std::nullopt }, { "WAYLAND_DEBUG", "client" } };
    }

private:
    static constexpr const char* k_socket = "wayland-tessarine-window";
    HeadlessCompositor() = default;
    test::TemporaryDirectory m_runtime;
    std::optional<test::Subprocess> m_process;
};

// The window's size as the shell last gave it to the compositor
// (xdg_surface.set_window_geometry), once the compositor has sent a size of
// its own (a sized xdg_toplevel.configure), from the protocol log (an
// object is interface@id there before libwayland 1.23, interface#id since).
std::optional<Size> last_window_geometry(const std::string& log)
{
    static const std::regex sized_configure("xdg_toplevel[@#]\\d+\\.configure\\([1-9]\\d*, [1-9]\\d*,");
    static const std::regex geometry("-> xdg_surface[@#]\\d+\\.set_window_geometry\\(-?\\d+, -?\\d+, (\\d+), (\\d+)\\)");
    if (!std::regex_search(log, sized_configure))
        return std::nullopt;
    std::optional<Size> last;
    for (std::sregex_iterator it(log.begin(), log.end(), geometry), end; it != end; ++it)
        last = Size { std::stoi((*it)[1]), std::stoi((*it)[2]) };
    return last;
}

// On Wayland the compositor's bounds fit the window (GTK does that), and
// the kept size and maximised state come back as on X11.
TEST(MainWindowOnWayland, comes_back_as_left_within_the_compositors_bounds)
{
    if (test::find_on_path("mutter").empty())
        GTEST_SKIP() << "needs mutter (Debian package mutter)";
    struct Row {
        const char* name;
        Size monitor;
        std::optional<std::string> kept;
        std::function<bool(Size)> size_is_right;
        bool maximized;
    };
    const Row rows[] = {
        { "kept size", { 1920, 1200 }, R"({"width":1000,"height":700,"maximized":false})",
            [](Size size) { return size == Size { 1000, 700 }; }, false },
        { "kept bigger than the monitor", { 1920, 1200 }, R"({"width":3000,"height":2000,"maximized":false})",
            [](Size size) { return size.width <= 1920 && size.height <= 1200; }, false },
        { "first launch on a small monitor", { 1024, 768 }, std::nullopt,
            [](Size size) { return size.width <= 1024 && size.height <= 768; }, false },
        { "kept maximised", { 1920, 1200 }, R"({"width":1000,"height":700,"maximized":true})",
            [](Size size) { return size == Size { 1920, 1200 }; }, true },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto compositor = HeadlessCompositor::start(row.monitor);
        ASSERT_TRUE(compositor.ok()) << compositor.error().message;
        test::TemporaryDirectory state;
        if (row.kept)
            write_kept_file(state.path(), *row.kept);
        test::AppOptions options;
        options.inspector = false;
        options.environment = (*compositor)->environment();
        options.environment["XDG_STATE_HOME"] = state.path();
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;

        std::optional<Size> size;
        test::poll_until(Deadline(), [&] {
            size = last_window_geometry((*app)->standard_error());
            return (size && row.size_is_right(*size)) || (*app)->ended();
        });
        ASSERT_TRUE(size.has_value()) << "the window was never configured";
        EXPECT_TRUE(row.size_is_right(*size)) << *size;
        std::string log = (*app)->standard_error();
        EXPECT_EQ(log.find(".set_maximized()") != std::string::npos, row.maximized);
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->ended().value_or("");
    }
}

// The window manager honours a resize above the minimum and stops one below it.
TEST(MainWindowResize, cannot_shrink_below_900_by_600)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    test::AppOptions options;
    options.inspector = false;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;

    auto size_is = [&](auto accept) {
        Size last;
        test::poll_until(Deadline(), [&] {
            auto size = test::window_size(*window);
            last = size.ok() ? *size : Size {};
            return accept(last);
        });
        return last;
    };
    ASSERT_TRUE(test::request_size(*window, { 1000, 700 }).ok());
    EXPECT_EQ(size_is([](Size size) { return size == Size { 1000, 700 }; }), (Size { 1000, 700 }));

    ASSERT_TRUE(test::request_size(*window, { 500, 500 }).ok());
    Size shrunk = size_is([](Size size) { return size != Size { 1000, 700 }; });
    EXPECT_EQ(shrunk, (Size { 900, 600 }));
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Every normal way out ends the event loop the same way: status 0.
TEST(MainWindowEnd, every_normal_way_out_gives_status_0)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        std::function<Result<void>(AppProcess&, const XWindow&)> end;
    };
    auto signal = [](int number) {
        return [number](AppProcess& app, const XWindow&) -> Result<void> {
            if (!app.send_signal(number))
                return Error::text("could not send the signal");
            return {};
        };
    };
    const Row rows[] = {
        { "closing the window", [](AppProcess&, const XWindow& window) { return test::request_close(window); } },
        { "Ctrl+Q", [](AppProcess&, const XWindow& window) { return test::press_keys(window, "ctrl+q"); } },
        { "SIGTERM", signal(SIGTERM) },
        { "SIGINT", signal(SIGINT) },
        { "SIGHUP", signal(SIGHUP) },
    };
    ShellBundle bundle;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::AppOptions options;
        options.inspector = false;
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        auto ended = row.end(**app, *window);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// No display at all is a failed build: a fixed text and status 101, and the
// activation socket it had claimed is not left behind.
TEST(MainWindowEnd, without_a_display_fails_with_status_101)
{
    ShellBundle bundle;
    test::AppOptions options;
    options.inspector = false;
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto status = (*app)->wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, ExitStatus::code(101));
    std::string error = (*app)->standard_error();
    EXPECT_TRUE(std::regex_match(error, std::regex("error while building the Tessarine desktop shell: [^\n]+\n"))) << error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        EXPECT_EQ(entry.path().filename().string().rfind("com_corvane_tessarine", 0), std::string::npos) << entry.path();
}

} // namespace
} // namespace tessarine
