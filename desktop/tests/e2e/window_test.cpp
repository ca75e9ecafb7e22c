// Window `main` of the shipped shell as the window manager sees it, and the
// ways the app ends: its identity, size and limits, its icon, the normal
// ends with status 0 and the missing display with status 101.

#include "config/app_context.h"
#include "support/app_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <regex>
#include <string>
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

TEST_F(MainWindow, shows_the_built_in_32_by_32_icon)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok()) << context.error().message;
    const Icon& icon = context->default_window_icon;
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // _NET_WM_ICON holds width, height, then unpremultiplied ARGB pixels.
    std::vector<std::uint32_t> expected { 32, 32 };
    for (size_t i = 0; i < icon.rgba.size(); i += 4)
        expected.push_back(std::uint32_t(icon.rgba[i + 3]) << 24 | std::uint32_t(icon.rgba[i]) << 16
            | std::uint32_t(icon.rgba[i + 1]) << 8 | icon.rgba[i + 2]);

    auto shown = test::net_wm_icon(m_window);
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    ASSERT_GE(shown->size(), 2u);
    EXPECT_EQ((*shown)[0], 32u);
    EXPECT_EQ((*shown)[1], 32u);
    EXPECT_TRUE(*shown == expected) << "the pixels differ from icons/32x32.png";
}

TEST_F(MainWindow, is_the_active_window_once_open)
{
    std::optional<XWindow> active;
    test::poll_until(Deadline(), [&] {
        auto now = test::active_window();
        active = now.ok() ? *now : std::nullopt;
        return active && active->id == m_window.id;
    });
    ASSERT_TRUE(active.has_value()) << "no active window";
    EXPECT_EQ(active->id, m_window.id);
}

// GTK fits a window's first size to a smaller monitor unless told
// otherwise; the configuration turns that off.
TEST(MainWindowOnASmallScreen, still_opens_at_1280_by_820)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto screen = test::VirtualScreen::start({ 1024, 768 });
    ASSERT_TRUE(screen.ok()) << screen.error().message;
    ShellBundle bundle;
    test::AppOptions options;
    options.inspector = false;
    options.environment["DISPLAY"] = (*screen)->display();
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    auto size = test::window_size(*window);
    ASSERT_TRUE(size.ok()) << size.error().message;
    EXPECT_EQ(*size, (Size { 1280, 820 }));
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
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
