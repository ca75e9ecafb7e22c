// The packaged shell on Wayland, under mutter's headless compositor (which
// implements xdg-activation) with no X display at all. The shell's Wayland
// traffic, its window's activation included, is read from libwayland's own
// log (WAYLAND_DEBUG=client on its standard error); its page through the
// inspector.

#include "package/unpacked_package.h"
#include "support/app_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using test::AppProcess;
using test::Deadline;
using test::EnvironmentChanges;
using test::ExitStatus;

// mutter --headless with a virtual monitor, its socket in a private runtime
// directory. It needs the session bus the tests run with.
class HeadlessMutter {
public:
    static Result<std::unique_ptr<HeadlessMutter>> start()
    {
        std::unique_ptr<HeadlessMutter> mutter(new HeadlessMutter());
        ::chmod(mutter->m_runtime.path().c_str(), 0700);
        test::SpawnOptions options;
        options.environment = mutter->environment();
        options.stdout_path = mutter->m_runtime / "mutter.log";
        options.stderr_path = options.stdout_path;
        auto process = test::Subprocess::spawn({ "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                                   "1920x1200", "--wayland-display=" + std::string(k_socket) },
            options);
        if (!process)
            return process.error();
        mutter->m_process.emplace(std::move(*process));
        const std::string socket = mutter->m_runtime / k_socket;
        if (!test::poll_until(Deadline(), [&] { return fs::exists(socket) || !mutter->m_process->running(); })
            || !mutter->m_process->running())
            return Error::text("mutter did not start: " + test::read_file(mutter->m_runtime / "mutter.log"));
        return mutter;
    }

    // What a client of this compositor runs with: no X display.
    EnvironmentChanges environment() const
    {
        return {
            { "XDG_RUNTIME_DIR", m_runtime.path() },
            { "WAYLAND_DISPLAY", std::string(k_socket) },
            { "DISPLAY", std::nullopt },
            { "XDG_ACTIVATION_TOKEN", std::nullopt },
            { "DESKTOP_STARTUP_ID", std::nullopt },
            { "GTK_A11Y", "none" },
        };
    }

    std::string log() const { return test::read_file(m_runtime / "mutter.log"); }

private:
    static constexpr const char* k_socket = "wayland-tessarine";
    HeadlessMutter() = default;
    test::TemporaryDirectory m_runtime;
    std::optional<test::Subprocess> m_process;
};

// Whether the compositor last told the shell's window that it is the active
// one: the states of its latest xdg_toplevel.configure. The window is neither
// maximised, full screen, tiled nor being resized here, so any state it gets
// is "activated"; nothing when it has no window yet. (document.hasFocus()
// did not follow the window's activation under headless mutter: it stayed
// true, and evaluations stalled, while the window was inactive.) An object
// is interface@id in libwayland's log before 1.23, interface#id from then on.
std::optional<bool> window_is_active(const std::string& traffic)
{
    std::smatch toplevel;
    if (!std::regex_search(traffic, toplevel, std::regex(R"(get_toplevel\(new id xdg_toplevel[@#](\d+)\))")))
        return std::nullopt;
    const std::regex configure("xdg_toplevel[@#]" + toplevel[1].str() + R"(\.configure\(-?\d+, -?\d+, array\[(\d+)\]\))");
    std::optional<bool> active;
    for (auto it = std::sregex_iterator(traffic.begin(), traffic.end(), configure); it != std::sregex_iterator(); ++it)
        active = (*it)[1].str() != "0";
    return active;
}

std::size_t count_matches(const std::string& text, const std::regex& pattern)
{
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(wayland, a_later_launch_with_a_fresh_activation_token_brings_the_window_to_the_front)
{
    if (test::find_on_path("mutter").empty())
        GTEST_SKIP() << "needs mutter (Debian package mutter)";
    auto mutter = HeadlessMutter::start();
    ASSERT_TRUE(mutter.ok()) << mutter.error().message;
    auto package = test::UnpackedPackage::unpack("plain");
    ASSERT_TRUE(package.ok()) << package.error().message;
    (*package)->replace_service_with_fake();

    test::AppOptions options;
    options.environment = (*mutter)->environment();
    options.environment["WAYLAND_DEBUG"] = "client";
    auto app = AppProcess::launch((*package)->executable(), options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto record = (*package)->wait_for_service_record();
    ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*mutter)->log();
    auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    // The app id names the desktop entry, which gives the window its icon.
    EXPECT_NE((*app)->standard_error().find("set_app_id(\"com.corvane.tessarine\")"), std::string::npos);
    auto active = [&] { return window_is_active((*app)->standard_error()) == true; };
    ASSERT_TRUE(test::poll_until(Deadline(), active)) << "the window never became active";

    // A launcher opens its own window, which takes the focus, and asks the
    // compositor for a token from that focused window, as a desktop's
    // launcher does when the user starts an application from it.
    test::TemporaryDirectory launcher_logs;
    test::SpawnOptions launcher_options;
    launcher_options.environment = (*mutter)->environment();
    launcher_options.stdout_path = launcher_logs / "stdout";
    launcher_options.stderr_path = launcher_logs / "stderr";
    auto launcher = test::Subprocess::spawn({ TESSARINE_LAUNCHER_CLIENT, "com.corvane.tessarine" }, launcher_options);
    ASSERT_TRUE(launcher.ok()) << launcher.error().message;
    std::string token_text;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        std::string out = test::read_file(launcher_logs / "stdout");
        if (out.find('\n') == std::string::npos)
            return !launcher->running();
        token_text = out.substr(0, out.find('\n'));
        return true;
    }));
    ASSERT_FALSE(token_text.empty()) << "no token: " << test::read_file(launcher_logs / "stderr");
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !active(); })) << "the launcher's window did not take the focus";

    EnvironmentChanges later_environment = (*mutter)->environment();
    later_environment["XDG_ACTIVATION_TOKEN"] = token_text;
    later_environment["WAYLAND_DEBUG"] = "client";
    auto later = test::run_command({ (*package)->executable() }, Deadline(), later_environment);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0));
    // It handed over before it connected to the compositor: no Wayland traffic at all.
    EXPECT_EQ(later->err, "");

    // The running window presents itself with exactly that token, and the
    // compositor gives it the focus.
    std::string traffic;
    EXPECT_TRUE(test::poll_until(Deadline(), [&] {
        traffic = (*app)->standard_error();
        return traffic.find(".activate(\"" + token_text + "\"") != std::string::npos;
    })) << "the running window did not present itself with the later launch's token";
    EXPECT_TRUE(test::poll_until(Deadline(), active)) << "the window did not come to the front";
    traffic = (*app)->standard_error();
    // Still one window.
    EXPECT_EQ(count_matches(traffic, std::regex(R"(-> xdg_surface[@#]\d+\.get_toplevel\()")), 1u);

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0));
}

} // namespace
} // namespace tessarine
