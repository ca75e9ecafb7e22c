// Downloads as a user of the shipped shell meets them: saved into the
// Downloads folder that the user's XDG settings name, never over a file
// that is already there, nothing left behind when the transfer breaks, and
// every end told as a desktop notice whose button opens the folder. Each
// download is the user's: a real click on a link.

#include "support/accessible_tree.h"
#include "support/app_process.h"
#include "support/desktop_bus.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ShellBundle;

constexpr std::string_view k_report = "a,b\n1,2\n";

// Serves a page, "/report.csv" as an attachment, "/broken.bin", which
// promises a megabyte, sends a third of it and then drops the connection,
// and "/slow.bin", which trickles and never ends.
std::string download_service()
{
    return R"js('use strict';
const report = )js" + test::js_string(k_report)
        + R"js(;
const server = require('http').createServer((request, response) => {
    if (request.url === '/report.csv') {
        response.writeHead(200, { 'content-type': 'text/csv', 'content-disposition': 'attachment; filename="report.csv"' });
        response.end(report);
    } else if (request.url === '/broken.bin') {
        response.writeHead(200, {
            'content-type': 'application/octet-stream',
            'content-disposition': 'attachment; filename="broken.bin"',
            'content-length': String(1 << 20),
        });
        response.write(Buffer.alloc((1 << 20) / 3, 7));
        setTimeout(() => response.socket.destroy(), 300);
    } else if (request.url === '/slow.bin') {
        response.writeHead(200, {
            'content-type': 'application/octet-stream',
            'content-disposition': 'attachment; filename="slow.bin"',
            'content-length': String(1 << 20),
        });
        response.write(Buffer.alloc(4096, 7));
        const timer = setInterval(() => response.write(Buffer.alloc(16, 7)), 100);
        response.on('close', () => clearInterval(timer));
    } else {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(`<!doctype html><title>Service</title><body style="margin:0">
            <a id="link" style="position:fixed;left:0;top:0;width:300px;height:80px;display:block">download</a>
            <p id="service" style="position:fixed;top:200px">ready</p>`);
    }
});
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

std::string point_link_to(const std::string& path)
{
    return "(() => { document.getElementById('link').href = " + test::js_string(path) + "; return true; })()";
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        auto bus = test::DesktopBus::start();
        ASSERT_TRUE(bus.ok()) << bus.error().message;
        m_bus = std::move(*bus);
        m_bundle.write_service_script(download_service());
        test::AppOptions options;
        options.environment = m_home.environment();
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = m_bus->address();
        if (on_accessibility_bus()) {
            auto accessibility = test::start_accessibility_bus();
            ASSERT_TRUE(accessibility.ok()) << accessibility.error().message;
            options.environment["GTK_A11Y"] = std::nullopt;
            // And no renderer chosen, as on a desktop: what the shell
            // chooses for its own window must not reach the file manager.
            options.environment["GSK_RENDERER"] = std::nullopt;
        }
        auto app = AppProcess::launch(m_bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        m_app = std::move(*app);
        auto page = m_app->inspector().wait_for_value("document.getElementById('service')?.textContent", "ready");
        ASSERT_TRUE(page.ok()) << page.error().message << "\n" << m_app->standard_error();
    }

    virtual bool on_accessibility_bus() const { return false; }

    // The user clicks a link to `path`.
    void download(const std::string& path)
    {
        auto pointed = m_app->inspector().evaluate(point_link_to(path));
        ASSERT_TRUE(pointed.ok()) << pointed.error().message;
        auto window = m_app->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        ASSERT_TRUE(test::click(*window, 150, 40).ok());
    }

    test::DesktopHome m_home;
    std::unique_ptr<test::DesktopBus> m_bus;
    ShellBundle m_bundle;
    std::unique_ptr<AppProcess> m_app;
};

TEST_F(Downloads, same_name_three_times_beside_a_users_file_keeps_it_and_takes_free_names)
{
    const std::string folder = m_home.downloads();
    test::write_file(folder + "/report.csv", "the user's own\n");

    for (std::size_t n = 1; n <= 3; ++n) {
        download("/report.csv");
        auto notices = m_bus->wait_for_notices(n);
        ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
    }

    EXPECT_EQ(test::read_file(folder + "/report.csv"), "the user's own\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string> { "report.csv", "report (1).csv", "report (2).csv", "report (3).csv" }));
    for (const char* name : { "report (1).csv", "report (2).csv", "report (3).csv" })
        EXPECT_EQ(test::read_file(folder + "/" + name), k_report) << name;

    auto notices = m_bus->notices();
    for (std::size_t i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE(notices[i].dump());
        EXPECT_EQ(notices[i]["app"], "Tessarine");
        EXPECT_EQ(notices[i]["summary"], "Download finished");
        EXPECT_NE(notices[i]["body"].get<std::string>().find("report (" + std::to_string(i + 1) + ").csv"), std::string::npos);
        auto actions = notices[i]["actions"].get<std::vector<std::string>>();
        EXPECT_NE(std::find(actions.begin(), actions.end(), "Open Folder"), actions.end());
    }

    // The notice's button shows the folder in the user's file manager (GIO
    // hands a local folder over as a path where the entry takes a URI).
    m_bus->invoke_latest_action();
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !m_home.opened_folders().empty(); }));
    auto opened = m_home.opened_folders();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0] == folder || opened[0] == "file://" + folder) << opened[0];
}

// A folder gone by the time the user clicks "Open Folder" (moved away in
// the file manager, say) is reported on standard error, and the app goes on.
TEST_F(Downloads, open_folder_on_a_folder_that_is_gone_is_reported)
{
    download("/report.csv");
    ASSERT_TRUE(m_bus->wait_for_notices(1).ok()) << m_app->standard_error();
    const std::string folder = m_home.downloads();
    fs::rename(folder, folder + " moved away");

    m_bus->invoke_latest_action();
    const std::string line = "Cannot open " + folder + ": ";
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return m_app->standard_error().find(line) != std::string::npos; }))
        << m_app->standard_error();
    EXPECT_EQ(m_home.opened_folders(), std::vector<std::string> {});
    ASSERT_TRUE(m_app->running()) << m_app->standard_error();
    EXPECT_EQ(m_app->stop(), test::ExitStatus::code(0)) << m_app->standard_error();
}

TEST_F(Downloads, transfer_the_service_breaks_off_leaves_no_file_and_is_reported)
{
    download("/broken.bin");
    auto notices = m_bus->wait_for_notices(1);
    ASSERT_TRUE(notices.ok()) << notices.error().message << "\n" << m_app->standard_error();
    EXPECT_EQ((*notices)[0]["summary"], "Download failed");
    EXPECT_NE((*notices)[0]["body"].get<std::string>().find("broken.bin"), std::string::npos) << (*notices)[0].dump();

    // Neither the file nor a hidden part of it stays in the folder.
    EXPECT_EQ(names_in(m_home.downloads()), std::set<std::string> {});

    // A later download of the same name takes the plain name: nothing holds it.
    download("/report.csv");
    ASSERT_TRUE(m_bus->wait_for_notices(2).ok());
    EXPECT_EQ(names_in(m_home.downloads()), std::set<std::string> { "report.csv" });
}

TEST_F(Downloads, quitting_during_a_download_leaves_no_file)
{
    download("/slow.bin");
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !names_in(m_home.downloads()).empty(); }))
        << "the download never started";
    m_app->send_signal(SIGTERM);
    auto status = m_app->wait_for_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, test::ExitStatus::code(0));
    // WebKit's network process may finish its clean-up just after.
    EXPECT_TRUE(test::poll_until(Deadline(std::chrono::seconds(5)), [&] { return names_in(m_home.downloads()).empty(); }))
        << testing::PrintToString(names_in(m_home.downloads()));
}

// What the window itself says of a finished download, over the page and out
// of its reach, read as a screen reader reads it.
class DownloadNotices : public Downloads {
protected:
    bool on_accessibility_bus() const override { return true; }

    Result<test::AccessibleNode> wait_for(const std::string& role, const std::function<bool(const std::string&)>& name)
    {
        return test::wait_for_accessible(m_app->pid(), [&](const test::AccessibleNode& node) { return node.role == role && name(node.name); });
    }
};

TEST_F(DownloadNotices, the_window_tells_a_saved_download_and_its_button_opens_the_folder)
{
    download("/report.csv");
    auto told = wait_for("label", [](const std::string& name) { return name == "Saved report.csv in Fetched"; });
    ASSERT_TRUE(told.ok()) << told.error().message << "\n" << m_app->standard_error();
    auto button = wait_for("push button", [](const std::string& name) { return name == "Open Folder"; });
    ASSERT_TRUE(button.ok()) << button.error().message;
    ASSERT_TRUE(button->extents.has_value());

    // The user's click on it shows the folder in the user's file manager.
    auto window = m_app->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    const auto& box = *button->extents;
    ASSERT_TRUE(test::click(*window, box.x + box.width / 2, box.y + box.height / 2).ok());
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return !m_home.opened_folders().empty(); })) << m_app->standard_error();
    auto opened = m_home.opened_folders();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0] == m_home.downloads() || opened[0] == "file://" + m_home.downloads()) << opened[0];
    const auto environment = m_home.file_manager_environment();
    EXPECT_FALSE(environment.empty());
    for (const std::string& variable : environment)
        EXPECT_FALSE(variable.starts_with("GSK_RENDERER=")) << variable;
}

TEST_F(DownloadNotices, the_window_tells_a_download_that_failed_and_why)
{
    download("/broken.bin");
    auto told = wait_for("label", [](const std::string& name) { return name.starts_with("Could not save broken.bin: ") && name.size() > 27; });
    EXPECT_TRUE(told.ok()) << told.error().message << "\n" << m_app->standard_error();
}

} // namespace
} // namespace tessarine
