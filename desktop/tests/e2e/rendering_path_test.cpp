// Which way WebKit draws the window's page, seen from outside: when it
// composites, the web process runs its compositor thread ("...Compositor" in
// the thread names that /proc shows); drawn without compositing, it has
// none. On a machine without a GPU the shell draws without compositing,
// unless the user has set one of WebKit's own switches.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine {
namespace {

using test::AppProcess;
using test::ExitStatus;
using test::ShellBundle;

bool has_render_node()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

// The names of the threads of the shell's web processes.
std::vector<std::string> web_process_threads(const AppProcess& app)
{
    std::vector<std::string> names;
    for (pid_t pid : app.web_processes()) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::string name = test::read_file(task.path() / "comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
    }
    return names;
}

bool composites(const std::vector<std::string>& threads)
{
    for (const std::string& name : threads)
        if (name.find("Compositor") != std::string::npos)
            return true;
    return false;
}

TEST(rendering_path, without_a_gpu_the_page_is_drawn_without_compositing_unless_the_user_chose)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    if (has_render_node())
        GTEST_SKIP() << "this machine has a DRM render node: WebKit's default path is kept";
    if (test::find_on_path("node").empty())
        GTEST_SKIP() << "needs node on PATH to run the fake service";
    struct Row {
        const char* name;
        test::EnvironmentChanges environment;
        bool composited;
    };
    const Row rows[] = {
        { "no switch set: drawn without compositing", {}, false },
        { "the user keeps WebKit's default", { { "WEBKIT_DISABLE_DMABUF_RENDERER", "0" } }, true },
        { "the user turns compositing off", { { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" } }, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        test::AppOptions options;
        options.environment = row.environment;
        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        // The start page is on screen: the web process has set up its drawing.
        auto start_page = (*app)->wait_for_start_page();
        ASSERT_TRUE(start_page.ok()) << start_page.error().message << "\n" << (*app)->standard_error();
        const std::vector<std::string> threads = web_process_threads(**app);
        ASSERT_FALSE(threads.empty()) << "no web process found";
        std::string listed;
        for (const std::string& name : threads)
            listed += name + ", ";
        EXPECT_EQ(composites(threads), row.composited) << "web process threads: " << listed;
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

} // namespace
} // namespace tessarine
