// The shell as its Debian package installs it: each package that
// build_packages.sh made is unpacked (dpkg-deb -x) into a temporary root and
// its /usr/bin/tessarine started there. A fake core service put in place of
// the packaged script notes how it was run and serves the page the window
// then shows. On X11, a later launch's startup id brings the window forward.

#include "support/app_process.h"
#include "support/startup_watch.h"
#include "package/unpacked_package.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// A `node` first in PATH that must never run: it leaves a marker and fails,
// as a broken or too old node in a user's ~/bin would.
class HostileNode {
public:
    HostileNode()
    {
        test::write_file(m_directory / "node", "#!/bin/sh\necho \"$0 $*\" >>'" + marker() + "'\nexit 1\n");
        fs::permissions(m_directory / "node", fs::perms::owner_all);
    }
    std::string path_with_it_first() const
    {
        const char* path = std::getenv("PATH");
        return m_directory.path() + ":" + (path ? path : "/usr/bin:/bin");
    }
    std::string marker() const { return m_directory / "ran"; }

private:
    test::TemporaryDirectory m_directory;
};

TEST(packaged_app, runs_its_packaged_script_with_the_packaged_runtime_whatever_node_comes_first_in_path)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* variant;
        bool runtime_is_a_link; // to Debian's node, else a binary of its own
    };
    for (const Row row : { Row { "plain", true }, Row { "runtime", false } }) {
        SCOPED_TRACE(row.variant);
        auto package = test::UnpackedPackage::unpack(row.variant);
        ASSERT_TRUE(package.ok()) << package.error().message;
        const test::UnpackedPackage& root = **package;
        const std::string runtime = root.resources() + "/runtime/node";
        ASSERT_EQ(fs::is_symlink(runtime), row.runtime_is_a_link);
        if (row.runtime_is_a_link) {
            EXPECT_EQ(fs::read_symlink(runtime), "../../../bin/node");
        }
        root.replace_service_with_fake();

        HostileNode hostile;
        test::AppOptions options;
        options.environment["PATH"] = hostile.path_with_it_first();
        auto app = AppProcess::launch(root.executable(), options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto record = root.wait_for_service_record();
        ASSERT_TRUE(record.ok()) << record.error().message << "\n" << (*app)->standard_error();

        // The web view asked this very service for its page.
        auto shown = (*app)->inspector().wait_for_value("location.href", record->value("url", ""));
        EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return root.requests().find("GET /\n") != std::string::npos; }))
            << "requests: " << root.requests();

        // The packaged script, found beside the installed binary, run by the
        // packaged runtime; the node in PATH never ran.
        EXPECT_EQ((*record)["argv"][0], root.root() + "/usr/bin/../lib/tessarine/runtime/node");
        EXPECT_EQ((*record)["argv"][1], root.root() + "/usr/bin/../lib/tessarine/bin/tessarine.cjs");
        EXPECT_EQ(record->value("exec_path", ""), fs::canonical(runtime).string());
        EXPECT_FALSE(fs::exists(hostile.marker())) << test::read_file(hostile.marker());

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

// A package build knows only the packaged layout: with its script gone, the
// installed app does not look for one in the checkout it was built from, but
// reports the start failure, on standard error and on the start page.
TEST(packaged_app, without_its_packaged_script_reports_the_start_failure)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto package = test::UnpackedPackage::unpack("plain");
    ASSERT_TRUE(package.ok()) << package.error().message;
    const test::UnpackedPackage& root = **package;
    fs::remove(root.resources() + "/bin/tessarine.cjs");

    auto app = AppProcess::launch(root.executable());
    ASSERT_TRUE(app.ok()) << app.error().message;
    const std::string resources = root.root() + "/usr/bin/../lib/tessarine";
    const std::string failure = "could not start " + resources + "/runtime/node " + resources
        + "/bin/tessarine.cjs: No such file or directory (os error 2)";
    auto shown = (*app)->inspector().wait_for_value("document.getElementById('status').textContent", failure);
    EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    EXPECT_NE((*app)->standard_error().find("tessarine: " + failure + "\n"), std::string::npos)
        << (*app)->standard_error();
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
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
