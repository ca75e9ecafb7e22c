// The shell as its Debian package installs it: each package that
// build_packages.sh made is unpacked (dpkg-deb -x) into a temporary root and
// its /usr/bin/tessarine started there. A fake core service put in place of
// the packaged script notes how it was run and serves the page the window
// then shows. On X11, a later launch's startup id brings the window forward.

#include "support/app_process.h"
#include "support/startup_watch.h"
#include "package/unpacked_package.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;

TEST(packaged_app, finds_its_packaged_script_and_runs_it_with_the_shipped_runtime_or_node)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* variant;
        bool shipped_runtime;
    };
    for (const Row row : { Row { "plain", false }, Row { "runtime", true } }) {
        SCOPED_TRACE(row.variant);
        auto package = test::UnpackedPackage::unpack(row.variant);
        ASSERT_TRUE(package.ok()) << package.error().message;
        const test::UnpackedPackage& root = **package;
        ASSERT_EQ(fs::exists(root.resources() + "/runtime/node"), row.shipped_runtime);
        root.replace_service_with_fake();

        auto app = AppProcess::launch(root.executable());
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = root.wait_for_service_record();
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();

        // The web view asked this very service for its page.
        auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
        EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return root.requests().find("GET /\n") != std::string::npos; }))
            << "requests: " << root.requests();

        // The packaged script, found beside the installed binary, and the
        // runtime the package ships, else node from PATH.
        EXPECT_EQ((*record)["argv"][1], root.root() + "/usr/bin/../lib/tessarine/bin/tessarine.cjs");
        const std::string expected_node = row.shipped_runtime
            ? root.root() + "/usr/lib/tessarine/runtime/node"
            : fs::canonical(test::find_on_path("node")).string();
        EXPECT_EQ(record->value("exec_path", ""), expected_node);

        // The window's class is the one the desktop entry names, so the
        // desktop groups the window with its launcher.
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        auto wm_class = test::wm_class(*window);
        ASSERT_TRUE(wm_class.ok()) << wm_class.error().message;
        EXPECT_EQ(wm_class->back(), "com.corvane.tessarine");

        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// On X11 a desktop starts the later launch with DESKTOP_STARTUP_ID; the
// running window, passed that id, comes forward from behind another
// application's window, and the launch's startup notification ends, so the
// desktop's "starting…" feedback does not linger.
TEST(packaged_app, a_later_launch_with_a_startup_id_brings_the_window_forward_on_x11)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto package = test::UnpackedPackage::unpack("plain");
    ASSERT_TRUE(package.ok()) << package.error().message;
    auto app = AppProcess::launch((*package)->executable());
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    auto is_active = [&] {
        auto active = test::active_window();
        return active.ok() && active->has_value() && (*active)->id == window->id;
    };
    ASSERT_TRUE(test::poll_until(Deadline(), is_active));

    test::TemporaryDirectory other;
    test::write_file(other / "other.ui",
        "<interface><object class=\"GtkWindow\"><property name=\"title\">Other</property></object></interface>\n");
    test::SpawnOptions other_options;
    other_options.environment = { { "GSK_RENDERER", "cairo" }, { "GTK_A11Y", "none" } };
    auto other_window = test::Subprocess::spawn({ "gtk4-builder-tool", "preview", other / "other.ui" }, other_options);
    ASSERT_TRUE(other_window.ok()) << other_window.error().message;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !is_active(); })) << "the other window did not take the focus";

    auto watch = test::StartupWatch::start();
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    const std::string startup_id = "launcher-" + std::to_string(::getpid()) + "-host-tessarine-0_TIME" + std::to_string(::time(nullptr));
    auto later = test::run_command({ (*package)->executable() }, Deadline(), { { "DESKTOP_STARTUP_ID", startup_id } });
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
    EXPECT_TRUE(test::poll_until(Deadline(), is_active)) << "the window did not come forward";
    EXPECT_TRUE((*watch)->wait_for_remove(startup_id)) << "seen on the root window:\n" << (*watch)->seen();
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0));
}

} // namespace
} // namespace tessarine
