// "Print to File" as the user meets it in the print dialog (Ctrl+P): the
// file it offers is named after the page and lies in the user's Documents
// folder, not in the working directory the app happened to start in. Read
// from the dialog's fields as a screen reader reads them.

#include "support/accessible_tree.h"
#include "support/app_process.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tessarine {
namespace {

using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

std::string titled_service(const std::string& title)
{
    return R"js('use strict';
const title = )js" + test::js_string(title) + R"js(;
const server = require('http').createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title></title><p id="service">ready</p><script>document.title = ' + JSON.stringify(title) + ';</script>');
});
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

// Clicks the middle of the first object of the dialog with this role and name.
void click_in_dialog(AppProcess& app, const test::XWindow& dialog, const std::string& role, const std::string& name)
{
    auto node = test::wait_for_accessible(app.pid(), [&](const test::AccessibleNode& seen) {
        return seen.role == role && seen.name == name && seen.extents && seen.extents->width > 0;
    });
    ASSERT_TRUE(node.ok()) << node.error().message;
    const auto& box = *node->extents;
    ASSERT_TRUE(test::click(dialog, box.x + box.width / 2, box.y + box.height / 2).ok());
}

TEST(PrintToFile, the_file_is_named_after_the_page_in_the_users_documents_folder)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    test::DesktopHome home;
    ShellBundle bundle;
    bundle.write_service_script(titled_service("Invoices 2026/12"));
    test::AppOptions options;
    options.environment = home.environment();
    auto accessibility = test::start_accessibility_bus();
    ASSERT_TRUE(accessibility.ok()) << accessibility.error().message;
    options.environment["GTK_A11Y"] = std::nullopt;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto page = (*app)->inspector().wait_for_value("document.readyState === 'complete' && document.title", "Invoices 2026/12");
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;

    auto joined = test::wait_for_accessible((*app)->pid(), [](const test::AccessibleNode& node) { return node.role == "frame"; });
    ASSERT_TRUE(joined.ok()) << "the app never joined the accessibility bus: " << joined.error().message;
    ASSERT_TRUE(test::press_keys(*window, "ctrl+p").ok());
    std::vector<test::XWindow> dialogs;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        dialogs = test::visible_windows((*app)->pid(), "Print");
        return !dialogs.empty();
    })) << "Ctrl+P showed no print dialog";

    // The user picks "Print to File": the dialog offers the page's title
    // (its field shows the path's end).
    ASSERT_NO_FATAL_FAILURE(click_in_dialog(**app, dialogs.front(), "label", "Print to File"));
    auto file = test::wait_for_accessible((*app)->pid(), [](const test::AccessibleNode& node) {
        return node.text && node.text->find("Invoices 2026-12.pdf") != std::string::npos;
    });
    EXPECT_TRUE(file.ok()) << file.error().message;

    // Printing it puts the page there.
    ASSERT_NO_FATAL_FAILURE(click_in_dialog(**app, dialogs.front(), "label", "Print"));
    const std::string printed = home.root() + "/home/Documents/Invoices 2026-12.pdf";
    EXPECT_TRUE(test::poll_until(Deadline(), [&] {
        std::error_code error;
        return std::filesystem::file_size(printed, error) > 4 && test::read_file(printed).starts_with("%PDF");
    })) << "no " << printed << "\n" << (*app)->standard_error();
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
