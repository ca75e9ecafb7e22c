// The desktop's own light or dark style, as GNOME announces it through its
// settings portal on the session bus (a stand-in here), followed by the
// window and by the page's prefers-color-scheme at start and live; and a
// portal that never answers holds nothing up.

#include "support/app_process.h"
#include "support/desktop_bus.h"
#include "support/desktop_home.h"
#include "support/settings_portal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

constexpr std::string_view k_prefers_dark = "matchMedia('(prefers-color-scheme: dark)').matches";

TEST(DesktopStyle, the_page_follows_the_portals_colour_scheme_at_start_and_live)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool user_prefers_dark; // the user's own GTK setting (settings.ini)
        std::uint32_t at_start;
        bool dark_at_start;
        // Then each change the desktop announces, and the style after it.
        std::vector<std::pair<std::uint32_t, bool>> changes;
    };
    const Row rows[] = {
        { "a light toolkit setting", false, 1, true, { { 2, false }, { 1, true }, { 0, false } } },
        { "a dark toolkit setting", true, 0, true, { { 2, false }, { 0, true }, { 1, true } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::DesktopHome home;
        test::write_file(home.root() + "/config/gtk-4.0/settings.ini",
            std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (row.user_prefers_dark ? "1" : "0") + "\n");
        auto bus = test::DesktopBus::start();
        ASSERT_TRUE(bus.ok()) << bus.error().message;
        auto portal = test::SettingsPortal::start((*bus)->address(), row.at_start);
        ASSERT_TRUE(portal.ok()) << portal.error().message;
        ShellBundle bundle;
        test::AppOptions options;
        options.environment = home.environment();
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = (*bus)->address();
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto& inspector = (*app)->inspector();

        auto at_start = inspector.wait_for_value(k_prefers_dark, row.dark_at_start);
        EXPECT_TRUE(at_start.ok()) << at_start.error().message << "\n" << (*app)->standard_error();
        for (const auto& [scheme, dark] : row.changes) {
            SCOPED_TRACE("changed to " + std::to_string(scheme));
            auto changed = (*portal)->set_color_scheme(scheme);
            ASSERT_TRUE(changed.ok()) << changed.error().message;
            auto followed = inspector.wait_for_value(k_prefers_dark, dark);
            EXPECT_TRUE(followed.ok()) << followed.error().message;
        }
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// The portal takes the call and never answers: the start page comes all
// the same, light as without a portal, and quitting waits for nothing.
TEST(DesktopStyle, a_portal_that_never_answers_holds_nothing_up)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto bus = test::DesktopBus::start();
    ASSERT_TRUE(bus.ok()) << bus.error().message;
    auto portal = test::SettingsPortal::start((*bus)->address(), std::nullopt);
    ASSERT_TRUE(portal.ok()) << portal.error().message;
    ShellBundle bundle;
    test::AppOptions options;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = (*bus)->address();
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;

    auto page = (*app)->wait_for_start_page();
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        auto calls = (*portal)->calls();
        return std::find(calls.begin(), calls.end(), "Read") != calls.end();
    })) << "the app never asked the portal";
    auto style = (*app)->inspector().evaluate(k_prefers_dark);
    ASSERT_TRUE(style.ok()) << style.error().message;
    EXPECT_EQ(*style, false);
    EXPECT_EQ((*app)->stop(Deadline(std::chrono::seconds(3))), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
