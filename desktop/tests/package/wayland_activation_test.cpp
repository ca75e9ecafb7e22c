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
// true, and evaluations stalled, while the window was inactive.)
std::optional<bool> window_is_active(const std::string& traffic)
{
    std::smatch toplevel;
    if (!std::regex_search(traffic, toplevel, std::regex(R"(get_toplevel\(new id xdg_toplevel@(\d+)\))")))
        return std::nullopt;
    const std::regex configure("xdg_toplevel@" + toplevel[1].str() + R"(\.configure\(-?\d+, -?\d+, array\[(\d+)\]\))");
    std::optional<bool> active;
    for (auto it = std::sregex_iterator(traffic.begin(), traffic.end(), configure); it != std::sregex_iterator(); ++it)
        active = (*it)[1].str() != "0";
    return active;
}

std::size_t count_matches(const std::string& text, const std::regex& pattern)
{
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(wayland, a_later_launch_hands_its_fresh_activation_token_to_the_running_window)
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

    // A launcher's token, fresh from the compositor, as a desktop gives one
    // to each application it starts.
    auto fresh_token = [&]() -> Result<std::string> {
        auto token = test::run_command({ TESSARINE_ACTIVATION_TOKEN_CLIENT, "com.corvane.tessarine" }, Deadline(),
            (*mutter)->environment());
        if (!token)
            return token.error();
        std::string text = token->out.substr(0, token->out.find('\n'));
        if (token->status != ExitStatus::code(0) || text.empty())
            return Error::text("no activation token: " + token->err);
        return text;
    };

    // Another application's window, started the same way, takes the focus.
    auto other_token = fresh_token();
    ASSERT_TRUE(other_token.ok()) << other_token.error().message;
    test::TemporaryDirectory other;
    test::write_file(other / "other.ui",
        "<interface><object class=\"GtkWindow\"><property name=\"title\">Other</property></object></interface>\n");
    test::SpawnOptions other_options;
    other_options.environment = (*mutter)->environment();
    other_options.environment["XDG_ACTIVATION_TOKEN"] = *other_token;
    other_options.stderr_path = other / "stderr";
    auto other_window = test::Subprocess::spawn({ "gtk4-builder-tool", "preview", other / "other.ui" }, other_options);
    ASSERT_TRUE(other_window.ok()) << other_window.error().message;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !active(); })) << "the other window did not take the focus";

    auto token = fresh_token();
    ASSERT_TRUE(token.ok()) << token.error().message;
    const std::string token_text = *token;
    EnvironmentChanges later_environment = (*mutter)->environment();
    later_environment["XDG_ACTIVATION_TOKEN"] = token_text;
    later_environment["WAYLAND_DEBUG"] = "client";
    auto later = test::run_command({ (*package)->executable() }, Deadline(), later_environment);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0));
    // It handed over before it connected to the compositor: no Wayland traffic at all.
    EXPECT_EQ(later->err, "");

    // The running window presents itself with exactly that token. Whether
    // the compositor then gives it the focus is the compositor's call:
    // mutter honours a token only when the launcher that asked for it named
    // its own surface and the serial of a recent input event on it, which a
    // headless compositor without input devices never hands out. Here the
    // window stays inactive (mutter marks it as demanding attention).
    std::string traffic;
    EXPECT_TRUE(test::poll_until(Deadline(), [&] {
        traffic = (*app)->standard_error();
        return traffic.find(".activate(\"" + token_text + "\"") != std::string::npos;
    })) << "the running window did not present itself with the later launch's token";
    // Still one window.
    EXPECT_EQ(count_matches(traffic, std::regex(R"(-> xdg_surface@\d+\.get_toplevel\()")), 1u);

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0));
}

} // namespace
} // namespace tessarine
